// Entry points of the loadable utility peer: LoadPlugin / UnloadPlugin.
#include "kExport.h"
#include "kPeerEntry.h"
#include "kUtilityPlugin.h"

// The peer takes its options from the configuration file when it is created.
extern "C" K_DECL_EXPORT unsigned int LoadPlugin(Host* host)
{
    return kPeerEntry<kUtilityPlugin>::load(
        host, [] { return std::make_unique<kUtilityPlugin>(kUtilityPlugin::configuredOptions()); });
}

extern "C" K_DECL_EXPORT unsigned int UnloadPlugin(Host* host) { return kPeerEntry<kUtilityPlugin>::unload(host); }
