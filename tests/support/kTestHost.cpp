// In-process Host for tests.
#include "kTestHost.h"

#include "IPlugin.h"
#include "kRuntime.h"

kTestHost::~kTestHost()
{
    if (m_installed && kRuntime::host() == this) {
        kRuntime::setHost(nullptr);
        kRuntime::resetPeers();
    }
}

void kTestHost::add(IPlugin* plugin) { m_plugins[plugin->GetName()] = plugin; }

void kTestHost::install()
{
    kRuntime::resetPeers();
    kRuntime::setHost(this);
    m_installed = true;
}

int kTestHost::QueryPlugin(const char* name, IPlugin** plugin)
{
    ++queries;
    auto it = m_plugins.find(name ? name : "");
    if (it == m_plugins.end())
        return 1;
    *plugin = it->second;
    return 0;
}

void kTestHost::RegisterPlugin(IPlugin* plugin)
{
    ++registered;
    add(plugin);
}

void kTestHost::UnregisterPlugin(IPlugin* plugin)
{
    ++unregistered;
    for (auto it = m_plugins.begin(); it != m_plugins.end(); ++it)
        if (it->second == plugin) {
            m_plugins.erase(it);
            break;
        }
}

void kTestHost::WriteLog(QString line)
{
    // Half at a time, so the cost per line stays constant.
    if (log.size() >= kLogLines)
        log.erase(log.begin(), log.begin() + kLogLines / 2);
    log << line;
}
void kTestHost::SetLastErrorCode(int code) { lastError = code; }
int kTestHost::GetLastErrorCode() { return lastError; }

char* kTestHost::GetErrorString(unsigned long code)
{
    m_errorText = "test host error " + std::to_string(code);
    return m_errorText.data();
}
