// A Host outside the kSealSign tree, built against the installed kit alone: it loads the installed
// plug-ins, then asks the seal plug-in for its name, reads a certificate and encrypts data for it
// (the crypto peer at work behind the plug-in).
//   host-example [PLUGIN_DIR] CERT_B64_FILE
#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include "Host.h"
#include "IPlugin.h"
#include "ISealSignPlugin.h"

namespace {

class ExampleHost : public Host
{
public:
    ExampleHost() = default;
    ExampleHost(const ExampleHost&) = delete;
    ExampleHost& operator=(const ExampleHost&) = delete;
    ~ExampleHost() override
    {
        using Entry = unsigned (*)(Host*);
        for (auto it = m_libraries.rbegin(); it != m_libraries.rend(); ++it) {
            if (auto unload = reinterpret_cast<Entry>(dlsym(*it, "UnloadPlugin")))
                unload(this);
            dlclose(*it);
        }
    }

    // Every lib*.so of dir that has a LoadPlugin; returns how many.
    int load(const QString& dir)
    {
        using Entry = unsigned (*)(Host*);
        int loaded = 0;
        for (const QString& name : QDir(dir).entryList({QStringLiteral("lib*.so")}, QDir::Files, QDir::Name)) {
            const QByteArray path = QFile::encodeName(QDir(dir).absoluteFilePath(name));
            void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                std::fprintf(stderr, "skipped %s: %s\n", path.constData(), dlerror());
                continue;
            }
            auto entry = reinterpret_cast<Entry>(dlsym(handle, "LoadPlugin"));
            if (!entry) {
                dlclose(handle);
                continue;
            }
            m_libraries.push_back(handle);
            entry(this);
            ++loaded;
        }
        return loaded;
    }

    int QueryPlugin(const char* name, IPlugin** plugin) override
    {
        const auto it = m_plugins.find(name ? name : "");
        if (!plugin || it == m_plugins.end())
            return 1;
        *plugin = it->second;
        return 0;
    }
    void RegisterPlugin(IPlugin* plugin) override
    {
        if (plugin)
            m_plugins[plugin->GetName()] = plugin;
    }
    void UnregisterPlugin(IPlugin* plugin) override
    {
        for (auto it = m_plugins.begin(); it != m_plugins.end();)
            it = it->second == plugin ? m_plugins.erase(it) : std::next(it);
    }
    void WriteLog(QString) override {}
    void SetLastErrorCode(int code) override { m_lastError = code; }
    int GetLastErrorCode() override { return m_lastError; }
    char* GetErrorString(unsigned long code) override
    {
        m_errorText = "error " + std::to_string(code);
        return m_errorText.data();
    }

private:
    std::vector<void*> m_libraries;
    std::map<std::string, IPlugin*> m_plugins;
    int m_lastError = 0;
    std::string m_errorText;
};

// A JSON answer whose code is 0.
bool succeeded(QByteArray answer) { return answer.replace(' ', "").startsWith("{\"code\":0,"); }

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: host-example [PLUGIN_DIR] CERT_B64_FILE\n");
        return 2;
    }
    const QString pluginDir = argc == 3 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(KSEAL_PLUGIN_DIR);
    QFile certFile(QString::fromLocal8Bit(argv[argc - 1]));
    if (!certFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[argc - 1]);
        return 2;
    }
    QByteArray cert = certFile.readAll().trimmed();

    ExampleHost host;
    std::printf("loaded %d plug-in libraries from %s\n", host.load(pluginDir), qPrintable(pluginDir));
    IPlugin* found = nullptr;
    if (host.QueryPlugin("ISealSignPlugin", &found) != 0) {
        std::fprintf(stderr, "no ISealSignPlugin registered\n");
        return 1;
    }
    // The name a plug-in registers under is the interface it implements.
    auto* seal = static_cast<ISealSignPlugin*>(found);
    std::printf("%s %s\n", seal->GetName(), seal->GetVersion());

    // An answer lives until the plug-in's next call: kept as a copy.
    QByteArray fields("subjectCN;notAfter");
    const QByteArray parsed(seal->ParseCert(cert.data(), fields.data()));
    std::printf("ParseCert: %s\n", parsed.constData());
    QByteArray data("aGVsbG8sIHdvcmxk"); // "hello, world"
    QByteArray none("");
    const QByteArray envelope(seal->EncryptData(data.data(), none.data(), cert.data(), none.data()));
    std::printf("EncryptData: %.60s...\n", envelope.constData());
    return succeeded(parsed) && succeeded(envelope) ? 0 : 1;
}
