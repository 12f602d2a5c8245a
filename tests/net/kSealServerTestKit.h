// Shared pieces of the seal-server client tests: a Host with the real utility and net peers,
// a probe into the signing subject, and a fake seal server whose answers a test chooses.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QByteArray>

#include "kLoopbackServer.h"
#include "kNetPlugin.h"
#include "kSignSubjectObject.h"
#include "kTestConfig.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"

namespace sealclienttest {

constexpr long kConnectTimeout = 1;
constexpr long kTotalTimeout = 2;

// The Host of a test: utility and net peers registered and looked up, the transport key set
// from the built-in default, the configuration read from a temporary folder. Undone on
// destruction, with the process-wide texts cleared.
class PeerHost
{
public:
    PeerHost();
    ~PeerHost();
    PeerHost(const PeerHost&) = delete;
    PeerHost& operator=(const PeerHost&) = delete;

    QByteArray key() const;
    bool logged(const QString& text) const;

    kTestConfig config;
    kTestHost host;
    kUtilityPlugin utility;
    kNetPlugin net;
};

// The subject with its protected state in reach.
class Probe : public kSignSubjectObject
{
public:
    explicit Probe(const std::string& account, int keyHandle = -1);
    void setPasswordText(const std::string& password) { setPassword(password); }
    void addCert(const QByteArray& der);

    const std::vector<std::unique_ptr<eSeal>>& seals() const { return m_seals; }
    const std::vector<std::unique_ptr<kCertRecord>>& certs() const { return m_certs; }
    std::string name() const { return m_strName; }
    std::string createDate() const { return m_strCreateDate; }
    std::string validDate() const { return m_strValidDate; }
    std::string userId() const { return m_strUserId; }
    void setName(const std::string& name) { m_strName = name; }
};

// A loopback seal server that answers as the test says and keeps every request.
class FakeSealServer
{
public:
    using Behaviour = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit FakeSealServer(QByteArray key);
    void answer(Behaviour behaviour);
    // HTTP 200 with json sealed under the transport key.
    void answerJson(const std::string& json);
    // {"code":"0","message":"success","data":<data>} sealed.
    void answerData(const std::string& data);
    std::string base() const { return m_server.base(); }
    std::vector<kLoopbackServer::Seen> requests() const { return m_server.requests(); }
    // The plaintext of the last request body; empty when it does not open.
    std::string lastPlainBody() const;
    std::string sealed(const std::string& json) const;

private:
    QByteArray m_key;
    mutable std::mutex m_mutex;
    Behaviour m_behaviour;
    kLoopbackServer m_server;
};

} // namespace sealclienttest
