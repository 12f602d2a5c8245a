// Certificate and seal status checks and the validity reminders: configuration choices,
// strict and lenient answers, the server's contract, and the manager's answers.
#include <memory>
#include <string>

#include <QByteArray>
#include <QDateTime>
#include <gtest/gtest.h>

#include "eSealGM.h"
#include "kClock.h"
#include "kModuleTexts.h"
#include "kRuntime.h"
#include "kSealServerTestKit.h"
#include "kSettings.h"
#include "kSignTestKit.h"
#include "kSm2TestSigner.h"
#include "kCodes.h"
#include "kSubjectManager.h"
#include "kTestSignatureMaker.h"

using namespace sealclienttest;
using namespace signtest;

namespace {

const std::string kUnknownValidity = "12050_\xE8\xAF\x81\xE4\xB9\xA6\xE6\x9C\x89\xE6\x95\x88\xE6\x80\xA7"
                                     "\xE6\x9C\xAA\xE7\x9F\xA5";

std::string b64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

std::string retNum(int n) { return "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":" + std::to_string(n) + " }]}"; }

class SignStatus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kClock::setFixed(QDateTime());
        validCert = b64(signer.selfSignedCert(QStringLiteral("holder")));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        expiredCert = b64(signer.selfSignedCert(QStringLiteral("old"), now.addDays(-30), now.addDays(-1)));
    }
    void TearDown() override { kClock::setFixed(QDateTime()); }

    // The address a listing would have stored goes away with the configuration.
    void configure(kTestConfig::Settings settings, bool withServer = true)
    {
        kModuleTexts::serverAddress().clear();
        if (withServer)
            settings.push_back({"Server", server.base()});
        ASSERT_TRUE(peers.config.write(settings));
    }
    std::string errorText() const { return kModuleTexts::lastSealSvrError(); }

    PeerHost peers;
    FakeSealServer server{peers.key()};
    kSm2TestSigner signer;
    std::string validCert;
    std::string expiredCert;
};

