// The seal-server link end to end: addresses the link rule refuses send nothing and answer their
// code; over TLS (a test CA on loopback) an answer recorded on the wire, or forged under the
// transport key every copy holds, no longer passes, while over plain http it does.
#include <string>

#include <gtest/gtest.h>

#include "kCodes.h"
#include "kModuleTexts.h"
#include "kNetPlugin.h"
#include "kReplayRelay.h"
#include "kRuntime.h"
#include "kSealServerClient.h"
#include "kSealServerHandler.h"
#include "kSealServerProcess.h"
#include "kSealServerTestKit.h"
#include "kSealSignPlugin.h"

using namespace sealclienttest;

namespace {

using Client = kSealServerClient;

const char kAccount[] = "demo";
const char kPassword[] = "demo-pass";
const QString kTls = QStringLiteral(KSEAL_SOURCE_DIR "/tests/fixtures/tls/");

std::string tls(const char* name) { return (kTls + name).toStdString(); }

// A net peer that reads its options from the test's configuration file, as the loadable one does.
class ConfiguredPeer
{
public:
    explicit ConfiguredPeer(PeerHost& peers, const kTestConfig::Settings& extra = {}) : m_peers(peers)
    {
        kTestConfig::Settings settings = {{"ServerCAFile", tls("ca.pem")}, {"NetConnectTimeout", "1"}, {"NetTimeout", "3"}};
        settings.insert(settings.end(), extra.begin(), extra.end());
        EXPECT_TRUE(peers.config.write(settings));
        kRuntime::setNetPlugin(&net);
    }
    ~ConfiguredPeer() { kRuntime::setNetPlugin(&m_peers.net); }
    ConfiguredPeer(const ConfiguredPeer&) = delete;
    ConfiguredPeer& operator=(const ConfiguredPeer&) = delete;

    kNetPlugin net{&kNetPlugin::configuredOptions};

private:
    PeerHost& m_peers;
};

// Plain http to another machine, and addresses read with doubt, are refused with their code
// before the net peer is asked: the server ("0.0.0.0" reaches it on this machine) sees nothing.
TEST(SealServerLink, RefusedAddressesSendNothingAndAnswerTheirCode)
{
    PeerHost peers;
    FakeSealServer fake(peers.key());
    fake.answerJson("{\"code\":\"0\",\"message\":\"success\"}");
    kSealSignPlugin plugin;
    const std::string port = fake.base().substr(fake.base().rfind(':') + 1);
    const struct
    {
        std::string server;
        int code;
    } cases[] = {
        {"http://0.0.0.0:" + port, K_PLAIN_HTTP_REFUSED},
        {"http://user@127.0.0.1:" + port, K_SERVER_ADDRESS_INVALID},
        {"http://127.0.0.1:" + port + "\\@0.0.0.0:" + port, K_SERVER_ADDRESS_INVALID},
        {"127.0.0.1:" + port, K_SERVER_ADDRESS_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        kModuleTexts::serverAddress() = c.server;
        peers.host.lastError = 0;
        EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr(kAccount, kPassword), c.code);
        EXPECT_EQ(peers.host.lastError, c.code);
        EXPECT_EQ(Client::TestSealSvr(c.server), c.code);
        EXPECT_EQ(plugin.TestSealSvr(const_cast<char*>(c.server.c_str())), c.code);
        EXPECT_TRUE(fake.requests().empty());
    }
    // The Host names the code with the table's text.
    EXPECT_EQ(kCodes::text(K_PLAIN_HTTP_REFUSED),
              "the seal server address is plain http:// to another machine; use https:// (setting AllowPlainHttp "
              "allows it on a test network)");

    // On a test network the setting lets plain http through, in the plug-in and in the peer.
    ConfiguredPeer configured(peers, {{"AllowPlainHttp", "1"}});
    kModuleTexts::serverAddress() = "http://0.0.0.0:" + port;
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr(kAccount, kPassword), K_OK);
    EXPECT_EQ(fake.requests().size(), 1u);
}

// Someone on the path who saw a success answer replays it to a later request with a wrong
// password. Over plain http it passes (why plain http is refused off this machine); over TLS the
// recorded bytes belong to another session and the request gets no answer.
TEST(SealServerLink, ARecordedAnswerPassesOverPlainHttpButNotOverTls)
{
    for (const bool overTls : {false, true}) {
        SCOPED_TRACE(overTls ? "TLS" : "plain http");
        kSealServerProcess server;
        ASSERT_EQ(server.init(kAccount, kPassword).status, 0);
        ASSERT_TRUE(overTls ? server.start({"--tls-cert", kTls + "server.pem", "--tls-key", kTls + "server.key"})
                            : server.start());
        kReplayRelay relay(server.port());
        ASSERT_GT(relay.port(), 0);
        PeerHost peers;
        ConfiguredPeer configured(peers);
        kModuleTexts::serverAddress() = (overTls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(relay.port());

        EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr(kAccount, kPassword), K_OK);
        EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr(kAccount, "wrong"), K_SERVER_ERROR);
        const auto recorded = relay.recorded();
        ASSERT_EQ(recorded.size(), 2u);
        ASSERT_FALSE(recorded[0].empty());

        relay.replay(recorded[0]);
        const int replayed = kSignSubjectObject::VerifyPinFromSealSvr(kAccount, "wrong");
        EXPECT_EQ(relay.connections(), 3);
        if (overTls) {
            EXPECT_EQ(replayed, K_NOTHING_DONE);
            EXPECT_NE(configured.net.lastTransferResult(), 0);
        } else {
            EXPECT_EQ(replayed, K_OK) << "over plain http the transport key alone lets a replay pass";
        }
        EXPECT_EQ(server.stop(), 0);
    }
}

// The transport key is public: anyone can seal a success answer under it. Only the server's
// certificate tells the real server from an impostor on the path.
TEST(SealServerLink, AForgedAnswerNeedsTheServersCertificate)
{
    PeerHost peers;
    const std::string forged =
        kSealServerHandler::sealBody(peers.key(), "{\"code\":\"0\",\"message\":\"success\",\"data\":{\"platform\":\"2\"}}");
    const auto answer = [forged](const httplib::Request&, httplib::Response& response) {
        response.set_content(forged, "application/octet-stream");
    };
    ConfiguredPeer configured(peers);

    kLoopbackServer plain(answer);
    kModuleTexts::serverAddress() = plain.base();
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr(kAccount, "wrong"), K_OK);

    kLoopbackServer impostor(answer, tls("impostor_server.pem"), tls("impostor_server.key"));
    ASSERT_TRUE(impostor.running());
    kModuleTexts::serverAddress() = impostor.base();
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr(kAccount, "wrong"), K_NOTHING_DONE);
    EXPECT_EQ(kSignSubjectObject::GetPlatformType(), K_SERVER_ERROR);
    EXPECT_TRUE(impostor.requests().empty()) << "the peer stops at the certificate, before the request";
}

} // namespace
