// The seal-server client against fake servers: transport faults, requests as sent, and the
// answer fields each endpoint reads.
#include <chrono>
#include <string>

#include <QDateTime>
#include <gtest/gtest.h>

#include "CJsonObject.h"
#include "eSeal.h"
#include "eSealGM.h"
#include "kDigtEnvelopeData.h"
#include "kModuleTexts.h"
#include "kRawServer.h"
#include "kRuntime.h"
#include "kSealServerClient.h"
#include "kSealServerHandler.h"
#include "kSealServerTestKit.h"
#include "kSealSignPlugin.h"
#include "kSm2TestSigner.h"
#include "kCodes.h"
#include "kTestSignatureMaker.h"

using namespace sealclienttest;

namespace {

using Client = kSealServerClient;

// A fixed 16-byte key used below to seal an answer that the client is expected to reject with
// status 1.
const QByteArray kOtherKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");

// Builds the JSON answer text that the fake server returns. The code is inserted as given, so a
// caller passes "\"7\"" for a text code or "7" for a number. The message is not escaped, so
// callers pass plain words only. Example: answerText("\"7\"", "down") gives
// {"code":"7","message":"down"}.
std::string answerText(const char* code, const char* message)
{
    return std::string("{\"code\":") + code + ",\"message\":\"" + message + "\"}";
}

// Each test gets a fresh host with its peers, a fake server keyed with the peers' key, and a
// plugin. SetUp points the module's server address at the fake, so every request reaches it unless
// a test changes the address.
class SealClient : public ::testing::Test
{
protected:
    void SetUp() override { kModuleTexts::serverAddress() = fake.base(); }

    // The tests expect this to echo kModuleTexts::lastSealSvrError(). That is either the "before"
    // they preset, or the "code_message" text left by the last refusal, e.g. "7_down".
    std::string errorText() { return plugin.GetErrorString(409); }

    PeerHost peers;
    // Declared after peers because it is built from peers.key(). Members are constructed in
    // declaration order, so swapping the two lines would read a key that does not exist yet.
    FakeSealServer fake{peers.key()};
    kSealSignPlugin plugin;
};

TEST_F(SealClient, TransportFaultsGiveTheirCodes)
{
    // A correctly sealed success answer. Every tampered case below is a copy with exactly one bit
    // flipped at a byte inside the named field.
    const std::string good = fake.sealed(answerText("\"0\"", "success"));
    std::string tampered[4] = {good, good, good, good};
    tampered[0][0] ^= 0x01;                              // version
    tampered[1][5] ^= 0x01;                              // nonce
    tampered[2][20] ^= 0x01;                             // ciphertext
    tampered[3][tampered[3].size() - 1] ^= 0x01;         // tag
    // The same plaintext sealed under kOtherKey, so only the key differs from good.
    const std::string otherKey = kSealServerHandler::sealBody(kOtherKey, answerText("\"0\"", "success"));
    // Each case holds the HTTP status and body the fake returns, and the result
    // VerifyPinFromSealSvr must give. A non-200 status comes back as itself. Any failure to open
    // the sealed bytes gives 1. Bytes that open but are no JSON object give K_FALSE. A code other
    // than text "0" or number 0 gives K_SERVER_ERROR; text "00" counts as such a code.
    struct Case
    {
        const char* name;
        int status;
        std::string body;
        int expected;
    } cases[] = {
        {"sealed success", 200, good, K_OK},
        {"HTTP 500", 500, good, 500},
        {"HTTP 302", 302, std::string(), 302},
        {"not sealed", 200, "{\"code\":\"0\"}", 1},
        {"empty body", 200, std::string(), 1},
        {"sealed under another key", 200, otherKey, 1},
        {"version altered", 200, tampered[0], 1},
        {"nonce altered", 200, tampered[1], 1},
        {"ciphertext altered", 200, tampered[2], 1},
        {"tag altered", 200, tampered[3], 1},
        {"one byte short", 200, good.substr(0, good.size() - 1), 1},
        {"shorter than the overhead", 200, good.substr(0, 48), 1},
        {"garbage JSON", 200, fake.sealed("garbage {"), K_FALSE},
        {"empty plaintext", 200, fake.sealed(""), K_FALSE},
        {"code 12345", 200, fake.sealed(answerText("\"12345\"", "message")), K_SERVER_ERROR},
        {"code number 0", 200, fake.sealed(answerText("0", "ok")), K_OK},
        {"code text 00", 200, fake.sealed(answerText("\"00\"", "zeros")), K_SERVER_ERROR},
        {"code missing", 200, fake.sealed("{\"message\":\"none\"}"), K_SERVER_ERROR},
        // JSON values that are no object, alone or before other bytes, are no answer.
        {"a number before other bytes", 200, fake.sealed("1Qx9+/ab"), K_FALSE},
        {"a JSON text", 200, fake.sealed("\"code\""), K_FALSE},
        {"a JSON array", 200, fake.sealed("[{\"code\":\"0\"}]"), K_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied into locals so the handler captures its own values rather than referring to the
        // loop variable.
        const int status = c.status;
        const std::string body = c.body;
        fake.answer([status, body](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            // The expected result is the status 302 itself, so the redirect must not be turned
            // into a success.
            if (status == 302)
                response.set_header("Location", "/elsewhere");
            response.set_content(body, "application/octet-stream");
        });
        // Preset so that any overwrite shows. Only a server refusal may replace this text.
        kModuleTexts::lastSealSvrError() = "before";
        // Cleared so that logged() sees only the lines written by this one call.
        peers.host.log.clear();
        EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr("demo", "pw"), c.expected);
        // The " end K_FALSE" line must appear for exactly the cases that return K_FALSE, and for
        // no other case.
        EXPECT_EQ(peers.logged(" end K_FALSE"), c.expected == K_FALSE);
        if (c.expected != K_SERVER_ERROR) {
            EXPECT_EQ(errorText(), "before");
        }
    }
    // After the loop, the error text joins code and message with an underscore. The code text is
    // kept as sent, so "00" is not shortened to "0".
    fake.answerJson(answerText("\"12345\"", "message"));
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr("demo", "pw"), K_SERVER_ERROR);
    EXPECT_EQ(errorText(), "12345_message");
    fake.answerJson(answerText("\"00\"", "zeros"));
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr("demo", "pw"), K_SERVER_ERROR);
    EXPECT_EQ(errorText(), "00_zeros");
}

