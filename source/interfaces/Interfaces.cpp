// Out-of-line anchors so every interface's vtable and type info live in this library.
#include "ILocalHostNetPlugin.h"
#include "ISealSignPlugin.h"
#include "IUKeyPlugin.h"
#include "IUtilityPlugin.h"

ISealSignPlugin::~ISealSignPlugin() = default;
IUtilityPlugin::~IUtilityPlugin() = default;
IUKeyPlugin::~IUKeyPlugin() = default;
ILocalHostNetPlugin::~ILocalHostNetPlugin() = default;
