// The Host the seal and signature readers see while kseal verifies on several threads.
#include "kVerifyHost.h"

#include <cstring>
#include <string>

#include "kRuntime.h"

namespace {

int& threadLastError()
{
    thread_local int code = 0;
    return code;
}

} // namespace

kVerifyHost::kVerifyHost(Host* log, kThreadUtility::Factory factory) : m_log(log), m_utility(std::move(factory)) {}

kVerifyHost::~kVerifyHost()
{
    if (m_installed) {
        kRuntime::setHost(m_previous);
        kRuntime::resetPeers();
        kRuntime::setSettingProvider(nullptr);
    }
}

void kVerifyHost::install(const QString& sm2UserId)
{
    if (!m_installed)
        m_previous = kRuntime::host();
    m_installed = true;
    kRuntime::setHost(this);
    kRuntime::resetPeers();
    // utility() caches the peer on first use without a lock: do it here, on one thread.
    kRuntime::utility();
    const QString id = sm2UserId;
    kRuntime::setSettingProvider([id](const QString& key) {
        return key == QLatin1String("SM2UserId") ? id : QString();
    });
}

int kVerifyHost::QueryPlugin(const char* name, IPlugin** plugin)
{
    if (!plugin)
        return 1;
    if (name && std::strcmp(name, "IUtilityPlugin") == 0) {
        *plugin = &m_utility;
        return 0;
    }
    return 1;
}

void kVerifyHost::RegisterPlugin(IPlugin*) {}
void kVerifyHost::UnregisterPlugin(IPlugin*) {}

void kVerifyHost::WriteLog(QString line)
{
    if (!m_log)
        return;
    std::lock_guard<std::mutex> lock(m_logLock);
    m_log->WriteLog(std::move(line));
}

void kVerifyHost::SetLastErrorCode(int code) { threadLastError() = code; }
int kVerifyHost::GetLastErrorCode() { return threadLastError(); }

char* kVerifyHost::GetErrorString(unsigned long code)
{
    thread_local std::string text;
    text = "error " + std::to_string(code);
    return &text[0];
}
