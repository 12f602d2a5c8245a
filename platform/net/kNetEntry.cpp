// Entry points of the loadable net peer: LoadPlugin / UnloadPlugin.
#include "kExport.h"
#include "kNetPlugin.h"
#include "kPeerEntry.h"

// The peer reads its options from the configuration file, once per request.
extern "C" K_DECL_EXPORT unsigned int LoadPlugin(Host* host)
{
    return kPeerEntry<kNetPlugin>::load(host, [] { return std::make_unique<kNetPlugin>(&kNetPlugin::configuredOptions); });
}

extern "C" K_DECL_EXPORT unsigned int UnloadPlugin(Host* host) { return kPeerEntry<kNetPlugin>::unload(host); }