TEST_F(SignStatus, VerifyCertOfflineSettingChoosesThePath)
{
    server.answerData("{}");
    struct Row
    {
        const char* value;
        bool offline;
    } rows[] = {{"1", true}, {"true", true}, {"TRUE", true}, {"True", true},
                {"yes", false}, {"0", false}, {"", false}, {"1 ", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        configure({{"VerifyCertOffline", row.value}});
        const std::size_t before = server.requests().size();
        // Strict: offline a good certificate is still "unknown", online the server's "0" holds.
        const int result = kSignSubjectObject::CheckCertStatus(validCert, "", false);
        EXPECT_EQ(result, row.offline ? K_SERVER_ERROR : K_OK);
        EXPECT_EQ(server.requests().size(), before + (row.offline ? 0 : 1));
        if (row.offline) {
            EXPECT_EQ(errorText(), kUnknownValidity);
        }
    }
}

TEST_F(SignStatus, OfflineCertificateStrictAndLenient)
{
    configure({{"VerifyCertOffline", "1"}});
    struct Row
    {
        const char* name;
        std::string cert;
        std::string date;
        int strict;
        int lenient;
    } rows[] = {
        {"valid now", validCert, "", K_SERVER_ERROR, K_OK},
        {"expired", expiredCert, "", K_CERT_EXPIRED, K_CERT_EXPIRED},
        {"not a certificate", "AAAA", "", K_CERT_UNREADABLE, K_CERT_UNREADABLE},
        {"not Base64", "***", "", K_CERT_UNREADABLE, K_CERT_UNREADABLE},
        {"bad date", validCert, "tomorrow", K_BAD_CHECK_TIME, K_BAD_CHECK_TIME},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kModuleTexts::lastSealSvrError().clear();
        EXPECT_EQ(kSignSubjectObject::CheckCertStatus(row.cert, row.date, false), row.strict);
        EXPECT_EQ(errorText(), row.strict == K_SERVER_ERROR ? kUnknownValidity : std::string());
        EXPECT_EQ(kSignSubjectObject::CheckCertStatus(row.cert, row.date, true), row.lenient);
        // The second form goes offline by its argument, whatever the setting, and is never strict.
        EXPECT_EQ(kSignSubjectObject::CheckCertStatusV2(row.cert, row.date, 1), row.lenient);
    }
}

TEST_F(SignStatus, OnlineCertificateCodesStrictAndLenient)
{
    configure({});
    struct Row
    {
        const char* name;
        std::string answer; // sealed JSON; empty: a body that is not JSON
        int strict;
        int lenient;
    } rows[] = {
        {"good", "{\"code\":\"0\",\"message\":\"ok\"}", K_OK, K_OK},
        {"unknown 12050", "{\"code\":\"12050\",\"message\":\"unknown\"}", K_SERVER_ERROR, K_OK},
        {"unknown 12051", "{\"code\":\"12051\",\"message\":\"unknown\"}", K_SERVER_ERROR, K_OK},
        {"unknown 12053", "{\"code\":\"12053\",\"message\":\"unknown\"}", K_SERVER_ERROR, K_OK},
        {"revoked 12052", "{\"code\":\"12052\",\"message\":\"revoked\"}", K_SERVER_ERROR, K_SERVER_ERROR},
        {"numeric code", "{\"code\":12051,\"message\":\"unknown\"}", K_SERVER_ERROR, K_OK},
        {"not JSON", "", K_FALSE, K_FALSE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.answer.empty())
            server.answer([&](const httplib::Request&, httplib::Response& r) {
                r.status = 200;
                r.set_content(server.sealed("not json"), "application/json");
            });
        else
            server.answerJson(row.answer);
        EXPECT_EQ(kSignSubjectObject::CheckCertStatus(validCert, "2031-03-02 04:05:06", false), row.strict);
        EXPECT_EQ(kSignSubjectObject::CheckCertStatus(validCert, "2031-03-02 04:05:06", true), row.lenient);
        EXPECT_EQ(kSignSubjectObject::CheckCertStatusV2(validCert, "2031-03-02 04:05:06", 0), row.strict);
    }
    server.answerJson("{\"code\":\"12052\",\"message\":\"revoked\"}");
    EXPECT_EQ(kSignSubjectObject::CheckCertStatus(validCert, "", true), K_SERVER_ERROR);
    EXPECT_EQ(errorText(), "12052_revoked");
    EXPECT_EQ(server.lastPlainBody(), "{\"signCert\":\"" + validCert + "\",\"validityRange\":true,\"date\":\"\"}");
    EXPECT_EQ(server.requests().back().path, "/client/platform/verifyCert");
}

TEST_F(SignStatus, OnlineCheckWithoutServerAddressOrServer)
{
    configure({}, false);
    kModuleTexts::serverAddress() = server.base();
    EXPECT_EQ(kSignSubjectObject::CheckCertStatus(validCert, "", true), K_NO_NET_PLUGIN);
    EXPECT_EQ(kSignSubjectObject::CheckCertStatusV2(validCert, "", 0), K_NO_NET_PLUGIN);
    EXPECT_TRUE(server.requests().empty());
    // A dead server: the request code, never success.
    configure({{"Server", "http://127.0.0.1:1"}}, false);
    const int dead = kSignSubjectObject::CheckCertStatus(validCert, "", true);
    EXPECT_NE(dead, K_OK);
    EXPECT_NE(dead, K_SERVER_ERROR);
}

TEST_F(SignStatus, SealDataOfflineOnlineAndUnreadable)
{
    configure({});
    kTestSignatureMaker maker;
    const std::string v4 = b64(maker.makeSeal(4));
    const std::string v2 = b64(maker.makeSeal(2));
    struct Row
    {
        const char* name;
        std::string data;
        int offline;
    } rows[] = {
        {"version 4", v4, ESEAL_VERIFY_OK},
        {"version 2", v2, ESEAL_VERIFY_OK},
        {"not Base64", "@@@@", ESEAL_ERR_FORMAT},
        {"empty", "", ESEAL_ERR_FORMAT},
        {"neither DER nor JSON", b64("plain words"), ESEAL_ERR_FORMAT},
        {"truncated DER", b64(maker.makeSeal(4).left(40)), ESEAL_ERR_FORMAT},
    };
    server.answerData("{}");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(kSignSubjectObject::CheckSealStatusV2(row.data, "", 1), row.offline);
        const std::size_t before = server.requests().size();
        const int online = kSignSubjectObject::CheckSealStatusV2(row.data, "2031-03-02 04:05:06", 0);
        if (row.offline == ESEAL_ERR_FORMAT) {
            EXPECT_EQ(online, ESEAL_ERR_FORMAT);
            EXPECT_EQ(server.requests().size(), before);
        } else {
            EXPECT_EQ(online, K_OK);
            ASSERT_EQ(server.requests().size(), before + 1);
            EXPECT_EQ(server.requests().back().path, "/client/platform/verifySealData");
            EXPECT_EQ(server.lastPlainBody(), "{\"sealData\":\"" + row.data + "\",\"date\":\"2031-03-02 04:05:06\"}");
        }
    }
}

