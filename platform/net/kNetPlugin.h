// The HTTP peer on libcurl, found by the Host as "ILocalHostNetPlugin".
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ILocalHostNetPlugin.h"
#include "kServerLink.h"

class kSettings;

// Every request: connect and total time-outs, TLS peer and host verification (never off),
// no redirects (a 3xx comes back as its status), http and https only, the answer body capped.
// The URL is read once by libcurl's own reader, and the link rule (kServerLink) judges the host
// that reader found, which is the host connected to: plain http only to a loopback host unless
// the options allow it; loopback requests never go through a proxy. With a client certificate in
// the options it is shown to a server that asks for one (mutual TLS).
// No answer (null) on a URL the reader or the link rule refuses (nothing is connected then), a
// refused connection, a time-out, a TLS failure, a body over the cap, a connection closed before
// the answer, or arguments that cannot make a request.
// Safe to call from several threads; each request has its own easy handle.
class kNetPlugin : public ILocalHostNetPlugin
{
    Q_OBJECT
public:
    struct Options
    {
        // The time-outs of the table of settings' fallbacks.
        Options();
        std::string caFile;                     // PEM bundle; empty: the system store
        std::string clientCertFile;             // PEM client certificate; empty: none
        std::string clientKeyFile;              // PEM key of it; empty: in clientCertFile
        bool allowPlainHttp = false;            // plain http to hosts other than loopback
        long connectTimeoutSeconds;
        long totalTimeoutSeconds;
        std::size_t maxBodyBytes = std::size_t(64) << 20;
    };

    // Options from the settings ServerCAFile, ServerClientCert, ServerClientKey, AllowPlainHttp,
    // NetConnectTimeout and NetTimeout (seconds), as the table of settings reads them (its
    // fallbacks, its range).
    static Options optionsFrom(const kSettings& settings);
    // optionsFrom() on the configuration file: what the loadable peer is created with.
    static Options configuredOptions();

    using OptionsSource = std::function<Options()>;
    // source is asked once before every request, so a changed setting applies to the next
    // one; without a source every request has the default Options.
    explicit kNetPlugin(OptionsSource source, QObject* parent = nullptr);
    ~kNetPlugin() override;
    kNetPlugin(const kNetPlugin&) = delete;
    kNetPlugin& operator=(const kNetPlugin&) = delete;

    // IPlugin: constant texts owned by the class.
    char* GetName() override;
    char* GetDesc() override;
    char* GetVersion() override;
    int Type() override;
    int Release() override;
    int RecycleMemory() override;
    int GetCapability() override;

    // method: 1 to 16 upper-case letters ("POST", "GET", ...). headers: lines separated by
    // CRLF (or LF); empty lines are skipped. body may be null when bodyLength is 0. The record
    // and its body (NUL-terminated, null when empty) stay owned here until FreeResponse.
    NetResponse* HttpRequest(const char* url, const char* method, const char* body,
                             int bodyLength, const char* headers) override;
    // Takes back a record this object handed out; anything else (null, a foreign or freed
    // pointer) is ignored.
    void FreeResponse(NetResponse* response) override;

    // Records handed out and not yet given back.
    std::size_t liveResponses() const;
    // libcurl's result code of the last request (0 when it got an answer; -1 when it was refused
    // before it started), for diagnostics.
    int lastTransferResult() const;
    // The link rule's verdict on the last request's URL (Malformed also when libcurl's reader
    // refused it); a request judged other than Allowed connected nowhere.
    kServerLink::Verdict lastLinkVerdict() const;

private:
    struct Held;
    std::unique_ptr<Held> perform(const char* url, const char* method, const char* body,
                                  int bodyLength, const char* headers);

    OptionsSource m_source;
    mutable std::mutex m_mutex;
    std::map<NetResponse*, std::unique_ptr<Held>> m_live;
    int m_lastResult = 0;
    kServerLink::Verdict m_lastVerdict = kServerLink::Verdict::Allowed;
};
