// A loopback TCP listener that misbehaves on purpose: it takes connections and never answers,
// or drops them once the request has arrived.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

class kRawServer
{
public:
    enum class Mode
    {
        Hold, // accept, read, never answer (a hung server)
        Drop, // accept, read the request, reset the connection (a server that dies mid-request)
    };

    explicit kRawServer(Mode mode);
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

private:
    void run();

    Mode m_mode;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::atomic<bool> m_stop{false};
    std::vector<int> m_held;
    std::thread m_thread;
};
