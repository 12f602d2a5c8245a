// A recording relay on the path to a loopback server, and its replays.
#include "kReplayRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kRawServer.h"

namespace {

constexpr int kIdleMs = 5000;
constexpr int kTickMs = 50;

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char* data, size_t n)
{
    while (n > 0) {
        const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

} // namespace

kReplayRelay::kReplayRelay(int targetPort) : m_targetPort(targetPort)
{
    // The raw server's listener, accepted here rather than left waiting.
    m_listener = kRawServer::listenOnly(m_port);
    if (m_listener < 0) {
        m_port = 0;
        return;
    }
    m_thread = std::thread([this] { run(); });
}

kReplayRelay::~kReplayRelay()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

std::vector<std::string> kReplayRelay::recorded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recorded;
}

void kReplayRelay::replay(const std::string& answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replaying = true;
    m_answer = answer;
}

void kReplayRelay::run()
{
    // One connection at a time: the clients of the tests make one request after the other.
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, kTickMs) <= 0)
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++m_connections;
        bool replaying = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            replaying = m_replaying;
        }
        if (replaying)
            answer(client);
        else
            forward(client);
        ::close(client);
    }
}

void kReplayRelay::forward(int client)
{
    const int server = connectTo(m_targetPort);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_recorded.emplace_back();
    }
    if (server < 0)
        return;
    char buffer[16384];
    int idle = 0;
    while (!m_stop && idle < kIdleMs) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, kTickMs) <= 0) {
            idle += kTickMs;
            continue;
        }
        idle = 0;
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = ::recv(p[i].fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                closed = true;
                break;
            }
            if (i == 1) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_recorded.back().append(buffer, static_cast<size_t>(got));
            }
            closed = !writeAll(i == 0 ? server : client, buffer, static_cast<size_t>(got));
        }
        if (closed)
            break;
    }
    ::close(server);
}

void kReplayRelay::answer(int client)
{
    std::string answer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        answer = m_answer;
    }
    char buffer[16384];
    bool sent = false;
    for (int idle = 0; !m_stop && idle < kIdleMs;) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, kTickMs) <= 0) {
            idle += kTickMs;
            continue;
        }
        if (::recv(client, buffer, sizeof buffer, 0) <= 0)
            return;
        if (!sent && !writeAll(client, answer.data(), answer.size()))
            return;
        sent = true;
    }
}
