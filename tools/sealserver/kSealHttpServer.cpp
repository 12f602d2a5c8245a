// ksealserver's HTTP(S) front on cpp-httplib.
#include "kSealHttpServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include <openssl/err.h>

#include "kDeadlineStream.h"

namespace {

// Set while the accept thread runs a connection that found every worker busy.
thread_local bool t_overCap = false;

// Workers for connections, with no queue: a connection that finds them all busy is run at once
// on the accept thread under t_overCap, which closes it there.
class Workers : public httplib::TaskQueue
{
public:
    explicit Workers(std::size_t n) : m_size(n)
    {
        for (std::size_t i = 0; i < n; ++i)
            m_threads.emplace_back([this] { work(); });
    }
    ~Workers() override { shutdown(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void enqueue(std::function<void()> fn) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_busy + m_jobs.size() < m_size) {
                m_jobs.push_back(std::move(fn));
                m_wake.notify_one();
                return;
            }
        }
        t_overCap = true;
        fn();
        t_overCap = false;
    }

    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                fn = std::move(m_jobs.front());
                m_jobs.pop_front();
                ++m_busy;
            }
            fn();
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_busy;
        }
    }

    const std::size_t m_size;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_busy = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// Shuts the connection down and closes it, on every path out.
class SocketCloser
{
public:
    explicit SocketCloser(int fd) : m_fd(fd) {}
    ~SocketCloser()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
    }
    SocketCloser(const SocketCloser&) = delete;
    SocketCloser& operator=(const SocketCloser&) = delete;

private:
    int m_fd;
};

std::string tlsError(const std::string& what)
{
    char text[256] = "";
    const unsigned long code = ERR_get_error();
    if (code)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return code ? what + " (" + text + ")" : what;
}

} // namespace

kSealHttpServer::kSealHttpServer() : kSealHttpServer(Limits()) {}

kSealHttpServer::kSealHttpServer(const Limits& limits) : m_limits(limits)
{
    const std::size_t workers = m_limits.workers;
    new_task_queue = [workers] { return new Workers(workers); };
}

kSealHttpServer::~kSealHttpServer() = default;

bool kSealHttpServer::useTls(const std::string& certFile, const std::string& keyFile, const std::string& clientCaFile,
                             std::string& error)
{
    kOssl<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()));
    ERR_clear_error();
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
        error = tlsError("cannot set up TLS");
        return false;
    }
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), certFile.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(ctx.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_check_private_key(ctx.get()) != 1) {
        error = tlsError("cannot load the TLS certificate or key");
        return false;
    }
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
    // No session is resumed: every connection shows its certificate again.
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
    if (!clientCaFile.empty()) {
        STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(clientCaFile.c_str());
        if (!names || SSL_CTX_load_verify_locations(ctx.get(), clientCaFile.c_str(), nullptr) != 1) {
            if (names)
                sk_X509_NAME_pop_free(names, X509_NAME_free);
            error = tlsError("cannot load the client CA file " + clientCaFile);
            return false;
        }
        SSL_CTX_set_client_CA_list(ctx.get(), names);
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    m_tls = std::move(ctx);
    return true;
}

bool kSealHttpServer::admit(const std::string& source)
{
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    std::size_t& open = m_sources[source];
    if (open >= m_limits.perSource)
        return false;
    ++open;
    return true;
}

void kSealHttpServer::release(const std::string& source)
{
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    const auto it = m_sources.find(source);
    if (it != m_sources.end() && --it->second == 0)
        m_sources.erase(it);
}

void kSealHttpServer::refuse(socket_t sock) const
{
    static const char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (!m_tls)
        (void)::send(sock, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

bool kSealHttpServer::process_and_close_socket(socket_t sock)
{
    const SocketCloser closer(sock);
    std::string source;
    int port = 0;
    kDeadlineStream::addressOf(sock, true, source, port);
    if (t_overCap || !admit(source)) {
        refuse(sock);
        return false;
    }
    struct Release
    {
        kSealHttpServer& server;
        const std::string& source;
        ~Release() { server.release(source); }
    } release{*this, source};

    kDeadlineStream stream(sock, [this] { return stopping(); });
    if (m_tls && !stream.acceptTls(m_tls.get(), m_limits.handshake))
        return false;
    for (std::size_t served = 0; served < m_limits.keepAliveRequests && !stopping(); ++served) {
        if (!stream.awaitRequest(served == 0 ? m_limits.header : m_limits.keepAlive))
            break;
        stream.requestStarts(m_limits.header, m_limits.body, m_limits.write);
        bool closed = false;
        const bool last = served + 1 == m_limits.keepAliveRequests;
        // Called once the headers are in: the body's deadline starts.
        const auto headersRead = [&stream](httplib::Request& request) {
            stream.bodyStarts();
            request.ssl = stream.ssl();
        };
        if (!process_request(stream, last, closed, headersRead) || closed)
            break;
    }
    stream.closeTls();
    return true;
}
