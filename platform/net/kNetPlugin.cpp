// The HTTP peer on libcurl.
#include "kNetPlugin.h"

#include <climits>
#include <cstring>
#include <exception>

#include <QLoggingCategory>

#include "kCurlHandles.h"
#include "kSettings.h"

Q_LOGGING_CATEGORY(lcNet, "kseal.net", QtWarningMsg)

namespace {

char g_name[] = "ILocalHostNetPlugin";
char g_desc[] = "ILocalHostNetPlugin performs HTTP requests on libcurl";
char g_version[] = "1.0.0.1";

constexpr std::size_t kMaxMethodLength = 16;

// curl_global_init is not thread-safe; run it once before the first easy handle.
void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A method goes into the request line as it is: letters only, so it cannot smuggle blanks,
// line breaks or a second request in.
bool validMethod(const char* method)
{
    const std::size_t n = std::strlen(method);
    if (n == 0 || n > kMaxMethodLength)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (method[i] < 'A' || method[i] > 'Z')
            return false;
    return true;
}

// Header lines to a curl list. A line never holds CR or LF, since they are the separators.
bool appendHeaders(kCurlList& list, const char* headers)
{
    const auto append = [&list](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown)
            return false;
        (void)list.release();
        list.reset(grown);
        return true;
    };
    std::string line;
    for (const char* p = headers ? headers : ""; ; ++p) {
        if (*p == '\r' || *p == '\n' || *p == '\0') {
            if (!line.empty() && !append(line))
                return false;
            line.clear();
            if (*p == '\0')
                break;
        } else {
            line += *p;
        }
    }
    // libcurl would wait up to a second for "100 Continue" before sending a larger body.
    return append("Expect:");
}

// libcurl's reading of url into parsed, and the link rule on the scheme and host it found.
kServerLink::Verdict readUrl(const char* url, bool allowPlainHttp, kCurlUrl& parsed, bool& loopback)
{
    parsed.reset(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK)
        return kServerLink::Verdict::Malformed;
    char* scheme = nullptr;
    char* host = nullptr;
    const bool read = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK
                      && curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    const kCurlText schemeText(scheme);
    const kCurlText hostText(host);
    if (!read || !scheme || !host)
        return kServerLink::Verdict::Malformed;
    loopback = kServerLink::isLoopback(host);
    return kServerLink::check(scheme, host, allowPlainHttp);
}

struct Sink
{
    std::string bytes;
    std::size_t cap = 0;
    bool overflow = false;
};

