// The seal server's request handling in-process: what hostile bodies get, and that the
// database stays whole.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QDateTime>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "CJsonObject.h"
#include "SealBuildInfo.h"
#include "eSealGMv2.h"
#include "eSealGMv4.h"
#include "kRuntime.h"
#include "kSealServerAdmin.h"
#include "kSealServerHandler.h"
#include "kSealServerStore.h"
#include "kSealServerInProcess.h"
#include "kSm2TestSigner.h"

namespace {

// The one password both seeded accounts get; the JSON literals below that send "pass" rely on it
// matching this value.
const char kPassword[] = "pass";
// Low iteration count handed to the in-process server, so every password hash in the fixture tests
// stays quick; PasswordChangeKeepsTheKeyAndTheCost checks that a password change keeps exactly
// this count.
constexpr int kCheapIterations = 1000;

// The thirteen sealed endpoints. SqlInEveryFieldIsData sends each of them every payload, and
// RandomBodiesNeverCrash walks them round robin with i % 13.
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

// The part of a new seal its maker signs, as the plug-in's BuildSeal has it signed here.
SealBuildInfo sealInfo(int version, const std::string& esID, const QList<QByteArray>& owners, const QByteArray& maker)
{
    // Fills every field the pre-seal data covers, then has the chosen seal class compute
    // preSealData into info; the caller signs that and later stores signedValue back into the same
    // struct.
    SealBuildInfo info;
    info.esID = esID;
    info.sealType = 0x7F;
    info.sealName = "built " + esID;
    info.certs = owners;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Version 2 dates use a two-digit year and version 4 dates a four-digit one, both with a
    // trailing Z; for example, version 2 yields twelve digits plus Z and version 4 fourteen digits
    // plus Z.
    const QString format = QLatin1String(version == 2 ? "yyMMddhhmmss" : "yyyyMMddhhmmss");
    info.createDate = now.toString(format).toStdString() + "Z";
    info.validStart = info.createDate;
    // The validity runs from now to thirty days on, so the seal is current for the whole test run.
    info.validEnd = now.addDays(30).toString(format).toStdString() + "Z";
    info.imageType = "png";
    info.imageData = "picture";
    info.imageWidth = 40;
    info.imageHeight = 40;
    info.signerCert = maker;
    info.signAlgID = "1.2.156.10197.1.501";
    // Any version other than 2 gets the version 4 class.
    std::unique_ptr<eSealGM> seal;
    if (version == 2)
        seal = std::make_unique<eSealGMv2>();
    else
        seal = std::make_unique<eSealGMv4>();
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value; a failure is recorded and the info is still returned.
    EXPECT_EQ(seal->BuildPreSealData(&info), 0);
    return info;
}

// Each test gets a fresh in-process server seeded with the accounts demo and other, and reads its
// database through store.
class SealServerHandler : public ::testing::Test
{
protected:
    // ASSERT here stops the test body from running against a server that did not come up.
    void SetUp() override { ASSERT_TRUE(server.ready()); }

    QByteArray key() const { return server.key(); }

    // The answer's JSON, opened; fails the test when the reply is not a sealed 200.
    neb::CJsonObject call(const char* path, const std::string& json)
    {
        // Seals the JSON with the server's transport key and passes it straight to the handler,
        // skipping any network.
        const kSealServerHandler::Reply reply = server.handler().handle(path, kSealServerHandler::sealBody(key(), json));
        neb::CJsonObject answer;
        std::string plain;
        // EXPECT, not ASSERT, so a failed call still returns an empty object; the caller's
        // comparison of code or message then fails as well, and that shows which case went wrong.
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_TRUE(kSealServerHandler::openBody(key(), reply.body, plain)) << path;
        EXPECT_TRUE(answer.Parse(plain)) << plain;
        return answer;
    }
    // Only the "code" member as text, for example "0" on success or "10401" for a refused login.
    std::string code(const char* path, const std::string& json) { return call(path, json).ValueText("code"); }

