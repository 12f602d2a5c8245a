// Entry points of the loadable utility peer: LoadPlugin / UnloadPlugin.
#include "kExport.h"
#include "kPeerEntry.h"
#include "kUtilityPlugin.h"

extern "C" K_DECL_EXPORT unsigned int LoadPlugin(Host* host) { return kPeerEntry<kUtilityPlugin>::load(host); }

extern "C" K_DECL_EXPORT unsigned int UnloadPlugin(Host* host) { return kPeerEntry<kUtilityPlugin>::unload(host); }
