// In-process Host for tests: a plug-in registry by name, recorded log lines and error code.
#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <string>

#include "Host.h"

class IPlugin;

class kTestHost : public Host
{
public:
    kTestHost() = default;
    ~kTestHost() override;
    kTestHost(const kTestHost&) = delete;
    kTestHost& operator=(const kTestHost&) = delete;

    // Registers under plugin->GetName(); the test keeps ownership.
    void add(IPlugin* plugin);
    // Makes this the Host of kRuntime (and drops cached peers); the destructor undoes it.
    void install();

    int QueryPlugin(const char* name, IPlugin** plugin) override;
    void RegisterPlugin(IPlugin* plugin) override;
    void UnregisterPlugin(IPlugin* plugin) override;
    void WriteLog(QString line) override;
    void SetLastErrorCode(int code) override;
    int GetLastErrorCode() override;
    char* GetErrorString(unsigned long code) override;

    // The recorded lines, the newest kLogLines at most: a fuzz target's host sees millions of
    // calls, a test clears the list before the lines it looks at.
    static constexpr int kLogLines = 100000;
    QStringList log;
    int lastError = 0;
    int queries = 0;
    int registered = 0;
    int unregistered = 0;

private:
    std::map<std::string, IPlugin*> m_plugins;
    std::string m_errorText;
    bool m_installed = false;
};