    // Row counts and a password check: what "intact" means here.
    void expectIntact(std::int64_t stampLog = 0)
    {
        // The expected counts are those of the fresh fixture: 2 accounts, 4 seals, 4 meta rows, no
        // bound UKeys, and only the stamp log rows the test itself added.
        EXPECT_TRUE(store.integrityOk());
        EXPECT_EQ(store.count(kSealServerStore::Table::Accounts), 2);
        EXPECT_EQ(store.count(kSealServerStore::Table::Seals), 4);
        EXPECT_EQ(store.count(kSealServerStore::Table::Meta), 4);
        EXPECT_EQ(store.count(kSealServerStore::Table::UKeys), 0);
        EXPECT_EQ(store.count(kSealServerStore::Table::StampLog), stampLog);
        // The last check proves demo's password is still "pass", so no request rewrote the
        // account.
        EXPECT_EQ(code("/client/user/verifyPwd", R"({"userAccount":"demo","appKey":"","password":"pass"})"), "0");
    }

    // Both accounts share kPassword and the cheap iteration count.
    kSealServerInProcess server{{{"demo", kPassword}, {"other", kPassword}}, kCheapIterations};
    // Bound from server during construction, which works only because server is declared above it.
    kSealServerStore& store = server.store();
};

TEST_F(SealServerHandler, TransportRefusalsArePlainAnswers)
{
    // A correctly sealed body that the cases below cut, extend or corrupt.
    const std::string good = kSealServerHandler::sealBody(key(), R"({"userAccount":"demo"})");
    std::string flipped = good;
    // Flipping one bit of a single byte inside the sealed body has to make it fail to open.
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
    // Transport refusals come back as plain JSON, not sealed, which is why the body is parsed
    // directly here rather than opened with the key.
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
    // None of these requests reached the store.
    expectIntact();
}

TEST_F(SealServerHandler, MalformedRequestsAreRefusedByName)
{
    // Each case reaches the handler through call, so even a refusal must come back as a sealed 200
    // carrying its code and message.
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
    // The trace shows at most 80 characters, which keeps the 2000-bracket case readable.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 80));
        const neb::CJsonObject answer = call(c.path, c.json);
        EXPECT_EQ(answer.ValueText("code"), c.code);
        EXPECT_EQ(answer.ValueText("message"), c.message);
    }
    // Refused requests left every table as it was.
    expectIntact();
}

// SQL metacharacters in every member of every endpoint: answered, stored only as data.
TEST_F(SealServerHandler, SqlInEveryFieldIsData)
{
    // Quote, comment, UNION and backslash forms; each is escaped into JSON, so it reaches the
    // handler as a member's text.
    const std::string payloads[] = {
        "demo'; DROP TABLE accounts; --", "' OR '1'='1", "demo\" OR \"1\"=\"1", "1; DELETE FROM seals",
        "%' UNION SELECT verifier FROM accounts --", "\\'; --",
    };
    // Counts the rows the stamp log is expected to hold when the test ends.
    int stampLogs = 0;
    for (const char* path : kPaths) {
        for (const std::string& payload : payloads) {
            SCOPED_TRACE(std::string(path) + " " + payload);
            // One object that carries the payload in all nineteen members; the first member gets
            // no leading comma because json is still just "{".
            std::string json = "{";
            for (const char* member : kMembers)
                json += std::string(json.size() > 1 ? "," : "") + "\"" + member + "\":\"" + neb::CJsonObject::Escape(payload) + "\"";
            json += "}";
            const std::string result = code(path, json);
            const bool stampLog = std::string(path) == "/client/user/saveStampLog";
            // Only serverInfo answers success whatever it is sent; the stamp log refuses the
            // unknown account.
            EXPECT_EQ(result == "0", std::string(path) == "/client/platform/serverInfo") << result;
            // Adds a row only when the stamp log accepted the request, so the final row check
            // holds whatever that endpoint answered.
            stampLogs += stampLog && result == "0";
        }
    }
    // The stamp log keeps hostile text for a real account and one of its seals, verbatim.
    for (const std::string& payload : payloads) {
        // The GM seal code the server created for the first account (demo), so the stamp log
        // accepts the request.
        std::string json = R"({"userAccount":"demo","sealCode":")" + server.created(0).gmSealCode + "\"";
        // The payload goes into six free-text members of the log entry.
        for (const char* member : {"sealName", "docId", "docName", "appKey", "documentType", "softType"})
            json += std::string(",\"") + member + "\":\"" + neb::CJsonObject::Escape(payload) + "\"";
        EXPECT_EQ(code("/client/user/saveStampLog", json + "}"), "0");
        ++stampLogs;
    }
    // Every payload from the second loop is one log row, plus any rows from the first loop; all
    // other tables are unchanged.
    expectIntact(stampLogs);
}