TEST_F(SignStatus, GeneralSealDataGoesToTheGeneralEndpoint)
{
    configure({});
    std::unique_ptr<eSeal> general = generalSeal("GS-7", QDateTime::currentDateTime().addDays(5));
    ASSERT_TRUE(general);
    const std::string json = general->getSealDataB64();
    server.answerJson("{\"code\":\"13015\",\"message\":\"validity differs\"}");
    // The general seal's own JSON text, in Base64, is what a caller hands in.
    const QByteArray text = QByteArray::fromBase64(QByteArray::fromStdString(json));
    const int result = kSignSubjectObject::CheckSealStatusV2(json, "", 0);
    ASSERT_TRUE(text.startsWith('{'));
    EXPECT_EQ(result, K_SERVER_ERROR);
    EXPECT_EQ(errorText(), "13015_validity differs");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().back().path, "/client/platform/verifySealDataGeneral");
    const QString fmt = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    EXPECT_EQ(server.lastPlainBody(), "{\"sealCode\":\"GS-7\",\"validStartTime\":\""
                                          + general->getValidStart().toString(fmt).toStdString()
                                          + "\",\"validEndTime\":\""
                                          + general->getValidEnd().toString(fmt).toStdString() + "\"}");
}

TEST_F(SignStatus, SubjectSealStatusSteps)
{
    kTestSignatureMaker maker;
    SignProbe subject("demo", -1, 2, 2);
    std::unique_ptr<eSeal> sm2(eSealGM::createSealByData(maker.makeSeal(4)));
    ASSERT_TRUE(sm2);
    const std::string sm2Id = sm2->getEsID();
    subject.addSeal(std::move(sm2));
    subject.addSeal(generalSeal("GS-2", QDateTime::currentDateTime().addDays(5)));
    server.answerData("{}");

    // No seal with the identifier.
    configure({{"VerifyCertOffline", "1"}});
    EXPECT_EQ(subject.CheckSealStatus("missing", ""), K_SEAL_NOT_FOUND);
    EXPECT_EQ(peers.host.lastError, K_SEAL_NOT_FOUND);
    // The seal's certificate is not the subject's: nothing vouches for it. The account's
    // certificates were asked for at the configured server, though no listing named it.
    EXPECT_EQ(subject.CheckSealStatus(sm2Id, ""), K_NO_CERT);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().back().path, "/client/user/cert");
    subject.addCert(maker.signerCert(), 2);
    // Offline work: the seal's own check after the lenient certificate check.
    kRuntime::setOfflineWork(true);
    EXPECT_EQ(subject.CheckSealStatus(sm2Id, ""), ESEAL_VERIFY_OK);
    EXPECT_EQ(server.requests().size(), 1u);
    // Online: the server is asked about the seal.
    kRuntime::setOfflineWork(false);
    EXPECT_EQ(subject.CheckSealStatus(sm2Id, ""), K_OK);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests().back().path, "/client/platform/verifySealData");

    // A general seal skips both steps when both settings read "0".
    configure({{"VerifyCertOffline", "1"}, {"CheckSealCert", "0"}, {"CheckSealStatus", "0"}});
    EXPECT_EQ(subject.CheckSealStatus("GS-2", ""), K_OK);
    EXPECT_EQ(server.requests().size(), 2u);
    // With the certificate step on, a general seal has no certificate of the subject.
    configure({{"VerifyCertOffline", "1"}, {"CheckSealCert", "1"}, {"CheckSealStatus", "0"}});
    EXPECT_EQ(subject.CheckSealStatus("GS-2", ""), K_NO_CERT);
    // Certificate step skipped, status step online.
    configure({{"VerifyCertOffline", "1"}, {"CheckSealCert", "0"}, {"CheckSealStatus", "1"}});
    server.answerJson("{\"code\":\"13014\",\"message\":\"unknown seal\"}");
    EXPECT_EQ(subject.CheckSealStatus("GS-2", ""), K_SERVER_ERROR);
    EXPECT_EQ(server.requests().back().path, "/client/platform/verifySealDataGeneral");
    // The certificate step fails first: lenient mode still refuses an expired certificate.
    SignProbe expired("old", -1, 2, 2);
    expired.addCert(QByteArray::fromBase64(QByteArray::fromStdString(expiredCert)), 2);
    kTestSignatureMaker::SealParts parts;
    parts.certs = {QByteArray::fromBase64(QByteArray::fromStdString(expiredCert))};
    std::unique_ptr<eSeal> oldSeal(eSealGM::createSealByData(maker.makeSeal(parts)));
    ASSERT_TRUE(oldSeal);
    const std::string oldId = oldSeal->getEsID();
    expired.addSeal(std::move(oldSeal));
    EXPECT_EQ(expired.CheckSealStatus(oldId, ""), K_CERT_EXPIRED);
    EXPECT_TRUE(peers.logged(QStringLiteral(" end CheckCertStatus failed")));
}

