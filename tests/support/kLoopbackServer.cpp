// An HTTP or HTTPS test server on a free loopback port.
#include "kLoopbackServer.h"

#include <chrono>

kLoopbackServer::kLoopbackServer(Handler handler) : m_server(std::make_unique<httplib::Server>())
{
    start(std::move(handler));
}

kLoopbackServer::kLoopbackServer(Handler handler, const std::string& certFile, const std::string& keyFile,
                                 const std::string& clientCaFile)
    : m_server(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str(),
                                                    clientCaFile.empty() ? nullptr : clientCaFile.c_str())),
      m_tls(true)
{
    start(std::move(handler));
}

void kLoopbackServer::start(Handler handler)
{
    if (!m_server->is_valid())
        return;
    auto record = [this, handler](const httplib::Request& request, httplib::Response& response) {
        Seen seen{request.method, request.path, request.body, {}};
        for (const auto& header : request.headers)
            seen.headers.emplace(header.first, header.second);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back(std::move(seen));
        }
        handler(request, response);
    };
    for (const char* pattern : {R"(/.*)"}) {
        m_server->Get(pattern, record);
        m_server->Post(pattern, record);
        m_server->Put(pattern, record);
        m_server->Delete(pattern, record);
    }
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        m_port = 0;
        return;
    }
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Requests made before the accept loop runs would only wait in the backlog, but a test
    // that stops the server at once needs the loop to exist.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

kLoopbackServer::~kLoopbackServer()
{
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

std::string kLoopbackServer::base() const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

std::vector<kLoopbackServer::Seen> kLoopbackServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
}