TEST_F(SealServerHandler, RandomBodiesNeverCrash)
{
    // Fixed seed 7, so the same 300 bodies are sent on every run.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    // Lengths 0 to 300 inclusive, so empty bodies occur as well.
    std::uniform_int_distribution<int> length(0, 300);
    for (int i = 0; i < 300; ++i) {
        std::string body(static_cast<size_t>(length(random)), '\0');
        for (char& c : body)
            c = static_cast<char>(byte(random));
        // Cycles through the thirteen paths in order.
        const char* path = kPaths[static_cast<size_t>(i) % (sizeof kPaths / sizeof kPaths[0])];
        // Half of them sealed, so that the JSON readers see the noise too.
        const kSealServerHandler::Reply reply =
            server.handler().handle(path, i % 2 ? kSealServerHandler::sealBody(key(), body) : body);
        // Any other status, such as 404, 413 or 500, would mean the noise reached something beyond
        // request parsing.
        EXPECT_TRUE(reply.status == 200 || reply.status == 400) << reply.status;
    }
    expectIntact();
}

TEST_F(SealServerHandler, PasswordChangeKeepsTheKeyAndTheCost)
{
    // Snapshot of the account before the change, for comparing salt, iterations and certificate.
    kSealServerStore::Account before;
    ASSERT_TRUE(store.account("demo", before));
    EXPECT_EQ(code("/client/user/updatePwd", R"({"userAccount":"demo","password":"pass","newPassword":"next"})"), "0");
    kSealServerStore::Account after;
    ASSERT_TRUE(store.account("demo", after));
    // A new salt with the same iteration count and certificate: the password is rehashed while the
    // account's certificate stays as it was.
    EXPECT_EQ(after.vault.iterations, kCheapIterations);
    EXPECT_NE(after.vault.salt, before.vault.salt);
    EXPECT_EQ(after.cert, before.cert);
    // The old password is now refused.
    EXPECT_EQ(code("/client/user/verifyPwd", R"({"userAccount":"demo","appKey":"","password":"pass"})"), "10401");
    // Signing works under the new password, so the account's signing material was carried over to
    // it.
    const neb::CJsonObject signed1 =
        call("/client/user/sign", R"({"userAccount":"demo","appKey":"","softType":"","password":"next","data":"AAAA"})");
    EXPECT_EQ(signed1.ValueText("code"), "0");
    // The other account is untouched.
    EXPECT_EQ(code("/client/user/verifyPwd", R"({"userAccount":"other","appKey":"","password":"pass"})"), "0");
}

