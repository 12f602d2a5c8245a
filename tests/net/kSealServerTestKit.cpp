// Shared pieces of the seal-server client tests.
#include "kSealServerTestKit.h"

#include "kCertificate.h"
#include "kModuleTexts.h"
#include "kRuntime.h"
#include "kSealServerHandler.h"

namespace sealclienttest {

namespace {

// Short limits, 1 s to connect and 2 s in all, so the tests that expect a refused or silent
// connection end quickly.
kNetPlugin::Options shortTimeouts()
{
    kNetPlugin::Options o;
    o.connectTimeoutSeconds = kConnectTimeout;
    o.totalTimeoutSeconds = kTotalTimeout;
    return o;
}

} // namespace

PeerHost::PeerHost() : net(&shortTimeouts)
{
    // The peers are registered before install, so that preparePeerPlugins finds both, and with
    // them the default transport key.
    host.add(&utility);
    host.add(&net);
    host.install();
    kRuntime::preparePeerPlugins();
}

PeerHost::~PeerHost()
{
    // Resets all process-wide state that a test may have changed, so the next test begins with an
    // empty key, online work and no address, app key or soft type.
    kRuntime::setTransportKey(QByteArray());
    kRuntime::setOfflineWork(false);
    kModuleTexts::lastSealSvrError().clear();
    kModuleTexts::serverAddress().clear();
    kModuleTexts::appKey().clear();
    kModuleTexts::softType().clear();
}

QByteArray PeerHost::key() const { return kRuntime::transportKey(); }

// True if any logged line ends with the text, so callers can match a message without knowing its
// prefix.
bool PeerHost::logged(const QString& text) const
{
    for (const QString& line : host.log)
        if (line.endsWith(text))
            return true;
    return false;
}

Probe::Probe(const std::string& account, int keyHandle) : kSignSubjectObject(keyHandle, 2, 2)
{
    // Set directly because the subject's constructor takes no account.
    m_strSubjectId = account;
}

void Probe::addCert(const QByteArray& der)
{
    auto record = std::make_unique<kCertRecord>();
    record->signCert = der;
    record->signCertB64 = der.toBase64().toStdString();
    kCertificate cert;
    // A certificate that does not parse is still added, with only its DER and Base64 filled.
    if (cert.open(der))
        record->setCertificateFields(cert);
    m_certs.push_back(std::move(record));
}

FakeSealServer::FakeSealServer(QByteArray key)
    : m_key(std::move(key)), m_server([this](const httplib::Request& request, httplib::Response& response) {
          // The behaviour is copied under the lock and run outside it, so answer() can swap it
          // from the test thread while a request is in progress; with none set, the server answers
          // 404.
          Behaviour behaviour;
          {
              std::lock_guard<std::mutex> lock(m_mutex);
              behaviour = m_behaviour;
          }
          if (behaviour)
              behaviour(request, response);
          else
              response.status = 404;
      })
{
}

void FakeSealServer::answer(Behaviour behaviour)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_behaviour = std::move(behaviour);
}

std::string FakeSealServer::sealed(const std::string& json) const { return kSealServerHandler::sealBody(m_key, json); }

void FakeSealServer::answerJson(const std::string& json)
{
    // Sealed once, when answerJson is called; every later request gets the same bytes.
    const std::string body = sealed(json);
    answer([body](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_content(body, "application/octet-stream");
    });
}

void FakeSealServer::answerData(const std::string& data)
{
    // data is spliced in unescaped, so it must already be valid JSON.
    answerJson("{\"code\":\"0\",\"message\":\"success\",\"data\":" + data + "}");
}

std::string FakeSealServer::lastPlainBody() const
{
    const auto seen = m_server.requests();
    std::string plain;
    // Empty when no request has arrived or when the last body does not open under this server's
    // key.
    if (seen.empty() || !kSealServerHandler::openBody(m_key, seen.back().body, plain))
        return {};
    return plain;
}

} // namespace sealclienttest
