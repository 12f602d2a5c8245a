// ksealserver's HTTP(S) front on cpp-httplib: deadlines for slow clients, a cap on
// connections, and TLS with an optional demand for client certificates.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <httplib.h>
#include <openssl/ssl.h>

#include "kOsslHandles.h"

// cpp-httplib (0.11, Debian 12) reads a request with a timeout per byte, serves each connection
// on one of a fixed number of workers and queues the rest without limit: a few clients that
// send one byte every few seconds hold every worker and the others wait for ever. This server
// keeps its routing and request parsing and replaces the connection handling:
// - a request's headers must arrive within Limits::header of its first byte and its body within
//   Limits::body of the headers' end; the first request must begin within Limits::header of the
//   connection (of the TLS handshake, which has Limits::handshake) and later ones within
//   Limits::keepAlive; an answer is written within Limits::write;
// - at most Limits::workers connections are served at once, at most Limits::perSource of them
//   from one address; a connection over either cap is closed at once (plain HTTP gets a 503
//   first), so that it neither holds a worker nor waits in a queue;
// - with TLS, the handshake is the server's own, and with a client CA file a client must present
//   a certificate that chains to one of its CAs or the handshake fails.
class kSealHttpServer : public httplib::Server
{
public:
    struct Limits
    {
        std::size_t workers = 64;
        std::size_t perSource = 16;
        std::chrono::milliseconds handshake{10000};
        std::chrono::milliseconds header{10000};
        std::chrono::milliseconds body{30000};
        std::chrono::milliseconds keepAlive{5000};
        std::size_t keepAliveRequests = 100;
        std::chrono::milliseconds write{30000};
    };

    kSealHttpServer();
    explicit kSealHttpServer(const Limits& limits);
    ~kSealHttpServer() override;
    kSealHttpServer(const kSealHttpServer&) = delete;
    kSealHttpServer& operator=(const kSealHttpServer&) = delete;

    // Serves TLS (1.2 or later) with the PEM certificate chain and key; with clientCaFile (PEM,
    // one or more CAs) not empty, every client must present a certificate issued under one of
    // them. Before listening. False with error set when a file does not load.
    [[nodiscard]] bool useTls(const std::string& certFile, const std::string& keyFile, const std::string& clientCaFile,
                              std::string& error);
    bool tls() const { return m_tls != nullptr; }

private:
    // cpp-httplib calls this for every accepted connection, on a worker (or, over the cap, on
    // its accept thread); it closes sock.
    bool process_and_close_socket(socket_t sock) override;
    // Counts a connection from source; false when that source has perSource already.
    bool admit(const std::string& source);
    void release(const std::string& source);
    bool stopping() const { return svr_sock_ == INVALID_SOCKET; }
    void refuse(socket_t sock) const;

    Limits m_limits;
    kOssl<SSL_CTX> m_tls;
    std::mutex m_sourcesMutex;
    std::unordered_map<std::string, std::size_t> m_sources;
};