// A seal the account builds is signed here: the server keeps it for the account, so that the
// account may sign with it. Only a seal that names the account's certificate as its owner and
// maker, under a code no seal has, signed in the seal form, is kept; the signature is answered
// either way.
TEST_F(SealServerHandler, SealsAnAccountBuildsAreKeptForIt)
{
    // Their certificates serve as the owners and makers of the built seals.
    kSealServerStore::Account demo, other;
    ASSERT_TRUE(store.account("demo", demo));
    ASSERT_TRUE(store.account("other", other));
    // The second account's GM seal code, reused by one row to test a code collision.
    const std::string othersSeal = server.created(1).gmSealCode;
    struct Row
    {
        const char* name;
        SealBuildInfo info;
        bool signedAttributesForm;
        // The expected stored sort, "4" or "2", or null when the seal must not be kept.
        const char* sort; // null: not kept
    } rows[] = {
        {"version 4", sealInfo(4, "BUILT-4", {demo.cert}, demo.cert), false, "4"},
        {"version 2", sealInfo(2, "BUILT-2", {demo.cert}, demo.cert), false, "2"},
        {"among other owners", sealInfo(4, "BUILT-4M", {other.cert, demo.cert}, demo.cert), false, "4"},
        {"owned by another account", sealInfo(4, "OTHERS-OWNER", {other.cert}, demo.cert), false, nullptr},
        {"version 2 naming another maker", sealInfo(2, "OTHERS-MAKER", {demo.cert}, other.cert), false, nullptr},
        {"signed in the signed-attributes form", sealInfo(4, "ATTRIBUTES", {demo.cert}, demo.cert), true, nullptr},
        {"under the code of another account's seal", sealInfo(4, othersSeal, {demo.cert}, demo.cert), false, nullptr},
        {"without an identifier", sealInfo(4, "", {demo.cert}, demo.cert), false, nullptr},
    };
    // Tracks the expected seal row count as rows are kept.
    std::int64_t seals = store.count(kSealServerStore::Table::Seals);
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The pre-seal data, in Base64, is what the account is asked to sign.
        const std::string data = row.info.preSealData.toBase64().toStdString();
        // Only the signed-attributes row adds signType "05"; the others leave signType out.
        const neb::CJsonObject signedAnswer = call(
            "/client/user/sign", std::string(R"({"userAccount":"demo","appKey":"","softType":"","password":"pass",)")
                                     + (row.signedAttributesForm ? R"("signType":"05",)" : "") + "\"data\":\"" + data
                                     + "\"}");
        // The signature is answered whether or not the seal is kept.
        ASSERT_EQ(signedAnswer.ValueText("code"), "0");
        neb::CJsonObject value;
        ASSERT_TRUE(signedAnswer.GetObject("data", value));
        // Storing the signature back in the info lets the client side assemble the finished seal
        // below.
        row.info.signedValue = QByteArray::fromBase64(QByteArray::fromStdString(value.ValueText("signedValue")));
        // sealAuthority tells whether demo may use the code esID: "0" when the seal was kept,
        // "10404" when it was not.
        const std::string authority = code("/client/user/sealAuthority", R"({"userAccount":"demo","password":"pass",)"
                                                                             "\"sealCode\":\"" + row.info.esID + "\"}");
        // A refused seal must leave the seal table untouched.
        if (!row.sort) {
            EXPECT_EQ(authority, "10404");
            EXPECT_EQ(store.count(kSealServerStore::Table::Seals), seals);
            continue;
        }
        EXPECT_EQ(authority, "0");
        // The pre-increment expects exactly one new row for each kept seal.
        EXPECT_EQ(store.count(kSealServerStore::Table::Seals), ++seals);
        kSealServerStore::Seal kept;
        ASSERT_TRUE(store.seal(row.info.esID, kept));
        EXPECT_EQ(kept.account, "demo");
        EXPECT_EQ(kept.sort, row.sort);
        EXPECT_EQ(kept.name, row.info.sealName);
        // The very seal the plug-in assembles from the answer.
        std::unique_ptr<eSealGM> client;
        if (std::string(row.sort) == "2")
            client = std::make_unique<eSealGMv2>();
        else
            client = std::make_unique<eSealGMv4>();
        ASSERT_EQ(client->BuildSealData(&row.info), 0);
        EXPECT_EQ(kept.data, client->getSealData());
        // The kept seal also shows up in demo's seal list under storeType 1.
        const std::string listed = call("/client/user/seals",
                                        R"({"userAccount":"demo","appKey":"","storeType":"1","softType":""})")
                                       .ToString();
        EXPECT_NE(listed.find(row.info.esID), std::string::npos);
    }
    // Signed again, a kept seal stays as it was; the other account's seal stays its own.
    EXPECT_EQ(call("/client/user/sign", R"({"userAccount":"demo","appKey":"","softType":"","password":"pass","data":")"
                                            + rows[0].info.preSealData.toBase64().toStdString() + "\"}")
                  .ValueText("code"),
              "0");
    // Signing the same pre-seal data again added no row.
    EXPECT_EQ(store.count(kSealServerStore::Table::Seals), seals);
    kSealServerStore::Seal others;
    // The row that used this code did not take the seal away from its owner.
    ASSERT_TRUE(store.seal(othersSeal, others));
    EXPECT_EQ(others.account, "other");
    EXPECT_TRUE(store.integrityOk());
}

// The answer's text, opened, for a request from source.
std::string answerText(kSealServerInProcess& server, const char* path, const std::string& json,
                       const std::string& source = std::string())
{
    // The source is passed to the handler, where the back-off and the log use it; it is empty by
    // default.
    const kSealServerHandler::Reply reply =
        server.handler().handle(path, kSealServerHandler::sealBody(server.key(), json), source);
    std::string plain;
    // The status is not checked here, so callers can compare refusals by their text.
    EXPECT_TRUE(kSealServerHandler::openBody(server.key(), reply.body, plain)) << path;
    return plain;
}

