// The three functions the Host finds by name in the plug-in library.
#include "kPluginEntry.h"

#include <cstring>
#include <exception>

#include "Host.h"
#include "kGmEngine.h"
#include "kLogging.h"
#include "kRuntime.h"
#include "kSealSignPlugin.h"
#include "kSettings.h"

namespace {

constexpr char kModuleVersion[] = "V10.0.0.4";
constexpr unsigned kModuleVersionLength = sizeof(kModuleVersion) - 1;

} // namespace

extern "C" unsigned LoadPlugin(Host* host)
{
    try {
        kRuntime::setHost(host);
        if (!host || kSealSignPlugin::instance())
            return 0;
        // Settings such as TransportKey and SM2UserId come from the configuration from now on.
        kRuntime::setSettingProvider([](const QString& key) {
            return QString::fromStdString(kSettings::current().stored(key.toStdString()));
        });
        // The engine of SM2 and SM4 in this library: the peers it reaches through the Host apply
        // the setting in their own libraries when they load.
        (void)kGmEngineChoice::applySetting(kRuntime::setting(QStringLiteral("CryptoEngine")).toStdString());
        auto* plugin = new kSealSignPlugin();
        kSealSignPlugin::setInstance(plugin);
        host->RegisterPlugin(plugin);
    } catch (const std::exception& e) {
        qCWarning(lcShell) << "LoadPlugin failed:" << e.what();
    } catch (...) {
        qCWarning(lcShell) << "LoadPlugin failed";
    }
    return 0;
}

extern "C" unsigned UnloadPlugin(Host* host)
{
    try {
        kSealSignPlugin* plugin = kSealSignPlugin::instance();
        if (!plugin)
            return 0;
        if (host)
            host->UnregisterPlugin(plugin);
        kSealSignPlugin::setInstance(nullptr);
        plugin->Release();
        // The peers belong to the Host that unloads us, and a module that stays mapped (dlclose
        // need not unmap it) must not call into them after a later LoadPlugin.
        kRuntime::resetPeers();
    } catch (const std::exception& e) {
        qCWarning(lcShell) << "UnloadPlugin failed:" << e.what();
    } catch (...) {
        qCWarning(lcShell) << "UnloadPlugin failed";
    }
    return 0;
}

extern "C" int kGetVersion(char* buffer, unsigned* length)
{
    unsigned capacity = 0;
    if (length) {
        capacity = *length;
        *length = kModuleVersionLength;
    }
    if (!buffer)
        return 0;
    if (!length)
        return -1;
    std::memset(buffer, 0, capacity);
    if (capacity <= kModuleVersionLength)
        return -1;
    std::memcpy(buffer, kModuleVersion, kModuleVersionLength);
    return 0;
}