TEST_F(SealClient, NoAnswerWithinTheTimeOut)
{
    // Points the client at base and times one call. It must end within kTotalTimeout plus 1.5
    // seconds whatever the peer does.
    const auto timed = [](const std::string& base) {
        kModuleTexts::serverAddress() = base;
        const auto start = std::chrono::steady_clock::now();
        const int code = kSignSubjectObject::VerifyPinFromSealSvr("demo", "pw");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, kTotalTimeout + 1.5) << base;
        return code;
    };
    // A port nothing listens on, so the connection itself fails and the call returns 1.
    EXPECT_EQ(timed("http://127.0.0.1:" + std::to_string(kRawServer::unusedPort())), 1);
    // One server holds the connection open without answering, and the other drops it. Both calls
    // must stop within the time limit and return 1.
    kRawServer hung(kRawServer::Mode::Hold);
    EXPECT_EQ(timed("http://127.0.0.1:" + std::to_string(hung.port())), 1);
    kRawServer dropping(kRawServer::Mode::Drop);
    EXPECT_EQ(timed("http://127.0.0.1:" + std::to_string(dropping.port())), 1);
}

TEST_F(SealClient, MissingPeersOrKeySendNothing)
{
    fake.answerJson(answerText("\"0\"", "success"));
    // A request looks the net peer up when none is known yet: only a Host without one stops it.
    peers.host.UnregisterPlugin(&peers.net);
    kRuntime::setNetPlugin(nullptr);
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr("demo", "pw"), 1);
    // Reset so that the next check shows TestSealSvr itself reports K_NO_NET_PLUGIN to the host.
    peers.host.lastError = 0;
    EXPECT_EQ(Client::TestSealSvr(fake.base()), K_NO_NET_PLUGIN);
    EXPECT_EQ(peers.host.lastError, K_NO_NET_PLUGIN);
    // None of the calls above reached the fake server.
    EXPECT_TRUE(fake.requests().empty());
    peers.host.add(&peers.net);
    // With the peer registered again, the request looks it up, caches it in kRuntime, and sends
    // exactly one request.
    EXPECT_NE(Client::TestSealSvr(fake.base()), K_NO_NET_PLUGIN);
    EXPECT_EQ(kRuntime::netPlugin(), &peers.net);
    EXPECT_EQ(fake.requests().size(), 1u);
    // Without a 16-byte key the body would go out in the clear: nothing is sent.
    kRuntime::setTransportKey(QByteArray("short"));
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr("demo", "pw"), 1);
    // The count stays at the single server test from above: the failed PIN check sent nothing.
    EXPECT_EQ(fake.requests().size(), 1u);
}

