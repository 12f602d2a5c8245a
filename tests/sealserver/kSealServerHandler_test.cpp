// The seal server's request handling in-process: what hostile bodies get, and that the
// database stays whole.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CJsonObject.h"
#include "kRuntime.h"
#include "kSealServerAdmin.h"
#include "kSealServerHandler.h"
#include "kSealServerStore.h"
#include "kSealServerInProcess.h"
#include "kSm2TestSigner.h"

namespace {

const char kPassword[] = "pass";
constexpr int kCheapIterations = 1000;

const char* const kPaths[] = {
    "/client/platform/serverInfo", "/client/user/info", "/client/user/seals", "/client/user/cert",
    "/client/user/sealAuthority", "/client/user/sureUkeyId", "/client/user/updatePwd", "/client/user/verifyPwd",
    "/client/user/sign", "/client/user/saveStampLog", "/client/platform/verifyCert",
    "/client/platform/verifySealData", "/client/platform/verifySealDataGeneral",
};

// Every member any endpoint reads.
const char* const kMembers[] = {
    "userAccount", "appKey", "storeType", "softType", "password", "sealCode", "ukeySerialNumber", "signCert",
    "newPassword", "data", "signType", "sealName", "docId", "docName", "documentType", "date", "sealData",
    "validStartTime", "validEndTime",
};

class SealServerHandler : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.ready()); }

    QByteArray key() const { return server.key(); }

    // The answer's JSON, opened; fails the test when the reply is not a sealed 200.
    neb::CJsonObject call(const char* path, const std::string& json)
    {
        const kSealServerHandler::Reply reply = server.handler().handle(path, kSealServerHandler::sealBody(key(), json));
        neb::CJsonObject answer;
        std::string plain;
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_TRUE(kSealServerHandler::openBody(key(), reply.body, plain)) << path;
        EXPECT_TRUE(answer.Parse(plain)) << plain;
        return answer;
    }
    std::string code(const char* path, const std::string& json) { return call(path, json).ValueText("code"); }

    // Row counts and a password check: what "intact" means here.
    void expectIntact(std::int64_t stampLog = 0)
    {
        EXPECT_TRUE(store.integrityOk());
        EXPECT_EQ(store.count(kSealServerStore::Table::Accounts), 2);
        EXPECT_EQ(store.count(kSealServerStore::Table::Seals), 4);
        EXPECT_EQ(store.count(kSealServerStore::Table::Meta), 4);
        EXPECT_EQ(store.count(kSealServerStore::Table::UKeys), 0);
        EXPECT_EQ(store.count(kSealServerStore::Table::StampLog), stampLog);
        EXPECT_EQ(code("/client/user/verifyPwd", R"({"userAccount":"demo","appKey":"","password":"pass"})"), "0");
    }

    kSealServerInProcess server{{{"demo", kPassword}, {"other", kPassword}}, kCheapIterations};
    kSealServerStore& store = server.store();
};

TEST_F(SealServerHandler, TransportRefusalsArePlainAnswers)
{
    const std::string good = kSealServerHandler::sealBody(key(), R"({"userAccount":"demo"})");
    std::string flipped = good;
    flipped[30] ^= 0x40;
    struct Case
    {
        const char* name;
        const char* path;
        std::string body;
        int status;
        const char* code;
    } cases[] = {
        {"test, any body", "/test", "anything", 200, "0"},
        {"unknown path", "/client/user/nothing", good, 404, "10404"},
        {"path with a query part", "/client/user/info?x=1", good, 404, "10404"},
        {"empty body", "/client/user/info", "", 400, "10400"},
        {"48 bytes", "/client/user/info", good.substr(0, 48), 400, "10400"},
        {"one byte short", "/client/user/info", good.substr(0, good.size() - 1), 400, "10400"},
        {"one byte more", "/client/user/info", good + "x", 400, "10400"},
        {"one bit flipped", "/client/user/info", flipped, 400, "10400"},
        {"another key", "/client/user/info",
         kSealServerHandler::sealBody(QByteArray(16, '\x07'), R"({"userAccount":"demo"})"), 400, "10400"},
        {"plain JSON", "/client/user/info", R"({"userAccount":"demo"})", 400, "10400"},
        {"over the cap", "/client/user/info", std::string(kSealServerHandler::kMaxBodyBytes + 1, 'x'), 413, "10400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kSealServerHandler::Reply reply = server.handler().handle(c.path, c.body);
        EXPECT_EQ(reply.status, c.status);
        neb::CJsonObject answer;
        ASSERT_TRUE(answer.Parse(reply.body)) << reply.body;
        EXPECT_EQ(answer.ValueText("code"), c.code);
    }
    // Exactly at the cap the body is read (and refused only because it does not open).
    EXPECT_EQ(server.handler().handle("/client/user/info", std::string(kSealServerHandler::kMaxBodyBytes, 'x')).status, 400);
    // The smallest sealed body, an empty request, opens.
    EXPECT_EQ(code("/client/platform/serverInfo", ""), "0");
    expectIntact();
}

TEST_F(SealServerHandler, MalformedRequestsAreRefusedByName)
{
    struct Case
    {
        const char* path;
        std::string json;
        const char* code;
        const char* message;
    } cases[] = {
        {"/client/user/info", "not json", "10400", "the request is not a JSON object"},
        {"/client/user/info", "[1,2]", "10400", "the request is not a JSON object"},
        {"/client/user/info", "\"text\"", "10400", "the request is not a JSON object"},
        {"/client/user/info", "{}", "10400", "missing member userAccount"},
        {"/client/user/info", std::string(2000, '['), "10400", "the request is not a JSON object"},
        {"/client/user/seals", R"({"userAccount":"demo","appKey":"a","softType":"s"})", "10400", "missing member storeType"},
        {"/client/user/sign", R"({"userAccount":"demo","appKey":"","softType":"","password":"pass","data":"!!"})",
         "10400", "data is not Base64"},
        {"/client/user/sign", R"({"userAccount":"demo","appKey":"","softType":"","password":"pass","data":""})",
         "10400", "data is not Base64"},
        {"/client/user/sign",
         R"({"userAccount":"demo","appKey":"","softType":"","password":"pass","signType":"04","data":"AAAA"})",
         "10400", "unknown signType"},
        {"/client/user/updatePwd", R"({"userAccount":"demo","password":"pass","newPassword":""})", "10400",
         "unusable new password"},
        {"/client/user/verifyPwd",
         R"({"userAccount":"demo","appKey":"","password":")" + std::string(1025, 'p') + "\"}", "10401",
         "account or password is wrong"},
        {"/client/platform/verifyCert", R"({"signCert":"AAAA","validityRange":true,"date":"2024-13-01 00:00:00"})",
         "12014", "date is not yyyy-MM-dd hh:mm:ss"},
        {"/client/platform/verifyCert", R"({"signCert":"AAAA","validityRange":true,"date":""})", "12010",
         "signCert is not a certificate"},
        {"/client/platform/verifyCert", R"({"signCert":"AAAA","validityRange":true})", "10400", "missing member date"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 80));
        const neb::CJsonObject answer = call(c.path, c.json);
        EXPECT_EQ(answer.ValueText("code"), c.code);
        EXPECT_EQ(answer.ValueText("message"), c.message);
    }
    expectIntact();
}

