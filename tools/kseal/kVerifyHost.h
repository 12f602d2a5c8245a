// The Host the seal and signature readers see while kseal verifies on several threads.
#pragma once

#include <mutex>

#include "Host.h"
#include "kThreadUtility.h"

// What the readers ask of a Host, made safe for concurrent callers:
// - "IUtilityPlugin" is a kThreadUtility (one crypto peer instance per thread);
// - the last error code is kept per thread, so one verification never reads another's;
// - log lines go to the inner Host one at a time (or nowhere without one).
// No other plug-in is offered. While installed (install()), it is the Host of the readers'
// module state; the destructor puts the previous Host back and removes the setting provider
// (kRuntime offers no way to read the earlier one). An installed object must not be a static
// one: module state may end before it.
class kVerifyHost : public Host
{
public:
    // log: receives WriteLog lines; may be null; not owned, must outlive this object.
    explicit kVerifyHost(Host* log = nullptr, kThreadUtility::Factory factory = nullptr);
    ~kVerifyHost() override;
    kVerifyHost(const kVerifyHost&) = delete;
    kVerifyHost& operator=(const kVerifyHost&) = delete;

    // Makes this the readers' Host, caches the crypto peer there and sets the SM2 user ID
    // setting to sm2UserId (empty: the built-in default). Call before any worker starts: the
    // module state it writes is read without locks afterwards.
    void install(const QString& sm2UserId = QString());

    kThreadUtility& utility() { return m_utility; }

    int QueryPlugin(const char* name, IPlugin** plugin) override;
    void RegisterPlugin(IPlugin* plugin) override;
    void UnregisterPlugin(IPlugin* plugin) override;
    void WriteLog(QString line) override;
    void SetLastErrorCode(int code) override;
    int GetLastErrorCode() override;
    // A per-thread text, valid until the calling thread's next call.
    char* GetErrorString(unsigned long code) override;

private:
    Host* m_log;
    std::mutex m_logLock;
    kThreadUtility m_utility;
    bool m_installed = false;
    Host* m_previous = nullptr;
};