extern "C" size_t writeBody(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (n > sink->cap - sink->bytes.size()) {
        sink->overflow = true;
        return 0; // aborts the transfer with CURLE_WRITE_ERROR
    }
    try {
        sink->bytes.append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

} // namespace

struct kNetPlugin::Held
{
    NetResponse record{};
    std::string bytes;
};

kNetPlugin::Options::Options()
    : connectTimeoutSeconds(static_cast<long>(kSettings().number("NetConnectTimeout"))),
      totalTimeoutSeconds(static_cast<long>(kSettings().number("NetTimeout")))
{
}

kNetPlugin::Options kNetPlugin::optionsFrom(const kSettings& settings)
{
    Options o;
    o.caFile = settings.text("ServerCAFile");
    o.clientCertFile = settings.text("ServerClientCert");
    o.clientKeyFile = settings.text("ServerClientKey");
    o.allowPlainHttp = settings.flag("AllowPlainHttp");
    o.connectTimeoutSeconds = static_cast<long>(settings.number("NetConnectTimeout"));
    o.totalTimeoutSeconds = static_cast<long>(settings.number("NetTimeout"));
    return o;
}

kNetPlugin::Options kNetPlugin::configuredOptions() { return optionsFrom(kSettings::current()); }

kNetPlugin::kNetPlugin(OptionsSource source, QObject* parent)
    : ILocalHostNetPlugin(parent), m_source(std::move(source))
{
    globalInit();
}

kNetPlugin::~kNetPlugin() = default;

char* kNetPlugin::GetName() { return g_name; }
char* kNetPlugin::GetDesc() { return g_desc; }
char* kNetPlugin::GetVersion() { return g_version; }
int kNetPlugin::Type() { return 0; }

int kNetPlugin::Release()
{
    delete this;
    return 0;
}

int kNetPlugin::RecycleMemory() { return 0; }
int kNetPlugin::GetCapability() { return 0; }

std::unique_ptr<kNetPlugin::Held> kNetPlugin::perform(const char* url, const char* method,
                                                      const char* body, int bodyLength,
                                                      const char* headers)
{
    const Options options = m_source ? m_source() : Options();
    kCurlUrl parsed;
    bool loopback = false;
    const kServerLink::Verdict verdict = readUrl(url, options.allowPlainHttp, parsed, loopback);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastVerdict = verdict;
        m_lastResult = -1;
    }
    if (verdict != kServerLink::Verdict::Allowed) {
        qCWarning(lcNet) << (verdict == kServerLink::Verdict::PlainRefused
                                 ? "refused before connecting: plain http to a host other than loopback"
                                 : "refused before connecting: the URL does not read");
        return nullptr;
    }
    // A key alone would be ignored by libcurl, and the server's refusal would then be a puzzle.
    if (options.clientCertFile.empty() && !options.clientKeyFile.empty()) {
        qCWarning(lcNet) << "refused: a client key without its certificate";
        return nullptr;
    }
    kCurlEasy easy(curl_easy_init());
    kCurlList list;
    if (!easy || !appendHeaders(list, headers))
        return nullptr;
    CURL* h = easy.get();
    Sink sink;
    sink.cap = options.maxBodyBytes;
    char error[CURL_ERROR_SIZE] = {};

    // The handle the rule judged is the one connected to: no second reading of the text.
    bool ok = curl_easy_setopt(h, CURLOPT_CURLU, parsed.get()) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_TIMEOUT, options.totalTimeoutSeconds) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                                  static_cast<curl_off_t>(options.maxBodyBytes)) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeBody) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error) == CURLE_OK;
    if (ok && !options.caFile.empty())
        ok = curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str()) == CURLE_OK;
    if (ok && !options.clientCertFile.empty())
        ok = curl_easy_setopt(h, CURLOPT_SSLCERT, options.clientCertFile.c_str()) == CURLE_OK
             && curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM") == CURLE_OK;
    if (ok && !options.clientKeyFile.empty())
        ok = curl_easy_setopt(h, CURLOPT_SSLKEY, options.clientKeyFile.c_str()) == CURLE_OK
             && curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM") == CURLE_OK;
    // A proxy named in the environment would carry loopback traffic, plain http included, off
    // this machine.
    if (ok && loopback)
        ok = curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK;
    if (ok && std::strcmp(method, "GET") == 0) {
        ok = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else if (ok) {
        // POSTFIELDS with an explicit size sends the bytes as they are, NULs included; the
        // pointer is only borrowed until curl_easy_perform returns.
        ok = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength)) == CURLE_OK
             && curl_easy_setopt(h, CURLOPT_POSTFIELDS, bodyLength > 0 ? body : "") == CURLE_OK;
        if (ok && std::strcmp(method, "POST") != 0)
            ok = curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method) == CURLE_OK;
    }
    if (!ok) {
        qCWarning(lcNet) << "request options refused";
        return nullptr;
    }

    const CURLcode result = curl_easy_perform(h);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastResult = static_cast<int>(result);
    }
    if (result != CURLE_OK) {
        qCDebug(lcNet) << "no answer:" << curl_easy_strerror(result) << error
                       << (sink.overflow ? "(body over the cap)" : "");
        return nullptr;
    }
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0
        || status > INT_MAX)
        return nullptr;

    auto held = std::make_unique<Held>();
    held->bytes = std::move(sink.bytes);
    held->record.status = static_cast<int>(status);
    held->record.bodyLength = static_cast<int>(held->bytes.size());
    // std::string keeps a NUL after its bytes, so a caller that reads the body as text stops.
    held->record.body = held->bytes.empty() ? nullptr : held->bytes.data();
    return held;
}

NetResponse* kNetPlugin::HttpRequest(const char* url, const char* method, const char* body,
                                     int bodyLength, const char* headers)
{
    if (!url || !*url || !method || !validMethod(method) || bodyLength < 0
        || (bodyLength > 0 && !body))
        return nullptr;
    try {
        std::unique_ptr<Held> held = perform(url, method, body, bodyLength, headers);
        if (!held)
            return nullptr;
        NetResponse* record = &held->record;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_live.emplace(record, std::move(held));
        return record;
    } catch (const std::exception& e) {
        qCWarning(lcNet) << "request failed:" << e.what();
    } catch (...) {
        qCWarning(lcNet) << "request failed";
    }
    return nullptr;
}

void kNetPlugin::FreeResponse(NetResponse* response)
{
    std::unique_ptr<Held> held;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_live.find(response);
    if (it == m_live.end())
        return;
    held = std::move(it->second);
    m_live.erase(it);
}

std::size_t kNetPlugin::liveResponses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live.size();
}

int kNetPlugin::lastTransferResult() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastResult;
}

kServerLink::Verdict kNetPlugin::lastLinkVerdict() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastVerdict;
}
