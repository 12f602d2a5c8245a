// Out-of-line anchor so the interface's vtable and meta-object live in one library.
#include "IPlugin.h"

IPlugin::~IPlugin() = default;
