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
    // does not decode to 16 bytes leaves the key as it was.
    static void preparePeerPlugins();

    // 16-byte key of the seal-server traffic; empty until preparePeerPlugins() has run.
    static QByteArray transportKey();
    static void setTransportKey(const QByteArray& key);

    // Whether the system works without the seal server; false at start.
    static bool offlineWork();
    static void setOfflineWork(bool offline);

    // Named settings of section Global. Without a provider (or when it answers an empty
    // text) the built-in default is returned: TransportKey, UKeyIndexKey, UKeySealKey,
    // SM2UserId. Unknown keys without a provider read as empty.
    using SettingProvider = std::function<QString(const QString& key)>;
    static QString setting(const QString& key);
    static QString settingDefault(const QString& key);
    static void setSettingProvider(SettingProvider provider);

    // The SM2 user ID for Z computation (setting SM2UserId).
    static QByteArray sm2UserId();
    // GM/T 0009 default user ID, used by most other issuers.
    static QByteArray defaultSm2UserId();
};
