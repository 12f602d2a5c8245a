// A loopback TCP listener that misbehaves on purpose: it takes connections and never answers,
// drops them once the request has arrived, or never accepts them. What it holds it lets go after
// a hold limit, so that a client without a time-out of its own sees its connection end and its
// test fails instead of hanging the run.
#pragma once

#include <atomic>
#include <chrono>
#include <utility>
#include <thread>
#include <vector>

class kRawServer
{
public:
    enum class Mode
    {
        Hold,        // accept, read, never answer (a hung server)
        Drop,        // accept, read the request, reset the connection (a server that dies mid-request)
        NeverAccept, // listen, never accept: the kernel completes the handshake, then nothing
    };

    // holdLimitMs: how long a held connection (or the never-accepting listener) lasts.
    explicit kRawServer(Mode mode, int holdLimitMs = 20000);
    // Closes the listener and every held connection, then joins the thread.
    ~kRawServer();
    kRawServer(const kRawServer&) = delete;
    kRawServer& operator=(const kRawServer&) = delete;

    int port() const { return m_port; }
    // Connections accepted so far.
    int accepted() const { return m_accepted; }

    // A loopback port that nothing listens on (bound once, then closed).
    static int unusedPort();
    // A listening socket on a free loopback port that never accepts; the caller closes it.
    static int listenOnly(int& port);

    // Connections let go at the hold limit so far.
    int released() const { return m_released; }

private:
    void run();

    Mode m_mode;
    int m_holdLimitMs;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_released{0};
    std::atomic<bool> m_stop{false};
    std::vector<std::pair<int, std::chrono::steady_clock::time_point>> m_held;
    std::thread m_thread;
};
