// A loopback TCP listener that misbehaves on purpose.
#include "kRawServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int boundSocket(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

kRawServer::kRawServer(Mode mode, int holdLimitMs) : m_mode(mode), m_holdLimitMs(holdLimitMs)
{
    m_listener = boundSocket(m_port);
    if (m_listener < 0 || ::listen(m_listener, 16) != 0) {
        m_port = 0;
        return;
    }
    m_thread = std::thread([this] { run(); });
}

kRawServer::~kRawServer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    for (const auto& held : m_held)
        ::close(held.first);
    if (m_listener >= 0)
        ::close(m_listener);
}

void kRawServer::run()
{
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::milliseconds(m_holdLimitMs);
    const Clock::time_point started = Clock::now();
    while (!m_stop) {
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (Clock::now() - it->second < limit) {
                ++it;
                continue;
            }
            ::close(it->first);
            ++m_released;
            it = m_held.erase(it);
        }
        if (m_mode == Mode::NeverAccept) {
            // Closing the listener resets what waits in its backlog.
            if (m_listener >= 0 && Clock::now() - started >= limit) {
                ::close(m_listener);
                m_listener = -1;
                ++m_released;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_accepted;
        // Wait for the request so that the client is past connecting and is waiting for an answer.
        pollfd in{fd, POLLIN, 0};
        char buffer[4096];
        if (::poll(&in, 1, 2000) > 0)
            (void)::read(fd, buffer, sizeof buffer);
        if (m_mode == Mode::Hold) {
            m_held.emplace_back(fd, Clock::now());
            continue;
        }
        // SO_LINGER 0: close sends RST, as the kernel does for a killed process with unread data.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
    }
}

int kRawServer::unusedPort()
{
    int port = 0;
    const int fd = boundSocket(port);
    if (fd < 0)
        return 0;
    ::close(fd);
    return port;
}

int kRawServer::listenOnly(int& port)
{
    const int fd = boundSocket(port);
    if (fd >= 0 && ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
