// A listener on the path between a client and a loopback server: it forwards connections and
// records what the server sent, then answers later connections with such a recording, as
// someone who saw an earlier exchange on the wire would.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class kReplayRelay
{
public:
    // Listens on a free loopback port and forwards to 127.0.0.1:targetPort until replay().
    explicit kReplayRelay(int targetPort);
    // Stops listening and joins the thread.
    ~kReplayRelay();
    kReplayRelay(const kReplayRelay&) = delete;
    kReplayRelay& operator=(const kReplayRelay&) = delete;

    // 0 when the port could not be bound.
    int port() const { return m_port; }
    // What the server sent on each forwarded connection, in order (empty strings for none).
    std::vector<std::string> recorded() const;
    // From now on each connection is not forwarded: once the client has sent its first bytes,
    // it gets answer, and the connection closes when the client closes it (or after 5 seconds).
    void replay(const std::string& answer);
    // Connections taken so far.
    int connections() const { return m_connections; }

private:
    void run();
    void forward(int client);
    void answer(int client);

    int m_targetPort;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    bool m_replaying = false;
    std::string m_answer;
    std::vector<std::string> m_recorded;
    std::thread m_thread;
};
