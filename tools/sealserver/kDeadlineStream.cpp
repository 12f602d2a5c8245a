// One connection of ksealserver as cpp-httplib's Stream, with deadlines.
#include "kDeadlineStream.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <openssl/err.h>

namespace {

// The longest a wait goes without asking whether the server stops.
constexpr auto kSlice = std::chrono::milliseconds(200);

bool pollNow(int fd, short events)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 0) > 0;
}

} // namespace

kDeadlineStream::kDeadlineStream(int fd, std::function<bool()> stopping) : m_fd(fd), m_stopping(std::move(stopping))
{
    const int flags = ::fcntl(m_fd, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
}

bool kDeadlineStream::await(short events, Clock::time_point deadline) const
{
    for (;;) {
        if (m_stopping && m_stopping())
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        pollfd p{m_fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds>(left, kSlice).count()) + 1);
        if (n > 0)
            return true; // ready, or an error / hang-up that the next call reports
        if (n < 0 && errno != EINTR)
            return false;
    }
}

bool kDeadlineStream::retryTls(int n, Clock::time_point deadline)
{
    switch (SSL_get_error(m_ssl.get(), n)) {
    case SSL_ERROR_WANT_READ:
        return await(POLLIN, deadline);
    case SSL_ERROR_WANT_WRITE:
        return await(POLLOUT, deadline);
    default:
        return false;
    }
}

bool kDeadlineStream::acceptTls(SSL_CTX* ctx, Clock::duration limit)
{
    m_ssl.reset(SSL_new(ctx));
    if (!m_ssl || SSL_set_fd(m_ssl.get(), m_fd) != 1)
        return false;
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        ERR_clear_error();
        const int n = SSL_accept(m_ssl.get());
        if (n == 1)
            return true;
        if (!retryTls(n, deadline))
            return false;
    }
}

void kDeadlineStream::closeTls()
{
    if (m_ssl) {
        ERR_clear_error();
        SSL_shutdown(m_ssl.get());
    }
}

bool kDeadlineStream::awaitRequest(Clock::duration limit)
{
    if (m_begin < m_end || (m_ssl && SSL_pending(m_ssl.get()) > 0))
        return true;
    return await(POLLIN, Clock::now() + limit);
}

void kDeadlineStream::requestStarts(Clock::duration headerLimit, Clock::duration bodyLimit,
                                    Clock::duration writeLimit)
{
    m_readDeadline = Clock::now() + headerLimit;
    m_bodyLimit = bodyLimit;
    m_writeLimit = writeLimit;
    m_writing = false;
}

void kDeadlineStream::bodyStarts() { m_readDeadline = Clock::now() + m_bodyLimit; }

ssize_t kDeadlineStream::receive(char* ptr, std::size_t size)
{
    const int n = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    for (;;) {
        if (m_ssl) {
            ERR_clear_error();
            const int got = SSL_read(m_ssl.get(), ptr, n);
            if (got > 0)
                return got;
            if (SSL_get_error(m_ssl.get(), got) == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (!retryTls(got, m_readDeadline))
                return -1;
            continue;
        }
        const ssize_t got = ::recv(m_fd, ptr, static_cast<std::size_t>(n), 0);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !await(POLLIN, m_readDeadline))
            return -1;
    }
}

ssize_t kDeadlineStream::read(char* ptr, size_t size)
{
    if (size == 0)
        return 0;
    if (m_begin == m_end) {
        // A large read goes straight to the caller; small ones (header lines) through the buffer.
        if (size >= sizeof m_buffer)
            return receive(ptr, size);
        const ssize_t got = receive(m_buffer, sizeof m_buffer);
        if (got <= 0)
            return got;
        m_begin = 0;
        m_end = static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min(size, m_end - m_begin);
    std::memcpy(ptr, m_buffer + m_begin, n);
    m_begin += n;
    return static_cast<ssize_t>(n);
}

ssize_t kDeadlineStream::write(const char* ptr, size_t size)
{
    if (!m_writing) {
        m_writeDeadline = Clock::now() + m_writeLimit;
        m_writing = true;
    }
    const int n = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    for (;;) {
        if (m_ssl) {
            ERR_clear_error();
            const int sent = SSL_write(m_ssl.get(), ptr, n);
            if (sent > 0)
                return sent;
            if (!retryTls(sent, m_writeDeadline))
                return -1;
            continue;
        }
        const ssize_t sent = ::send(m_fd, ptr, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !await(POLLOUT, m_writeDeadline))
            return -1;
    }
}

bool kDeadlineStream::is_readable() const
{
    return m_begin < m_end || (m_ssl && SSL_pending(m_ssl.get()) > 0) || pollNow(m_fd, POLLIN);
}

bool kDeadlineStream::is_writable() const { return pollNow(m_fd, POLLOUT); }

void kDeadlineStream::addressOf(int fd, bool peer, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = -1;
    auto* a = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(fd, a, &length) : ::getsockname(fd, a, &length)) != 0)
        return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(a, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}

void kDeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const { addressOf(m_fd, true, ip, port); }

void kDeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const { addressOf(m_fd, false, ip, port); }