// Writes the status column straight into the SQLite file, outside the store; true only if exactly
// one account row changed.
bool setStatus(const std::string& db, const char* account, const char* status)
{
    sqlite3* handle = nullptr;
    sqlite3_stmt* update = nullptr;
    // The && chain stops at the first failing call; SQLITE_TRANSIENT makes SQLite copy both
    // strings before the call returns.
    const bool done = sqlite3_open(db.c_str(), &handle) == SQLITE_OK
                      && sqlite3_prepare_v2(handle, "UPDATE accounts SET status = ? WHERE account = ?", -1, &update,
                                            nullptr) == SQLITE_OK
                      && sqlite3_bind_text(update, 1, status, -1, SQLITE_TRANSIENT) == SQLITE_OK
                      && sqlite3_bind_text(update, 2, account, -1, SQLITE_TRANSIENT) == SQLITE_OK
                      && sqlite3_step(update) == SQLITE_DONE && sqlite3_changes(handle) == 1;
    // Both calls accept a null handle, so this cleanup runs however far the chain got.
    sqlite3_finalize(update);
    sqlite3_close(handle);
    return done;
}

// Nobody learns which accounts exist or are closed: an unknown account, a closed one (with its
// right password) and a wrong password get the very same answer, on every account endpoint.
TEST_F(SealServerHandler, UnknownClosedAndWrongAccountsAnswerAlike)
{
    // Sets other's status to "1", which this test treats as closed.
    ASSERT_TRUE(setStatus(server.path(), "other", "1"));
    // Compared as the whole text, so the message and the member order must match too.
    const std::string wrong = R"({"code":"10401","message":"account or password is wrong"})";
    // Builds a minimal well-formed request for each path; every path not listed earlier falls
    // through to updatePwd's shape.
    const auto body = [](const char* path, const std::string& account, const std::string& password) {
        const std::string p = path;
        const std::string who = R"("userAccount":")" + account + "\"";
        const std::string pw = R"("password":")" + password + "\"";
        if (p == "/client/user/info" || p == "/client/user/cert")
            return "{" + who + "}";
        if (p == "/client/user/seals")
            return "{" + who + R"(,"appKey":"","storeType":"1","softType":""})";
        if (p == "/client/user/saveStampLog")
            return "{" + who + R"(,"sealCode":"S","sealName":"N","docId":"D","docName":"D","appKey":"","documentType":"pdf","softType":""})";
        if (p == "/client/user/verifyPwd")
            return "{" + who + R"(,"appKey":"",)" + pw + "}";
        if (p == "/client/user/sign")
            return "{" + who + R"(,"appKey":"","softType":"","data":"AAAA",)" + pw + "}";
        if (p == "/client/user/sealAuthority")
            return "{" + who + R"(,"sealCode":"S",)" + pw + "}";
        return "{" + who + R"(,"newPassword":"n",)" + pw + "}";
    };
    const char* const withoutPassword[] = {"/client/user/info", "/client/user/cert", "/client/user/seals",
                                           "/client/user/saveStampLog"};
    const char* const withPassword[] = {"/client/user/verifyPwd", "/client/user/sign", "/client/user/sealAuthority",
                                        "/client/user/updatePwd"};
    for (const char* path : withoutPassword) {
        SCOPED_TRACE(path);
        EXPECT_EQ(answerText(server, path, body(path, "nobody", "")), wrong);
        EXPECT_EQ(answerText(server, path, body(path, "other", "")), wrong);
        // The open account gets a different answer, so the identical answers above are not simply
        // refusals of the request's shape.
        EXPECT_NE(answerText(server, path, body(path, "demo", "")), wrong) << "the open account is answered";
    }
    for (const char* path : withPassword) {
        SCOPED_TRACE(path);
        EXPECT_EQ(answerText(server, path, body(path, "nobody", kPassword)), wrong);
        EXPECT_EQ(answerText(server, path, body(path, "other", kPassword)), wrong);
        // A wrong password on an open account gives the same text as the unknown and closed cases.
        EXPECT_EQ(answerText(server, path, body(path, "demo", "not the password")), wrong);
    }
    // Reopening other lets it log in again, which confirms status alone was refusing it.
    ASSERT_TRUE(setStatus(server.path(), "other", "0"));
    EXPECT_EQ(code("/client/user/verifyPwd", R"({"userAccount":"other","appKey":"","password":"pass"})"), "0");
}