// Every template keeps its spacing, and a quote, backslash or control character in a value
// stays inside its JSON string.
TEST_F(SealClient, RequestsAreTheTemplatesFilledWithEscapedValues)
{
    fake.answerJson(answerText("\"0\"", "success"));
    // Holds a quote, a backslash and a newline. esc is the same text as it must appear inside a
    // JSON string.
    const std::string hostile = "a\"b\\c\n";
    const std::string esc = "a\\\"b\\\\c\\n";
    // appKey and softType are module-wide values that several templates copy into their bodies.
    kModuleTexts::appKey() = "app" + hostile;
    kModuleTexts::softType() = "soft";
    Probe subject("acc" + hostile);
    subject.setPasswordText("pw" + hostile);
    subject.addCert(kTestSignatureMaker().signerCert());
    kTestSignatureMaker maker;
    // A version-4 seal, so the sign request goes out in the form without signType (see the signing
    // test below).
    std::unique_ptr<eSeal> sm2Seal(eSealGM::createSealByData(maker.makeSeal(4)));
    ASSERT_NE(sm2Seal, nullptr);
    // Each case holds the path, the call that sends the request, and the exact plaintext body
    // expected. The spaces after some colons and the run of spaces before "docName" are part of
    // the expected bytes.
    struct Case
    {
        const char* path;
        std::function<void()> call;
        std::string body;
    } cases[] = {
        {"/client/user/info", [&] { subject.GetUserInfoFromSealSvr(); }, "{\"userAccount\":\"acc" + esc + "\"}"},
        {"/client/user/seals", [&] { subject.LoadSealsFromSealSvr("acc" + hostile, 1); },
         "{\"userAccount\":\"acc" + esc + "\",\"appKey\":\"app" + esc + "\",\"storeType\":\"1\",\"softType\":\"soft\"}"},
        {"/client/user/cert", [&] { subject.GetCertsFromSealSvr("acc" + hostile); },
         "{\"userAccount\":\"acc" + esc + "\"}"},
        {"/client/user/sealAuthority", [&] { subject.CheckSealAuthorityFromSealSvr("acc" + hostile, "S" + hostile); },
         "{\"userAccount\": \"acc" + esc + "\",\"password\":\"pw" + esc + "\",\"sealCode\":\"S" + esc + "\"}"},
        {"/client/user/sureUkeyId", [&] { std::string id; subject.SureUKeyIdFromSealSvr(id, "K" + hostile, "C" + hostile); },
         "{\"ukeySerialNumber\": \"K" + esc + "\",\"signCert\":\"C" + esc + "\"}"},
        {"/client/user/updatePwd", [&] { kSignSubjectObject::UpdatePwdFromSealSvr("acc" + hostile, "o" + hostile, "n" + hostile); },
         "{\"userAccount\": \"acc" + esc + "\",\"password\":\"o" + esc + "\",\"newPassword\":\"n" + esc + "\"}"},
        {"/client/user/verifyPwd", [&] { kSignSubjectObject::VerifyPinFromSealSvr("acc" + hostile, "p" + hostile); },
         "{\"userAccount\":\"acc" + esc + "\",\"appKey\":\"app" + esc + "\",\"password\":\"p" + esc + "\"}"},
        {"/client/user/sign", [&] { kSignResult* out = nullptr; subject.SignRawDataFromSealSvr(sm2Seal.get(), "D" + hostile, "", out); delete out; },
         "{\"userAccount\":\"acc" + esc + "\",\"appKey\":\"app" + esc + "\",\"softType\":\"soft\",\"password\":\"pw" + esc
             + "\",\"data\":\"D" + esc + "\"}"},
        {"/client/user/saveStampLog", [&] { subject.SaveStampLog("E" + hostile, "I" + hostile, "N" + hostile, "T" + hostile); },
         "{\"userAccount\":\"acc" + esc + "\",\"sealCode\":\"E" + esc + "\",\"sealName\":\"\",\"docId\":\"I" + esc
             + "\",             \"docName\":\"N" + esc + "\",\"appKey\":\"app" + esc + "\",\"documentType\":\"T" + esc
             + "\",\"softType\":\"soft\"}"},
        {"/client/platform/verifyCert", [&] { Client::VerifyCert("C" + hostile, "D" + hostile, false); },
         "{\"signCert\":\"C" + esc + "\",\"validityRange\":true,\"date\":\"D" + esc + "\"}"},
        {"/client/platform/verifySealData", [&] { Client::VerifySealData("S" + hostile, "D"); },
         "{\"sealData\":\"S" + esc + "\",\"date\":\"D\"}"},
        {"/client/platform/verifySealDataGeneral", [&] { Client::VerifySealDataGeneral("S" + hostile, "a", "b"); },
         "{\"sealCode\":\"S" + esc + "\",\"validStartTime\":\"a\",\"validEndTime\":\"b\"}"},
        {"/client/platform/serverInfo", [&] { kSignSubjectObject::GetPlatformType(); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        c.call();
        // The fake records every request. back() is the one the current call just sent.
        const auto seen = fake.requests();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().method, "POST");
        EXPECT_EQ(seen.back().path, c.path);
        // find() is dereferenced directly, so a missing header would fail the test through invalid
        // access rather than a clean mismatch.
        EXPECT_EQ(seen.back().headers.find("Content-Type")->second, "application/json; charset=utf-8");
        EXPECT_EQ(seen.back().headers.find("Accept")->second, "application/json");
        // Encrypted always, also when empty: 49 bytes of overhead.
        EXPECT_EQ(seen.back().body.size(), c.body.size() + 49);
        // The fake decrypts the last body with the shared key, so the comparison is on plaintext.
        EXPECT_EQ(fake.lastPlainBody(), c.body);
        neb::CJsonObject json;
        // Parsing the expected body proves the escaping left every string closed. The empty body
        // of serverInfo is the one case allowed not to be JSON.
        EXPECT_TRUE(c.body.empty() || json.Parse(c.body));
    }
    // The server test is the one plain request: an empty body, not encrypted.
    // The fake answers sealed bytes, which are no JSON to a plain request.
    EXPECT_EQ(Client::TestSealSvr(fake.base()), K_FALSE);
    const auto test = fake.requests().back();
    EXPECT_EQ(test.path, "/test");
    EXPECT_TRUE(test.body.empty());
}

TEST_F(SealClient, ServerAddressAndPathAreJoinedAsTheyAre)
{
    fake.answerJson(answerText("\"0\"", "success"));
    Probe subject("demo");
    // The base address and the endpoint path are concatenated without adjustment. A trailing slash
    // therefore gives "//client/...", and a base with "/api" keeps that prefix.
    struct Case
    {
        std::string base;
        const char* path;
    } cases[] = {
        {fake.base() + "/", "//client/user/info"},
        {fake.base() + "/api", "/api/client/user/info"},
        {fake.base(), "/client/user/info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        kModuleTexts::serverAddress() = c.base;
        EXPECT_EQ(subject.GetUserInfoFromSealSvr(), K_OK);
        EXPECT_EQ(fake.requests().back().path, c.path);
    }
}

TEST_F(SealClient, ServerTestIsPlain)
{
    // The server test reads the body in the clear. Code "0" or 0 gives K_OK, another code gives
    // K_SERVER_ERROR, non-JSON gives K_FALSE, an empty body gives 1, and a non-200 status comes
    // back as itself.
    struct Case
    {
        int status;
        std::string body;
        int expected;
    } cases[] = {
        {200, answerText("\"0\"", "success"), K_OK},
        {200, answerText("0", "success"), K_OK},
        {200, answerText("\"7\"", "down"), K_SERVER_ERROR},
        {200, "<html>", K_FALSE},
        {200, "", 1},
        {503, answerText("\"0\"", "success"), 503},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const int status = c.status;
        const std::string body = c.body;
        fake.answer([status, body](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, "application/json");
        });
        EXPECT_EQ(Client::TestSealSvr(fake.base()), c.expected);
    }
    // The error text is not reset between cases. The "7_down" refusal is the last one written,
    // because the cases after it do not touch the text.
    EXPECT_EQ(errorText(), "7_down");
}

TEST_F(SealClient, PlatformTypeIsTheDecimalPlatform)
{
    // Each case holds a sealed answer and the platform value or error code expected, plus the
    // error text expected afterward. The platform may be a decimal string or a number. Nine digits
    // are accepted but ten are not, so 999999999 is the largest value shown passing, while
    // "1000000000", "2a" and "-2" give K_FALSE.
    struct Case
    {
        const char* name;
        std::string answer; // sealed JSON; empty: HTTP 500
        int expected;
        const char* errorText;
    } cases[] = {
        {"platform 2", "{\"code\":\"0\",\"data\":{\"platform\":\"2\"}}", 2, "before"},
        {"platform number", "{\"code\":0,\"data\":{\"platform\":17}}", 17, "before"},
        {"nine digits", "{\"code\":\"0\",\"data\":{\"platform\":\"999999999\"}}", 999999999, "before"},
        {"ten digits", "{\"code\":\"0\",\"data\":{\"platform\":\"1000000000\"}}", K_FALSE, "before"},
        {"not decimal", "{\"code\":\"0\",\"data\":{\"platform\":\"2a\"}}", K_FALSE, "before"},
        {"negative", "{\"code\":\"0\",\"data\":{\"platform\":\"-2\"}}", K_FALSE, "before"},
        {"no data", "{\"code\":\"0\"}", K_FALSE, "before"},
        {"data not an object", "{\"code\":\"0\",\"data\":\"2\"}", K_FALSE, "before"},
        {"refused", "{\"code\":\"7\",\"message\":\"no\"}", K_SERVER_ERROR, "7_no"},
        {"not JSON", "nope", K_FALSE, "before"},
        {"HTTP 500", "", 500, "network request failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty answer string stands for HTTP 500. The call returns 500 and sets the text
        // "network request failed!".
        if (c.answer.empty())
            fake.answer([](const httplib::Request&, httplib::Response& response) { response.status = 500; });
        else
            fake.answerJson(c.answer);
        kModuleTexts::lastSealSvrError() = "before";
        peers.host.log.clear();
        EXPECT_EQ(kSignSubjectObject::GetPlatformType(), c.expected);
        EXPECT_EQ(errorText(), c.errorText);
        // The " end -- K_FALSE" log line is written only when the sealed body is not JSON, not for
        // the other K_FALSE cases.
        EXPECT_EQ(peers.logged(" end -- K_FALSE"), std::string(c.name) == "not JSON");
    }
    // No answer at all is reported as a seal-server failure.
    kModuleTexts::serverAddress() = "http://127.0.0.1:" + std::to_string(kRawServer::unusedPort());
    EXPECT_EQ(kSignSubjectObject::GetPlatformType(), K_SERVER_ERROR);
    EXPECT_EQ(errorText(), "network request failed!");
    EXPECT_EQ(plugin.GetPlatformType(), K_SERVER_ERROR);
}

TEST_F(SealClient, RenewalAddressFromTheServerElseFromTheSetting)
{
    // The configured address is the fallback whenever the server gives no renewalUrl or is not
    // asked.
    peers.config.write({{"SealRenewalUrl", "https://renew.example/configured"}});
    std::string url = "stale";
    fake.answerData("{\"renewalUrl\":\"https://renew.example/server\"}");
    EXPECT_EQ(Client::GetSealRenewalUrl(url), K_OK);
    EXPECT_EQ(url, "https://renew.example/server");
    // The plugin entry point, called afterward, returns the address the server just gave.
    EXPECT_STREQ(plugin.GetSealRenewalUrl(), "https://renew.example/server");

    // A good answer without renewalUrl still overwrites url, here from the server value to the
    // configured one.
    fake.answerData("{\"platform\":\"2\"}");
    EXPECT_EQ(Client::GetSealRenewalUrl(url), K_OK);
    EXPECT_EQ(url, "https://renew.example/configured");

    fake.answerJson(answerText("\"9\"", "expired"));
    // A refusal and an HTTP 502 return their codes, yet url still holds the configured address.
    EXPECT_EQ(Client::GetSealRenewalUrl(url), K_SERVER_ERROR);
    EXPECT_EQ(errorText(), "9_expired");
    EXPECT_EQ(url, "https://renew.example/configured");

    fake.answer([](const httplib::Request&, httplib::Response& response) { response.status = 502; });
    EXPECT_EQ(Client::GetSealRenewalUrl(url), 502);
    EXPECT_EQ(errorText(), "network request failed!");
    EXPECT_EQ(url, "https://renew.example/configured");

    const size_t before = fake.requests().size();
    // In offline work no request is sent, and the configured address is returned with K_OK.
    kRuntime::setOfflineWork(true);
    fake.answerData("{\"renewalUrl\":\"https://renew.example/server\"}");
    EXPECT_EQ(Client::GetSealRenewalUrl(url), K_OK);
    EXPECT_EQ(url, "https://renew.example/configured");
    EXPECT_EQ(fake.requests().size(), before);
}

TEST_F(SealClient, UserInfoFillsTheSubjectOrItsOfflineDefaults)
{
    Probe subject("acc");
    fake.answerData("{\"userName\":\"Name\",\"orgName\":\"Org\",\"createDate\":\"2024-01-01 00:00:00\","
                    "\"validDate\":\"2026-01-01 00:00:00\",\"userStatus\":\"0\"}");
    EXPECT_EQ(subject.GetUserInfoFromSealSvr(), K_OK);
    EXPECT_EQ(subject.name(), "Name");
    EXPECT_EQ(subject.orgName(), "Org");
    EXPECT_EQ(subject.createDate(), "2024-01-01 00:00:00");
    EXPECT_EQ(subject.validDate(), "2026-01-01 00:00:00");
    EXPECT_EQ(subject.status(), "0");

    // Absent members are read as empty; no "data" copies nothing.
    fake.answerData("{\"userName\":\"Other\"}");
    EXPECT_EQ(subject.GetUserInfoFromSealSvr(), K_OK);
    EXPECT_EQ(subject.name(), "Other");
    EXPECT_EQ(subject.orgName(), "");
    fake.answerJson(answerText("\"0\"", "success"));
    EXPECT_EQ(subject.GetUserInfoFromSealSvr(), K_OK);
    EXPECT_EQ(subject.name(), "Other");
    fake.answerJson(answerText("\"3\"", "locked"));
    // A refusal leaves the subject as it was.
    EXPECT_EQ(subject.GetUserInfoFromSealSvr(), K_SERVER_ERROR);
    EXPECT_EQ(subject.name(), "Other");

    // No answer: the subject stays usable, with status "1".
    fake.answer([](const httplib::Request&, httplib::Response& response) { response.status = 500; });
    // On HTTP 500 the subject gets offline defaults. Name and orgName become the account, the
    // dates become empty and the status becomes "1".
    EXPECT_EQ(subject.GetUserInfoFromSealSvr(), 500);
    EXPECT_EQ(subject.name(), "acc");
    EXPECT_EQ(subject.orgName(), "acc");
    EXPECT_EQ(subject.createDate(), "");
    EXPECT_EQ(subject.validDate(), "");
    EXPECT_EQ(subject.status(), "1");
    EXPECT_EQ(subject.displayName(), "acc");
}

TEST_F(SealClient, SealListWalkKeepsTheKindOfThePreviousElement)
{
    kTestSignatureMaker maker;
    const std::string gm = maker.makeSeal(4).toBase64().toStdString();
    const std::string general =
        "\"sealName\":\"General\",\"sealType\":\"02\",\"width\":\"40\",\"height\":\"40\","
        "\"sealFormat\":\"png\",\"sealData\":\"AAAA\",\"createDate\":\"2024-01-01 00:00:00\","
        "\"validStart\":\"2024-01-01 00:00:00\",\"validEnd\":\"2099-01-01 00:00:00\"";
    // Walked in order, the expected outcome for each element is as follows. A leading "9" with no
    // previous kind is skipped. "2" and the following "9" load as GM seals. "4" is dropped, since
    // its data is not Base64. "1" and the empty sort after it load as general seals. "1" without
    // validity fields is dropped, and the non-object string is ignored. That leaves C1 to C4.
    const std::string seals = "["
                              "{\"sealSort\":\"9\",\"sealData\":\"" + gm + "\",\"sealCode\":\"skipped\"},"
                              "{\"sealSort\":\"2\",\"sealData\":\"" + gm + "\",\"sealCode\":\"C1\"},"
                              "{\"sealSort\":\"9\",\"sealData\":\"" + gm + "\",\"sealCode\":\"C2\"},"
                              "{\"sealSort\":\"4\",\"sealData\":\"not base64!\",\"sealCode\":\"bad\"},"
                              "{\"sealSort\":\"1\"," + general + ",\"sealCode\":\"C3\"},"
                              "{\"sealSort\":\"\"," + general + ",\"sealCode\":\"C4\"},"
                              "{\"sealSort\":\"1\",\"sealCode\":\"no validity\"},"
                              "\"not an object\""
                              "]";
    fake.answerData("{\"userId\":\"U7\",\"seals\":" + seals + "}");
    Probe subject("acc");
    subject.setName("Holder");
    ASSERT_EQ(subject.LoadSealsFromSealSvr("acc", 1), K_OK);
    EXPECT_EQ(subject.userId(), "U7");
    const auto& loaded = subject.seals();
    ASSERT_EQ(loaded.size(), 4u);
    const char* codes[] = {"C1", "C2", "C3", "C4"};
    for (size_t i = 0; i < loaded.size(); ++i) {
        SCOPED_TRACE(codes[i]);
        EXPECT_EQ(loaded[i]->getSealCode(), codes[i]);
        EXPECT_EQ(loaded[i]->getSealSource(), ESEAL_SOURCE_SERVER);
        // Each loaded seal takes the subject's name and the account passed to the load.
        EXPECT_EQ(loaded[i]->getSubjectName(), "Holder");
        EXPECT_EQ(loaded[i]->getSubjectId(), "acc");
        EXPECT_EQ(loaded[i]->isSm2Seal(), i < 2);
    }
    // "9" after "2" is a GM seal too.
    EXPECT_EQ(loaded[1]->getSealDataType(), ESEAL_DATA_SM2_V4);
    EXPECT_EQ(loaded[2]->getSealName(), "General");

    struct Case
    {
        const char* data;
        int expected;
    } cases[] = {
        {"{\"userId\":\"U8\",\"seals\":{}}", K_FALSE},
        {"{\"userId\":\"U9\"}", K_FALSE},
        {"{\"userId\":\"U10\",\"seals\":[]}", K_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        fake.answerData(c.data);
        EXPECT_EQ(subject.LoadSealsFromSealSvr("acc", 0), c.expected);
    }
    EXPECT_EQ(subject.userId(), "U10");
    fake.answerJson("{\"code\":\"0\",\"data\":[]}");
    // "data" as an array is refused. None of these later loads removed the four seals loaded
    // first.
    EXPECT_EQ(subject.LoadSealsFromSealSvr("acc", 0), K_FALSE);
    EXPECT_EQ(subject.seals().size(), 4u);
}

TEST_F(SealClient, CertificateAndUKeyAnswers)
{
    kTestSignatureMaker maker;
    Probe subject("acc");
    fake.answerData("{\"signCert\":\"" + maker.signerCert().toBase64().toStdString() + "\"}");
    EXPECT_EQ(subject.GetCertsFromSealSvr("acc"), K_OK);
    ASSERT_EQ(subject.certs().size(), 1u);
    const kCertRecord& record = *subject.certs()[0];
    EXPECT_EQ(record.signCert, maker.signerCert());
    EXPECT_EQ(record.signCertB64, maker.signerCert().toBase64().toStdString());
    EXPECT_FALSE(record.serialNumber.empty());
    EXPECT_EQ(record.algorithmName, "SM3WithSM2");
    EXPECT_FALSE(record.subjectDN.empty());
    // Nineteen characters, the length of a time written like 2024-01-01 00:00:00.
    EXPECT_EQ(record.notAfter.size(), 19u);
    EXPECT_TRUE(record.containerName.empty());
    EXPECT_EQ(record.keyType, 0);

    // A certificate that does not open is skipped; the answer was still good.
    for (const char* data : {"{\"signCert\":\"AAAA\"}", "{\"signCert\":\"!!\"}", "{}"}) {
        SCOPED_TRACE(data);
        fake.answerData(data);
        EXPECT_EQ(subject.GetCertsFromSealSvr("acc"), K_OK);
    }
    fake.answerJson(answerText("\"0\"", "success"));
    // An answer with no "data" gives K_FALSE. The single record from the first call remains.
    EXPECT_EQ(subject.GetCertsFromSealSvr("acc"), K_FALSE);
    EXPECT_EQ(subject.certs().size(), 1u);

    std::string id = "unchanged";
    fake.answerData("{\"ukeyId\":\"owner\"}");
    EXPECT_EQ(subject.SureUKeyIdFromSealSvr(id, "K1", "C1"), K_OK);
    EXPECT_EQ(id, "owner");
    id = "unchanged";
    // A missing or empty ukeyId gives K_FALSE and leaves id untouched.
    for (const char* data : {"{}", "{\"ukeyId\":\"\"}"}) {
        SCOPED_TRACE(data);
        fake.answerData(data);
        EXPECT_EQ(subject.SureUKeyIdFromSealSvr(id, "K1", "C1"), K_FALSE);
        EXPECT_EQ(id, "unchanged");
    }
}

TEST_F(SealClient, RemoteSigningInBothForms)
{
    kTestSignatureMaker maker;
    const kSm2TestSigner& account = maker.signer();
    // The fake signs "data" as the real server does.
    fake.answer([this, &account](const httplib::Request& request, httplib::Response& response) {
        std::string plain;
        neb::CJsonObject json;
        ASSERT_TRUE(kSealServerHandler::openBody(peers.key(), request.body, plain));
        ASSERT_TRUE(json.Parse(plain));
        const QByteArray data = QByteArray::fromBase64(QByteArray::fromStdString(json.ValueText("data")));
        const QByteArray signature = account.sign(data);
        response.set_content(fake.sealed("{\"code\":\"0\",\"data\":{\"signedValue\":\"" + signature.toBase64().toStdString()
                                         + "\"}}"),
                             "application/octet-stream");
    });
    Probe subject("acc");
    subject.addCert(maker.signerCert());
    std::unique_ptr<eSeal> sm2Seal(eSealGM::createSealByData(maker.makeSeal(4)));
    ASSERT_NE(sm2Seal, nullptr);

    // Before a password is given nothing is sent: the server could only call it wrong.
    const QByteArray toSign = "bytes of a version-4 signature";
    kSignResult* out = nullptr;
    // Without a password the call returns K_PASSWORD_NOT_GIVEN before any request, and out stays
    // null.
    EXPECT_EQ(subject.SignRawDataFromSealSvr(sm2Seal.get(), toSign.toBase64().toStdString(), "", out),
              K_PASSWORD_NOT_GIVEN);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(fake.requests().empty());
    subject.setPasswordText("pw");
    ASSERT_EQ(subject.SignRawDataFromSealSvr(sm2Seal.get(), toSign.toBase64().toStdString(), "", out), K_OK);
    std::unique_ptr<kSignResult> first(out);
    // Kind 1 is the bare signature over the given bytes, returned with the subject's certificate
    // in Base64.
    EXPECT_EQ(first->kind, 1);
    EXPECT_EQ(first->certificate, maker.signerCert().toBase64().toStdString());
    EXPECT_TRUE(kSm2TestSigner::verify(account.publicKey(), toSign,
                                       QByteArray::fromBase64(QByteArray::fromStdString(first->signature))));
    neb::CJsonObject sent;
    ASSERT_TRUE(sent.Parse(fake.lastPlainBody()));
    EXPECT_FALSE(sent.HasKey("signType"));

    // Without an SM2 seal the data is a digest: the server signs the signed attributes around it.
    const QByteArray digest(32, '\x42');
    struct Case
    {
        const char* hashOid;
        const char* signType;
    } cases[] = {{"1.2.840.113549.1.1.5", "03"}, {"1.2.840.113549.1.1.11", "05"}, {"1.2.156.10197.1.501", "05"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hashOid);
        out = nullptr;
        ASSERT_EQ(subject.SignRawDataFromSealSvr(nullptr, digest.toBase64().toStdString(), c.hashOid, out), K_OK);
        std::unique_ptr<kSignResult> second(out);
        ASSERT_TRUE(sent.Parse(fake.lastPlainBody()));
        EXPECT_EQ(sent.ValueText("signType"), c.signType);
        // The client must send the signed attributes built around the digest, not the digest
        // itself. The kind-2 result is then a signed-data structure with no content, holding this
        // digest, the certificate and a signature over those attributes.
        const QByteArray attributes = kDigtEnvelopeData::buildSignedAttributes(
            reinterpret_cast<const uint8_t*>(digest.constData()), digest.size());
        EXPECT_EQ(sent.ValueText("data"), attributes.toBase64().toStdString());
        EXPECT_EQ(second->kind, 2);
        kDigtEnvelopeData::SignedDataInfo info;
        ASSERT_TRUE(kDigtEnvelopeData::readSignedData(QByteArray::fromBase64(QByteArray::fromStdString(second->signature)),
                                                      &info));
        EXPECT_TRUE(info.content.isEmpty());
        EXPECT_EQ(info.messageDigest, digest);
        EXPECT_EQ(info.certificate, maker.signerCert());
        EXPECT_TRUE(kSm2TestSigner::verify(account.publicKey(), attributes, info.signature));
    }

    // A result record that is not empty on entry: 18, nothing sent.
    const size_t sentBefore = fake.requests().size();
    kSignResult existing;
    kSignResult* busy = &existing;
    // A result pointer that is not null on entry gives K_OUT_NOT_EMPTY. The pointer is left as it
    // was and nothing is sent.
    EXPECT_EQ(subject.SignRawDataFromSealSvr(sm2Seal.get(), "AAAA", "", busy), K_OUT_NOT_EMPTY);
    EXPECT_EQ(busy, &existing);
    // A digest that is not Base64 is not sent either.
    out = nullptr;
    // A digest that does not decode as Base64 returns 1, out stays null, and the request count is
    // unchanged.
    EXPECT_EQ(subject.SignRawDataFromSealSvr(nullptr, "not base64!", "", out), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(fake.requests().size(), sentBefore);

    // The wrapped form needs the subject's certificate.
    Probe bare("acc");
    bare.setPasswordText("pw");
    // With no seal and no certificate, the wrapped form cannot be built and returns K_NO_CERT.
    EXPECT_EQ(bare.SignRawDataFromSealSvr(nullptr, digest.toBase64().toStdString(), "", out), K_NO_CERT);
    EXPECT_EQ(out, nullptr);
    // Success without a signature is refused.
    for (const char* data : {"{}", "{\"signedValue\":\"\"}"}) {
        SCOPED_TRACE(data);
        fake.answerData(data);
        // A success code with a missing or empty signedValue gives K_FALSE, and out is left null.
        EXPECT_EQ(subject.SignRawDataFromSealSvr(sm2Seal.get(), "AAAA", "", out), K_FALSE);
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(SealClient, StampLogNamesTheSealAndStaysLocalOffline)
{
    kTestSignatureMaker maker;
    kTestSignatureMaker::SealParts parts;
    parts.esID = "ES-LOG-1";
    parts.name = "Logged Seal";
    // Loads one seal whose code matches the stamp log below, so the log can take that seal's name.
    fake.answerData("{\"userId\":\"U\",\"seals\":[{\"sealSort\":\"4\",\"sealCode\":\"ES-LOG-1\",\"sealData\":\""
                    + maker.makeSeal(parts).toBase64().toStdString() + "\"}]}");
    Probe subject("acc");
    ASSERT_EQ(subject.LoadSealsFromSealSvr("acc", 1), K_OK);
    fake.answerJson(answerText("\"0\"", "success"));
    EXPECT_EQ(subject.SaveStampLog("ES-LOG-1", "doc", "name", "pdf"), K_OK);
    neb::CJsonObject sent;
    ASSERT_TRUE(sent.Parse(fake.lastPlainBody()));
    // sealName is taken from the loaded seal that has the logged sealCode.
    EXPECT_EQ(sent.ValueText("sealName"), "Logged Seal");
    EXPECT_EQ(sent.ValueText("sealCode"), "ES-LOG-1");

    const size_t before = fake.requests().size();
    // Offline, the log is kept locally: the call returns K_OK and sends no request.
    kRuntime::setOfflineWork(true);
    EXPECT_EQ(subject.SaveStampLog("ES-LOG-1", "doc", "name", "pdf"), K_OK);
    EXPECT_EQ(fake.requests().size(), before);
}

TEST_F(SealClient, CertificateCheckAcceptsUnknownStatusOnlyWhenLenient)
{
    // Each case holds the server code, whether the check is lenient, and the expected result.
    // Lenient checks accept codes 12050, 12051 and 12053 besides "0", but not 12052. Strict checks
    // accept only "0". The out parameter receives the code either way, and the error text changes
    // only on a refusal.
    struct Case
    {
        const char* code;
        bool lenient;
        int expected;
    } cases[] = {
        {"0", false, K_OK},        {"12050", true, K_OK},  {"12051", true, K_OK},
        {"12053", true, K_OK},     {"12052", true, K_SERVER_ERROR}, {"12050", false, K_SERVER_ERROR},
        {"12051", false, K_SERVER_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + (c.lenient ? " lenient" : " strict"));
        fake.answerJson(answerText((std::string("\"") + c.code + "\"").c_str(), "status"));
        kModuleTexts::lastSealSvrError() = "before";
        std::string code;
        EXPECT_EQ(Client::VerifyCert("AAAA", "", c.lenient, &code), c.expected);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(errorText(), c.expected == K_OK ? std::string("before") : std::string(c.code) + "_status");
    }
    std::string code = "x";
    // A body that is not JSON clears the code to empty and returns K_FALSE.
    fake.answerJson("not json");
    EXPECT_EQ(Client::VerifySealData("AAAA", "", &code), K_FALSE);
    EXPECT_EQ(code, "");
    fake.answerJson(answerText("\"13012\"", "expired"));
    // The general seal check also passes the refusal code out alongside K_SERVER_ERROR.
    EXPECT_EQ(Client::VerifySealDataGeneral("G", "a", "b", &code), K_SERVER_ERROR);
    EXPECT_EQ(code, "13012");
}

} // namespace