// SQL metacharacters in every member of every endpoint: answered, stored only as data.
TEST_F(SealServerHandler, SqlInEveryFieldIsData)
{
    const std::string payloads[] = {
        "demo'; DROP TABLE accounts; --", "' OR '1'='1", "demo\" OR \"1\"=\"1", "1; DELETE FROM seals",
        "%' UNION SELECT verifier FROM accounts --", "\\'; --",
    };
    int stampLogs = 0;
    for (const char* path : kPaths) {
        for (const std::string& payload : payloads) {
            SCOPED_TRACE(std::string(path) + " " + payload);
            std::string json = "{";
            for (const char* member : kMembers)
                json += std::string(json.size() > 1 ? "," : "") + "\"" + member + "\":\"" + neb::CJsonObject::Escape(payload) + "\"";
            json += "}";
            const std::string result = code(path, json);
            const bool stampLog = std::string(path) == "/client/user/saveStampLog";
            // Only serverInfo answers success whatever it is sent; the stamp log refuses the
            // unknown account.
            EXPECT_EQ(result == "0", std::string(path) == "/client/platform/serverInfo") << result;
            stampLogs += stampLog && result == "0";
        }
    }
    // The stamp log keeps hostile text for a real account, verbatim.
    for (const std::string& payload : payloads) {
        std::string json = R"({"userAccount":"demo")";
        for (const char* member : {"sealCode", "sealName", "docId", "docName", "appKey", "documentType", "softType"})
            json += std::string(",\"") + member + "\":\"" + neb::CJsonObject::Escape(payload) + "\"";
        EXPECT_EQ(code("/client/user/saveStampLog", json + "}"), "0");
        ++stampLogs;
    }
    expectIntact(stampLogs);
}

TEST_F(SealServerHandler, RandomBodiesNeverCrash)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 300);
    for (int i = 0; i < 300; ++i) {
        std::string body(static_cast<size_t>(length(random)), '\0');
        for (char& c : body)
            c = static_cast<char>(byte(random));
        const char* path = kPaths[static_cast<size_t>(i) % (sizeof kPaths / sizeof kPaths[0])];
        // Half of them sealed, so that the JSON readers see the noise too.
        const kSealServerHandler::Reply reply =
            server.handler().handle(path, i % 2 ? kSealServerHandler::sealBody(key(), body) : body);
        EXPECT_TRUE(reply.status == 200 || reply.status == 400) << reply.status;
    }
    expectIntact();
}

TEST_F(SealServerHandler, PasswordChangeKeepsTheKeyAndTheCost)
{
    kSealServerStore::Account before;
    ASSERT_TRUE(store.account("demo", before));
    EXPECT_EQ(code("/client/user/updatePwd", R"({"userAccount":"demo","password":"pass","newPassword":"next"})"), "0");
    kSealServerStore::Account after;
    ASSERT_TRUE(store.account("demo", after));
    EXPECT_EQ(after.vault.iterations, kCheapIterations);
    EXPECT_NE(after.vault.salt, before.vault.salt);
    EXPECT_EQ(after.cert, before.cert);
    EXPECT_EQ(code("/client/user/verifyPwd", R"({"userAccount":"demo","appKey":"","password":"pass"})"), "10401");
    const neb::CJsonObject signed1 =
        call("/client/user/sign", R"({"userAccount":"demo","appKey":"","softType":"","password":"next","data":"AAAA"})");
    EXPECT_EQ(signed1.ValueText("code"), "0");
    // The other account is untouched.
    EXPECT_EQ(code("/client/user/verifyPwd", R"({"userAccount":"other","appKey":"","password":"pass"})"), "0");
}

TEST_F(SealServerHandler, WithoutAUsableTransportKeyEverySealedEndpointFails)
{
    kSealServerHandler keyless(store, QByteArray(15, 'k'), kRuntime::sm2UserId());
    EXPECT_EQ(keyless.handle("/client/user/info", kSealServerHandler::sealBody(key(), "{}")).status, 500);
    EXPECT_EQ(keyless.handle("/test", "").status, 200);
}

} // namespace
