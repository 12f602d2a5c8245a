// The Host inside the reference seal server.
#include "kServerHost.h"

#include <cstring>

#include "kRuntime.h"
#include "kUtilityPlugin.h"

namespace {

char g_empty[] = "";

} // namespace

kServerHost::kServerHost() : m_utility(std::make_unique<kUtilityPlugin>()) {}

kServerHost::~kServerHost()
{
    if (m_installed && kRuntime::host() == this) {
        kRuntime::setHost(nullptr);
        kRuntime::resetPeers();
    }
}

void kServerHost::install()
{
    kRuntime::resetPeers();
    kRuntime::setHost(this);
    m_installed = true;
}

int kServerHost::QueryPlugin(const char* name, IPlugin** plugin)
{
    if (!plugin || !name || std::strcmp(name, "IUtilityPlugin") != 0)
        return 1;
    *plugin = m_utility.get();
    return 0;
}

void kServerHost::RegisterPlugin(IPlugin*) {}
void kServerHost::UnregisterPlugin(IPlugin*) {}
void kServerHost::WriteLog(QString) {}
void kServerHost::SetLastErrorCode(int code) { m_lastError = code; }
int kServerHost::GetLastErrorCode() { return m_lastError; }
char* kServerHost::GetErrorString(unsigned long) { return g_empty; }
