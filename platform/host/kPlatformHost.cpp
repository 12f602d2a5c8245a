// The reference Host: loads plug-in libraries, keeps their registry, writes the log.
#include "kPlatformHost.h"

#include <dlfcn.h>

#include <exception>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include "IPlugin.h"
#include "kCodes.h"

namespace {

using EntryFunction = unsigned (*)(Host*);

// The entry points are plain C functions, but a C++ plug-in may still let an exception out.
QString callEntry(EntryFunction entry, Host* host)
{
    try {
        entry(host);
        return QString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

} // namespace

kPlatformHost::kPlatformHost() : m_logPath(defaultLogFile()) {}

kPlatformHost::~kPlatformHost() { unloadAll(); }

QString kPlatformHost::defaultLogFile()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG rules ignore relative paths.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/kseal/kseal.log");
}

QString kPlatformHost::defaultPluginDir()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&kPlatformHost::defaultPluginDir), &info) || !info.dli_fname)
        return QStringLiteral("plugins");
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath() + QStringLiteral("/plugins");
}

void kPlatformHost::setLogFile(const QString& path)
{
    m_logPath = path;
    m_log.reset();
}

QString kPlatformHost::logFile() const { return m_logPath; }

void kPlatformHost::WriteLog(QString line)
{
    if (!m_log) {
        QDir().mkpath(QFileInfo(m_logPath).absolutePath());
        auto file = std::make_unique<QFile>(m_logPath);
        // Without a writable log the lines are dropped: stdout belongs to the tool's answers.
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return;
        m_log = std::move(file);
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    // One line per entry even when the text carries line breaks.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QByteArray bytes = (stamp + QLatin1Char(' ') + line + QLatin1Char('\n')).toUtf8();
    m_log->write(bytes);
    m_log->flush();
}

int kPlatformHost::loadPlugins(const QString& dir)
{
    const QStringList names =
        QDir(dir).entryList({QStringLiteral("lib*.so")}, QDir::Files | QDir::Readable, QDir::Name);
    int loaded = 0;
    for (const QString& name : names) {
        const QString path = QDir(dir).absoluteFilePath(name);
        void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            WriteLog(QStringLiteral("skipped %1: %2").arg(path, QString::fromLocal8Bit(dlerror())));
            continue;
        }
        auto entry = reinterpret_cast<EntryFunction>(dlsym(handle, "LoadPlugin"));
        if (!entry) {
            WriteLog(QStringLiteral("skipped %1: no LoadPlugin").arg(path));
            dlclose(handle);
            continue;
        }
        m_libraries.push_back(Library{path, handle});
        m_loading = static_cast<int>(m_libraries.size()) - 1;
        const QString failure = callEntry(entry, this);
        m_loading = -1;
        WriteLog(failure.isEmpty() ? QStringLiteral("loaded %1").arg(path)
                                   : QStringLiteral("loaded %1; LoadPlugin failed: %2").arg(path, failure));
        ++loaded;
    }
    return loaded;
}

void kPlatformHost::unloadLibrary(const Library& library)
{
    if (auto entry = reinterpret_cast<EntryFunction>(dlsym(library.handle, "UnloadPlugin"))) {
        const QString failure = callEntry(entry, this);
        if (!failure.isEmpty())
            WriteLog(QStringLiteral("UnloadPlugin of %1 failed: %2").arg(library.path, failure));
    }
    // Whatever the library left registered dies with its code.
    const int index = static_cast<int>(&library - m_libraries.data());
    for (auto it = m_registry.begin(); it != m_registry.end();)
        it = it->second.library == index ? m_registry.erase(it) : std::next(it);
    dlclose(library.handle);
    WriteLog(QStringLiteral("unloaded %1").arg(library.path));
}

void kPlatformHost::unloadAll()
{
    while (!m_libraries.empty()) {
        unloadLibrary(m_libraries.back());
        m_libraries.pop_back();
    }
}

IPlugin* kPlatformHost::findPlugin(const std::string& name) const
{
    auto it = m_registry.find(name);
    return it == m_registry.end() ? nullptr : it->second.plugin;
}

void* kPlatformHost::symbolOf(const IPlugin* plugin, const char* symbol) const
{
    for (const auto& [name, registration] : m_registry)
        if (registration.plugin == plugin && registration.library >= 0)
            return dlsym(m_libraries[static_cast<size_t>(registration.library)].handle, symbol);
    return nullptr;
}

std::vector<QString> kPlatformHost::loadedLibraries() const
{
    std::vector<QString> paths;
    for (const Library& library : m_libraries)
        paths.push_back(library.path);
    return paths;
}

int kPlatformHost::QueryPlugin(const char* name, IPlugin** plugin)
{
    if (!plugin)
        return 1;
    IPlugin* found = findPlugin(name ? name : "");
    if (!found)
        return 1;
    *plugin = found;
    return 0;
}

void kPlatformHost::RegisterPlugin(IPlugin* plugin)
{
    if (!plugin)
        return;
    const char* name = plugin->GetName();
    const std::string key = name ? name : "";
    if (m_registry.count(key))
        WriteLog(QStringLiteral("plug-in %1 registered again; the later one replaces the earlier")
                     .arg(QString::fromStdString(key)));
    m_registry[key] = Registration{plugin, m_loading};
}

void kPlatformHost::UnregisterPlugin(IPlugin* plugin)
{
    for (auto it = m_registry.begin(); it != m_registry.end();)
        it = it->second.plugin == plugin ? m_registry.erase(it) : std::next(it);
}

void kPlatformHost::SetLastErrorCode(int code) { m_lastError = code; }

int kPlatformHost::GetLastErrorCode() { return m_lastError; }

char* kPlatformHost::GetErrorString(unsigned long code)
{
    // Codes travel as int; a negative one arrives here sign-extended.
    m_errorText = kCodes::text(static_cast<long>(code));
    return m_errorText.data();
}