TEST_F(SignStatus, RemindersFollowTheSettings)
{
    kClock::setFixed(fixedTime());
    const std::string today = kClock::nowLocal().date().toString(QStringLiteral("yyyyMMdd")).toStdString();
    struct Row
    {
        const char* name;
        const char* flag; // null: no TodayNotTips element
        const char* day;
        const char* remaindays;
        int remain;
        int expected;
    } rows[] = {
        {"absent, unknown days", nullptr, nullptr, nullptr, -1, 0},
        {"absent, days left", nullptr, nullptr, nullptr, 5, 1},
        {"absent, none left", nullptr, nullptr, nullptr, 0, 0},
        {"0, above threshold", "0", nullptr, "30", 31, 1},
        {"0, at threshold", "0", nullptr, "30", 30, 0},
        {"0, below threshold", "0", nullptr, "30", 10, 0},
        {"1 today", "1", today.c_str(), "30", 10, 1},
        {"1 another day, below", "1", "20310301", "30", 10, 0},
        {"1 another day, at", "1", "20310301", "30", 30, 1},
        {"1 no day, below", "1", nullptr, "30", 29, 0},
        {"2, above", "2", nullptr, "30", 40, 1},
        {"2, below", "2", nullptr, "30", 10, 2},
        {"not a number", "x", nullptr, "30", 10, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kTestConfig::Settings settings;
        if (row.flag)
            settings.push_back({"TodayNotTips", row.flag});
        ASSERT_TRUE(peers.config.write(settings));
        if (row.flag && row.day) {
            ASSERT_EQ(kSettings::storeAttribute("TodayNotTips", "day", row.day), 0);
        }
        if (row.flag && row.remaindays) {
            ASSERT_EQ(kSettings::storeAttribute("TodayNotTips", "remaindays", row.remaindays), 0);
        }
        EXPECT_EQ(kSignSubjectObject::IsTips(row.remain), row.expected);
    }
}

TEST_F(SignStatus, TodayNotTipsIsWrittenWithTheDay)
{
    kClock::setFixed(fixedTime());
    ASSERT_TRUE(peers.config.write({}));
    EXPECT_EQ(kSignSubjectObject::SetTodayNotTips(1), 0);
    EXPECT_EQ(kSettings::current().stored("TodayNotTips"), "1");
    EXPECT_EQ(kSettings::current().attribute("TodayNotTips", "day"),
              kClock::nowLocal().date().toString(QStringLiteral("yyyyMMdd")).toStdString());
    // Today's reminder is off even below the threshold.
    EXPECT_EQ(kSignSubjectObject::IsTips(0), 1);
    EXPECT_EQ(kSignSubjectObject::SetTodayNotTips(0), 0);
    EXPECT_EQ(kSettings::current().stored("TodayNotTips"), "0");
    // No configuration file: a clear failure code, recorded for the Host.
    kTestConfig empty;
    const int missing = kSignSubjectObject::SetTodayNotTips(1);
    EXPECT_NE(missing, 0);
    EXPECT_EQ(peers.host.lastError, missing);
}

TEST_F(SignStatus, ManagerAnswersEveryResultAsRet)
{
    kSubjectManager manager;
    configure({{"VerifyCertOffline", "1"}});
    std::string cert = validCert;
    char date[] = "";
    EXPECT_EQ(std::string(manager.CheckCertStatus(nullptr, cert.data(), date)), retNum(K_SERVER_ERROR));
    EXPECT_EQ(std::string(manager.CheckCertStatusV2(cert.data(), date, 1)), retNum(K_OK));
    EXPECT_EQ(std::string(manager.CheckCertStatusV2(nullptr, nullptr, 1)), retNum(K_CERT_UNREADABLE));
    char garbage[] = "garbage";
    EXPECT_EQ(std::string(manager.CheckSealStatusV2(garbage, date, 1)), retNum(ESEAL_ERR_FORMAT));
    EXPECT_EQ(std::string(manager.CheckSealStatusV2(nullptr, nullptr, 0)), retNum(ESEAL_ERR_FORMAT));
    char unknown[] = "nobody";
    const std::string noSubject = "{\"code\":1024,\"msg\":\"find subject failed.\"}";
    EXPECT_EQ(std::string(manager.CheckSealStatus(unknown, garbage, date)), noSubject);
    EXPECT_EQ(std::string(manager.CancelSign(unknown, garbage, garbage, garbage)), noSubject);
    EXPECT_EQ(std::string(manager.GetTimeStamp(unknown)), noSubject);
    EXPECT_EQ(std::string(manager.SignData(unknown, garbage, garbage, garbage, 3, garbage, garbage)), noSubject);
    EXPECT_EQ(std::string(manager.BuildSeal(unknown, garbage, 4, garbage, garbage, 1, 1, garbage, 1)), noSubject);
    EXPECT_EQ(std::string(manager.VerifySignData(nullptr, 0, nullptr, nullptr, nullptr)),
              "{\"code\":1,\"msg\":\"unsupport.\"}");
}

} // namespace
