// The reference Host: loads plug-in libraries, keeps their registry, writes the log.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QFile>
#include <QString>

#include "Host.h"
#include "kExport.h"

class IPlugin;

// One per process is the intent, but nothing prevents more (tests make several).
// Not thread-safe: plug-ins call in on the thread that called them.
class K_DECL_EXPORT kPlatformHost : public Host
{
public:
    kPlatformHost();
    // Unloads every library still loaded (unloadAll()).
    ~kPlatformHost() override;
    kPlatformHost(const kPlatformHost&) = delete;
    kPlatformHost& operator=(const kPlatformHost&) = delete;

    // The log file WriteLog appends to; created with its folder on the first line written.
    // Default: $XDG_STATE_HOME/kseal/kseal.log, else ~/.local/state/kseal/kseal.log.
    void setLogFile(const QString& path);
    QString logFile() const;
    static QString defaultLogFile();

    // The plugins folder beside this library: bin/plugins of a build, lib/<multiarch>/kseal/plugins
    // installed.
    static QString defaultPluginDir();
    // Loads every lib*.so of dir in name order: dlopen, then LoadPlugin(this). A library
    // that does not open or has no LoadPlugin is skipped with a log line. Returns how many
    // libraries were loaded; a missing folder loads none.
    int loadPlugins(const QString& dir);
    // UnloadPlugin(this) then dlclose for each loaded library, in reverse load order.
    void unloadAll();
    // The plug-in registered under this interface name, or null. The Host keeps it.
    IPlugin* findPlugin(const std::string& name) const;
    // The address of symbol in the library that registered plugin, or null.
    void* symbolOf(const IPlugin* plugin, const char* symbol) const;
    // Paths of the loaded libraries in load order.
    std::vector<QString> loadedLibraries() const;

    int QueryPlugin(const char* name, IPlugin** plugin) override;
    // Registers under plugin->GetName(); a later plug-in of the same name replaces the earlier.
    void RegisterPlugin(IPlugin* plugin) override;
    void UnregisterPlugin(IPlugin* plugin) override;
    // One time-stamped line per call; never written to stdout.
    void WriteLog(QString line) override;
    void SetLastErrorCode(int code) override;
    int GetLastErrorCode() override;
    // Readable text for the code; owned by the Host, valid until the next call.
    char* GetErrorString(unsigned long code) override;

private:
    struct Library
    {
        QString path;
        void* handle = nullptr;
    };
    struct Registration
    {
        IPlugin* plugin = nullptr;
        // Index into m_libraries of the library that registered it, or -1.
        int library = -1;
    };

    void unloadLibrary(const Library& library);

    std::vector<Library> m_libraries;
    std::map<std::string, Registration> m_registry;
    // The library whose LoadPlugin is running, or -1.
    int m_loading = -1;
    int m_lastError = 0;
    std::string m_errorText;
    QString m_logPath;
    std::unique_ptr<QFile> m_log;
};
