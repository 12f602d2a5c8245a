// An HTTP or HTTPS server on 127.0.0.1 with a free port, answering from a test's handler on
// threads of its own; it records what reaches it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

class kLoopbackServer
{
public:
    struct Seen
    {
        std::string method;
        std::string path;
        std::string body;
        std::multimap<std::string, std::string> headers; // names as sent
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Plain HTTP; every method and path goes to handler.
    explicit kLoopbackServer(Handler handler);
    // HTTPS with the given PEM certificate and key files; with clientCaFile, only a client that
    // shows a certificate from that CA completes the handshake (mutual TLS).
    kLoopbackServer(Handler handler, const std::string& certFile, const std::string& keyFile,
                    const std::string& clientCaFile = std::string());
    // Stops the server and waits for its thread.
    ~kLoopbackServer();
    kLoopbackServer(const kLoopbackServer&) = delete;
    kLoopbackServer& operator=(const kLoopbackServer&) = delete;

    // False when the port could not be bound (or the TLS files not loaded).
    bool running() const { return m_port > 0; }
    int port() const { return m_port; }
    // "http://127.0.0.1:PORT" (https for the TLS server), no trailing slash.
    std::string base() const;
    std::vector<Seen> requests() const;

private:
    void start(Handler handler);

    std::unique_ptr<httplib::Server> m_server;
    bool m_tls = false;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
    std::thread m_thread;
};
