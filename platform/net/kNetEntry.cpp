// Entry points of the loadable net peer: LoadPlugin / UnloadPlugin.
#include "kExport.h"
#include "kNetPlugin.h"
#include "kPeerEntry.h"

extern "C" K_DECL_EXPORT unsigned int LoadPlugin(Host* host) { return kPeerEntry<kNetPlugin>::load(host); }

extern "C" K_DECL_EXPORT unsigned int UnloadPlugin(Host* host) { return kPeerEntry<kNetPlugin>::unload(host); }
