// Entry points of the loadable USB key peer: LoadPlugin / UnloadPlugin.
#include "Host.h"
#include "kExport.h"
#include "kUKeyPlugin.h"

namespace {

// The one peer object while the library is loaded; the Host only borrows it.
kUKeyPlugin* g_plugin = nullptr;

} // namespace

// Creates the peer and registers it with host; a second call while loaded does nothing.
// Returns 0, or 1 when there is no Host to register with or the peer cannot be created.
extern "C" K_DECL_EXPORT unsigned int LoadPlugin(Host* host)
{
    if (g_plugin)
        return 0;
    if (!host)
        return 1;
    try {
        g_plugin = new kUKeyPlugin(host);
        host->RegisterPlugin(g_plugin);
    } catch (...) {
        return 1;
    }
    return 0;
}

// Unregisters the peer from host and deletes it (closing every key it opened); does nothing
// while unloaded. Returns 0.
extern "C" K_DECL_EXPORT unsigned int UnloadPlugin(Host* host)
{
    if (!g_plugin)
        return 0;
    kUKeyPlugin* plugin = g_plugin;
    g_plugin = nullptr;
    try {
        if (host)
            host->UnregisterPlugin(plugin);
    } catch (...) {
    }
    plugin->Release();
    return 0;
}
