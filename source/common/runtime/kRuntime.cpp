// Module-wide state shared by every layer.
#include "kRuntime.h"

#include <cstring>
#include <vector>

#include "Host.h"
#include "ILocalHostNetPlugin.h"
#include "IUKeyPlugin.h"
#include "IUtilityPlugin.h"
#include "kAsnHooks.h"
#include "kClock.h"
#include "kReaderContext.h"
#include "kSettingTable.h"
#include "kSettings.h"
#include "kTraceLog.h"

namespace {

struct State
{
    Host* host = nullptr;
    IUtilityPlugin* utility = nullptr;
    IUKeyPlugin* ukey = nullptr;
    ILocalHostNetPlugin* net = nullptr;
    kRuntime::SettingProvider provider;
    QByteArray transportKey;
    bool offlineWork = false;
};

State& state()
{
    static State s;
    return s;
}

// Trace lines go to the Host's WriteLog, and nowhere without a Host.
void hostSink(const char* path, const char* function, int line, const QString& message)
{
    if (Host* h = state().host)
        h->WriteLog(kTraceLog::format(path, function, line, message));
}

// BMPString content goes to the utility peer as it lies (big-endian UTF-16, X.690 8.23.8),
// copied only to give it 16-bit alignment. Empty without a peer.
QByteArray peerBmp(const QByteArray& content, kAsnHooks::BmpForm form)
{
    IUtilityPlugin* utility = kRuntime::utility();
    const int count = content.size() / 2;
    if (!utility || count == 0)
        return QByteArray();
    std::vector<unsigned short> units(static_cast<size_t>(count));
    std::memcpy(units.data(), content.constData(), static_cast<size_t>(count) * 2);
    // Twice the content length: room for three UTF-8 octets per unit, plus a terminating zero.
    const int capacity = 2 * content.size();
    std::vector<char> out(static_cast<size_t>(capacity) + 1, 0);
    const int written = form == kAsnHooks::BmpForm::Bytes
        ? utility->bmpToBytes(units.data(), count, out.data(), capacity)
        : utility->bmpToString(units.data(), count, out.data(), capacity);
    if (written <= 0)
        return QByteArray();
    return QByteArray(out.data(), written < capacity ? written : capacity);
}

} // namespace

Host* kRuntime::host() { return state().host; }

void kRuntime::setHost(Host* host)
{
    state().host = host;
    // The plug-in is loading: the layers below the runtime now trace and convert through it.
    kTraceLog::setSink(&hostSink);
    kAsnHooks::setBmpConverter(&peerBmp);
    // Readers given no context of their own verify as the plug-in does: its peer, its settings,
    // the Host's error code and its clock, each looked up when used.
    kReaderContext::setStandard(kReaderContext()
                                    .setCryptoSource([] { return kRuntime::utility(); })
                                    .setSm2UserIdSource([] { return QList<QByteArray>{kRuntime::sm2UserId()}; })
                                    .setErrorSink([](int code) { kRuntime::setLastErrorCode(code); })
                                    .setClock([] { return kClock::nowUtc(); }));
}

void kRuntime::setLastErrorCode(int code)
{
    if (Host* h = state().host)
        h->SetLastErrorCode(code);
}

int kRuntime::lastErrorCode()
{
    Host* h = state().host;
    return h ? h->GetLastErrorCode() : 0;
}

IUtilityPlugin* kRuntime::utility()
{
    State& s = state();
    if (!s.utility && s.host) {
        IPlugin* p = nullptr;
        s.host->QueryPlugin("IUtilityPlugin", &p);
        // The Host registers plug-ins by interface name, so the name guarantees the type.
        s.utility = static_cast<IUtilityPlugin*>(p);
    }
    return s.utility;
}

void kRuntime::resetPeers()
{
    State& s = state();
    s.utility = nullptr;
    s.ukey = nullptr;
    s.net = nullptr;
}

IUKeyPlugin* kRuntime::ukeyPlugin() { return state().ukey; }
void kRuntime::setUKeyPlugin(IUKeyPlugin* plugin) { state().ukey = plugin; }
ILocalHostNetPlugin* kRuntime::netPlugin() { return state().net; }
void kRuntime::setNetPlugin(ILocalHostNetPlugin* plugin) { state().net = plugin; }

namespace {

// A plug-in registered under a peer's name but of another type is treated as absent.
template <typename Peer>
Peer* queryPeer(Host* host, const char* name)
{
    IPlugin* p = nullptr;
    host->QueryPlugin(name, &p);
    return dynamic_cast<Peer*>(p);
}

} // namespace

void kRuntime::preparePeerPlugins()
{
    State& s = state();
    if (s.host) {
        if (!s.net)
            s.net = queryPeer<ILocalHostNetPlugin>(s.host, "ILocalHostNetPlugin");
        if (!s.ukey)
            s.ukey = queryPeer<IUKeyPlugin>(s.host, "IUKeyPlugin");
    }
    // The traffic cipher takes exactly 16 key bytes; anything else would break every request.
    QByteArray key;
    if (settingKey(QStringLiteral("TransportKey"), key))
        s.transportKey = key;
}

QByteArray kRuntime::transportKey() { return state().transportKey; }
void kRuntime::setTransportKey(const QByteArray& key) { state().transportKey = key; }

bool kRuntime::offlineWork() { return state().offlineWork; }
void kRuntime::setOfflineWork(bool offline) { state().offlineWork = offline; }

QString kRuntime::settingDefault(const QString& key)
{
    const kSettingSpec* spec = kSettingTable::find(key.toStdString());
    return spec ? QString::fromUtf8(spec->fallback) : QString();
}

namespace {

// The provider's text of key, as a snapshot of that one key.
kSettings provided(const QString& key)
{
    const State& s = state();
    return kSettings::of({{key.toStdString(), s.provider ? s.provider(key).toStdString() : std::string()}});
}

} // namespace

QString kRuntime::setting(const QString& key)
{
    const std::string name = key.toStdString();
    if (!kSettingTable::find(name))
        return state().provider ? state().provider(key) : QString();
    return QString::fromStdString(provided(key).text(name));
}

bool kRuntime::settingKey(const QString& key, QByteArray& out) { return provided(key).key(key.toStdString(), out); }

void kRuntime::setSettingProvider(SettingProvider provider) { state().provider = std::move(provider); }

QByteArray kRuntime::sm2UserId() { return setting(QStringLiteral("SM2UserId")).toLatin1(); }
