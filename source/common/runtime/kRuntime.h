// Module-wide state shared by every layer: the Host, the peer plug-ins and the settings.
#pragma once

#include <functional>

#include <QByteArray>
#include <QString>

class Host;
class IUtilityPlugin;
class IUKeyPlugin;
class ILocalHostNetPlugin;

// No locks: the Host calls in on one thread at a time.
class kRuntime
{
public:
    kRuntime() = delete;

    // The Host given to LoadPlugin; never owned, never cleared by unloading. Setting it installs
    // the trace sink (the Host's WriteLog) and the BMPString converter (the utility peer) of
    // the layers below.
    static Host* host();
    static void setHost(Host* host);

    // Forwarders that do nothing (or answer 0) without a Host.
    static void setLastErrorCode(int code);
    static int lastErrorCode();

    // Asks the Host for "IUtilityPlugin" until it answers; then keeps the pointer.
    static IUtilityPlugin* utility();
    // Drops cached peers; for tests that swap Hosts.
    static void resetPeers();

    // Set by the peer look-up step of the seal-server client; null until then.
    static IUKeyPlugin* ukeyPlugin();
    static void setUKeyPlugin(IUKeyPlugin* plugin);
    static ILocalHostNetPlugin* netPlugin();
    static void setNetPlugin(ILocalHostNetPlugin* plugin);

    // Looks up "ILocalHostNetPlugin" and "IUKeyPlugin" through the Host while their pointers
    // are null, then sets the transport key from the TransportKey setting. A setting that
    // is refused (not Base64 of 16 bytes) leaves the key as it was.
    static void preparePeerPlugins();

    // 16-byte key of the seal-server traffic; empty until preparePeerPlugins() has run.
    static QByteArray transportKey();
    static void setTransportKey(const QByteArray& key);

    // Whether the system works without the seal server; false at start.
    static bool offlineWork();
    static void setOfflineWork(bool offline);

    // Named settings of section Global: the provider's text read through the table of
    // settings (kSettingTable.h), so an empty text, no provider or a refused text gives the
    // table's fallback (a refused key: empty). A key the table does not know reads as the
    // provider's text. The plug-in's provider reads the configuration file (kSettings).
    using SettingProvider = std::function<QString(const QString& key)>;
    static QString setting(const QString& key);
    // The table's fallback of key; empty for a key it does not know.
    static QString settingDefault(const QString& key);
    // A key setting's bytes (kind Key); false when its text is refused.
    [[nodiscard]] static bool settingKey(const QString& key, QByteArray& out);
    static void setSettingProvider(SettingProvider provider);

    // The SM2 user ID for Z computation (setting SM2UserId).
    static QByteArray sm2UserId();
};