// A check for an unknown account costs the same hash as one for a known account (it cost 170
// times less before): compared as medians of several tries each, within a loose factor.
TEST(SealServerHandlerTiming, UnknownAccountsCostTheSameHashAsKnownOnes)
{
    // 20000 iterations, so the hash dominates the time of each request.
    kSealServerInProcess slow({{"demo", kPassword}}, 20000);
    ASSERT_TRUE(slow.ready());
    // The wall time of one verifyPwd request.
    const auto seconds = [&](const std::string& json) {
        const auto start = std::chrono::steady_clock::now();
        answerText(slow, "/client/user/verifyPwd", json);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> known, unknown;
    // Fewer tries than the back-off allows for one account.
    for (int i = 0; i < 7; ++i) {
        known.push_back(seconds(R"({"userAccount":"demo","appKey":"","password":"wrong"})"));
        // A new name each time, nobody0 to nobody6, so no state from one try carries over to the
        // next.
        unknown.push_back(seconds(R"({"userAccount":"nobody)" + std::to_string(i) + R"(","appKey":"","password":"wrong"})"));
    }
    // Sorts a copy and takes the middle of the seven, index 3, which damps single slow outliers.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // For example, 0.011 s unknown over 0.010 s known gives 1.1, which passes; anything outside
    // 0.5 to 2.0 fails.
    const double ratio = median(unknown) / median(known);
    std::printf("median seconds: known account %.4f, unknown %.4f (ratio %.2f)\n", median(known), median(unknown), ratio);
    EXPECT_GT(ratio, 0.5);
    EXPECT_LT(ratio, 2.0);
}

TEST_F(SealServerHandler, StampLogsOnlyForTheAccountsOwnSeals)
{
    struct Case
    {
        const char* name;
        const char* account;
        std::string sealCode;
        const char* code;
    } cases[] = {
        {"its GM seal", "demo", server.created(0).gmSealCode, "0"},
        {"its general seal", "demo", server.created(0).generalSealCode, "0"},
        {"another account's seal", "demo", server.created(1).gmSealCode, "10404"},
        {"a seal that does not exist", "demo", "ES-NOT-THERE", "10404"},
        {"an empty code", "demo", "", "10404"},
        {"an unknown account", "nobody", server.created(0).gmSealCode, "10401"},
    };
    int stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = R"({"userAccount":")" + std::string(c.account) + R"(","sealCode":")" + c.sealCode
                                 + R"(","sealName":"N","docId":"D","docName":"D","appKey":"","documentType":"pdf","softType":""})";
        EXPECT_EQ(code("/client/user/saveStampLog", json), c.code);
        stored += std::string(c.code) == "0";
        EXPECT_EQ(store.count(kSealServerStore::Table::StampLog), stored);
    }
}

