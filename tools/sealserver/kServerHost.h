// The Host inside the reference seal server: it lends the project's seal code the utility peer.
#pragma once

#include <memory>

#include "Host.h"

class kUtilityPlugin;

// install() makes this the Host of kRuntime (seal verification asks it for "IUtilityPlugin");
// the destructor undoes that. Log lines and error codes are dropped: the server reports
// through its answers.
class kServerHost : public Host
{
public:
    kServerHost();
    ~kServerHost() override;
    kServerHost(const kServerHost&) = delete;
    kServerHost& operator=(const kServerHost&) = delete;

    void install();

    int QueryPlugin(const char* name, IPlugin** plugin) override;
    void RegisterPlugin(IPlugin* plugin) override;
    void UnregisterPlugin(IPlugin* plugin) override;
    void WriteLog(QString line) override;
    void SetLastErrorCode(int code) override;
    int GetLastErrorCode() override;
    char* GetErrorString(unsigned long code) override;

private:
    std::unique_ptr<kUtilityPlugin> m_utility;
    int m_lastError = 0;
    bool m_installed = false;
};
