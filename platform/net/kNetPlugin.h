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

// Every request: connect and total time-outs, TLS peer and host verification (never off),
// no redirects (a 3xx comes back as its status), http and https only, the answer body capped.
// No answer (null) on a refused connection, a time-out, a TLS failure, a body over the cap,
// a connection closed before the answer, or arguments that cannot make a request.
// Safe to call from several threads; each request has its own easy handle.
class kNetPlugin : public ILocalHostNetPlugin
{
    Q_OBJECT
public:
    struct Options
    {
        std::string caFile;                     // PEM bundle; empty: the system store
        long connectTimeoutSeconds = 5;
        long totalTimeoutSeconds = 30;
        std::size_t maxBodyBytes = std::size_t(64) << 20;
    };
    static constexpr long kDefaultConnectTimeout = 5;
    static constexpr long kDefaultTotalTimeout = 30;
    // Longest time-out a setting may ask for; larger values are cut to it.
    static constexpr long kMaxTimeout = 3600;

    // Options from the settings ServerCAFile, NetConnectTimeout and NetTimeout (seconds), as
    // read by read(key). An empty, non-numeric or non-positive time-out keeps its default.
    static Options optionsFrom(const std::function<std::string(const std::string&)>& read);
    // optionsFrom() on section Global of the configuration file.
    static Options configuredOptions();

    using OptionsSource = std::function<Options()>;
    // source is asked before every request, so a changed setting applies to the next one.
    explicit kNetPlugin(OptionsSource source = &kNetPlugin::configuredOptions,
                        QObject* parent = nullptr);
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
    // libcurl's result code of the last request (0 when it got an answer), for diagnostics.
    int lastTransferResult() const;

private:
    struct Held;
    std::unique_ptr<Held> perform(const char* url, const char* method, const char* body,
                                  int bodyLength, const char* headers);

    OptionsSource m_source;
    mutable std::mutex m_mutex;
    std::map<NetResponse*, std::unique_ptr<Held>> m_live;
    int m_lastResult = 0;
};