// Ten wrong passwords in a row for an account, or from a source, make the next check wait
// (without being made); each failed check is one log line that names the account and the source
// and never the password.
TEST_F(SealServerHandler, TenWrongPasswordsBackOffAndAreLogged)
{
    // A fake clock one hour past the clock's epoch; moving now forward stands in for waiting.
    auto now = kLoginThrottle::Clock::time_point() + std::chrono::hours(1);
    kLoginThrottle::Policy policy;
    // Captures now by reference, so the policy sees every later change to it.
    policy.now = [&now] { return now; };
    server.handler().setThrottlePolicy(policy);
    std::vector<std::string> log;
    // Collects each log line instead of writing it out.
    server.handler().setLog([&log](const std::string& line) { log.push_back(line); });
    // Returns "code message" for one verifyPwd from the given source, or "not JSON" if the answer
    // does not parse.
    const auto verify = [&](const std::string& account, const std::string& password, const std::string& source) {
        neb::CJsonObject answer;
        if (!answer.Parse(answerText(server, "/client/user/verifyPwd",
                                     R"({"userAccount":")" + neb::CJsonObject::Escape(account)
                                         + R"(","appKey":"","password":")" + password + "\"}",
                                     source)))
            return std::string("not JSON");
        return answer.ValueText("code") + " " + answer.ValueText("message");
    };
    const std::string wrong = "10401 account or password is wrong";
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(verify("demo", "guess-" + std::to_string(i), "10.0.0." + std::to_string(i)), wrong);
    ASSERT_EQ(log.size(), 10u);
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(log[i]);
        // Line i names the account and the source of the i-th try, and never contains the guessed
        // password.
        EXPECT_NE(log[i].find("failed login: account \"demo\" from 10.0.0." + std::to_string(i)), std::string::npos);
        EXPECT_EQ(log[i].find("guess"), std::string::npos);
    }
    // The tenth failure also announces the back-off and its length.
    EXPECT_NE(log.back().find("10 in a row for the account"), std::string::npos) << log.back();
    EXPECT_NE(log.back().find("no check for 1 s"), std::string::npos) << log.back();
    // The right password waits too, from any source, and the refusal is not logged again.
    EXPECT_EQ(verify("demo", kPassword, "10.0.0.99"), "10401 too many failed logins: try again in 1 s");
    // sign is refused during the wait as well, so the back-off covers other password checks, not
    // just verifyPwd.
    EXPECT_EQ(code("/client/user/sign", R"({"userAccount":"demo","appKey":"","softType":"","password":"pass","data":"AAAA"})"),
              "10401");
    // Neither refusal during the wait added a line.
    EXPECT_EQ(log.size(), 10u);
    // One second on the fake clock ends the wait; the next right password succeeds.
    now += std::chrono::seconds(1);
    EXPECT_EQ(verify("demo", kPassword, "10.0.0.99"), "0 success");

    // One source guessing over many names waits as well; other sources do not.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(verify("guess" + std::to_string(i), kPassword, "10.9.9.9"), wrong);
    // Only the first 25 characters are compared, so the stated wait is left out of the check.
    EXPECT_EQ(verify("other", kPassword, "10.9.9.9").substr(0, 25), "10401 too many failed log");
    // A different source is not held back by the source's count.
    EXPECT_EQ(verify("other", kPassword, "10.9.9.8"), "0 success");
    // A name with a line break stays on its line.
    log.clear();
    // The account name carries a line break and quotes that imitate a second log line.
    EXPECT_EQ(verify("evil\nfailed login: account \"x\"", "pw", "10.0.0.50"), wrong);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].find('\n'), std::string::npos);
    // The line break and the quotes appear as \x0a and \x22 escapes in the log.
    EXPECT_NE(log[0].find("evil\\x0afailed login: account \\x22x\\x22"), std::string::npos) << log[0];
}

// One request's password hash does not hold the others: an account's information is answered
// while another request is in the middle of a slow hash.
TEST(SealServerHandlerConcurrency, PasswordHashingDoesNotHoldOtherRequests)
{
    // 500000 iterations make the hash long enough for the info request to overlap it.
    kSealServerInProcess slow({{"demo", kPassword}}, 500000);
    ASSERT_TRUE(slow.ready());
    // hashing is set when the checking thread asks the back-off clock; hashed is set once its
    // verifyPwd returns.
    std::atomic<bool> hashing{false}, hashed{false};
    std::thread::id checker;
    std::mutex ids;
    kLoginThrottle::Policy policy;
    // The back-off asks the time right before the check: the sign that the hash begins.
    policy.now = [&] {
        std::lock_guard<std::mutex> lock(ids);
        if (std::this_thread::get_id() == checker)
            hashing = true;
        return kLoginThrottle::Clock::now();
    };
    slow.handler().setThrottlePolicy(policy);
    std::string checked;
    std::thread check([&] {
        {
            std::lock_guard<std::mutex> lock(ids);
            checker = std::this_thread::get_id();
        }
        checked = answerText(slow, "/client/user/verifyPwd", R"({"userAccount":"demo","appKey":"","password":"pass"})");
        hashed = true;
    });
    // Spins until the check has reached the point right before its hash.
    while (!hashing)
        std::this_thread::yield();
    const std::string info = answerText(slow, "/client/user/info", R"({"userAccount":"demo"})");
    // Read right after info is answered: if hashed is still false, info was served while the hash
    // was running.
    const bool answeredDuringTheHash = !hashed;
    check.join();
    EXPECT_TRUE(answeredDuringTheHash);
    EXPECT_NE(info.find(R"("code":"0")"), std::string::npos) << info;
    EXPECT_NE(checked.find(R"("code":"0")"), std::string::npos) << checked;
}

TEST_F(SealServerHandler, WithoutAUsableTransportKeyEverySealedEndpointFails)
{
    // A 15-byte transport key, which this handler cannot use; sealed endpoints answer 500 while
    // /test, which reads no body, still answers 200.
    kSealServerHandler keyless(store, QByteArray(15, 'k'), kRuntime::sm2UserId());
    EXPECT_EQ(keyless.handle("/client/user/info", kSealServerHandler::sealBody(key(), "{}")).status, 500);
    EXPECT_EQ(keyless.handle("/test", "").status, 200);
}

} // namespace
