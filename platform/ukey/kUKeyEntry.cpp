// Entry points of the loadable USB key peer: LoadPlugin / UnloadPlugin.
#include "kExport.h"
#include "kPeerEntry.h"
#include "kUKeyPlugin.h"

// The peer reports its last error codes to host and reads its options from the configuration
// file (kUKeyPlugin.h says when). Unloading closes every key it opened.
extern "C" K_DECL_EXPORT unsigned int LoadPlugin(Host* host)
{
    return kPeerEntry<kUKeyPlugin>::load(
        host, [host] { return std::make_unique<kUKeyPlugin>(host, &kUKeyPlugin::configuredOptions); });
}

extern "C" K_DECL_EXPORT unsigned int UnloadPlugin(Host* host) { return kPeerEntry<kUKeyPlugin>::unload(host); }
