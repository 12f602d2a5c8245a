// A tiny plug-in library for the Host tests; its name comes from the build.
#include <string>

#include "Host.h"
#include "IPlugin.h"
#include "kExport.h"

namespace {

class kHostTestPlugin : public IPlugin
{
public:
    char* GetName() override { return m_name.data(); }
    char* GetDesc() override { return m_name.data(); }
    char* GetVersion() override { return m_name.data(); }
    int Type() override { return 0; }
    int Release() override
    {
        delete this;
        return 0;
    }
    int RecycleMemory() override { return 0; }
    int GetCapability() override { return 0; }

private:
    std::string m_name = K_TEST_PLUGIN_NAME;
};

} // namespace

#ifndef K_TEST_PLUGIN_NO_ENTRY
namespace {
kHostTestPlugin* g_plugin = nullptr;
} // namespace

extern "C" K_DECL_EXPORT unsigned LoadPlugin(Host* host)
{
    host->WriteLog(QStringLiteral("load " K_TEST_PLUGIN_NAME));
    if (!g_plugin) {
        g_plugin = new kHostTestPlugin();
        host->RegisterPlugin(g_plugin);
    }
    return 0;
}

extern "C" K_DECL_EXPORT unsigned UnloadPlugin(Host* host)
{
    host->WriteLog(QStringLiteral("unload " K_TEST_PLUGIN_NAME));
    if (g_plugin) {
        host->UnregisterPlugin(g_plugin);
        g_plugin->Release();
        g_plugin = nullptr;
    }
    return 0;
}
#else
extern "C" K_DECL_EXPORT int SomethingElse() { return 0; }
#endif
