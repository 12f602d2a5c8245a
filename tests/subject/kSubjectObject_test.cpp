// Subject base: the offline certificate check, seal look-ups and the offline-work flag.
#include "kSubjectObject.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "eSealGeneral.h"
#include "kCertificate.h"
#include "kClock.h"
#include "kConfigFile.h"
#include "kCodes.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"

namespace {

// The base leaves these to the signing subject; the tests only reach the base's own operations.
class BareSubject : public kSubjectObject
{
public:
    BareSubject() : kSubjectObject(-1, 2, 2) {}
    int LoadSubject(const std::string&) override { return 0; }
    int LoadSubjectV2(const std::string&) override { return 0; }
    int UnloadSubject() override { return 0; }
    bool IsHardUKey() override { return false; }
    int GetCertList(int, std::vector<kCertRecord*>&) override { return 0; }
    int GetSealList(std::vector<eSeal*>&, int) override { return 0; }
    int GetSeal(const std::string&, eSeal*&) override { return 0; }
    int SignData(const std::string&, const std::string&, const std::string&, int, const std::string&,
                 const std::string&, kSignResult*&) override { return 0; }
    int CancelSign(const std::string&, const std::string&, const std::string&) override { return 0; }
    int GetTimeStamp(std::string&) override { return 0; }
    int VerifyPin(const std::string&) override { return 0; }
    int UpdatePin(const std::string&, const std::string&) override { return 0; }
    int SaveStampLog(const std::string&, const std::string&, const std::string&, const std::string&) override { return 0; }
    int BuildSeal(const std::string&, int, const std::string&, const std::string&, int, int,
                  const std::string&, int) override { return 0; }
    void setNames(const std::string& id, const std::string& name) { m_strSubjectId = id; m_strName = name; }
    void addSeal(std::unique_ptr<eSeal> seal) { m_seals.push_back(std::move(seal)); }
};

class SubjectObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.add(&utility);
        host.install();
        QFile f(QStringLiteral(KSEAL_SOURCE_DIR "/tests/fixtures/certs/sm2_ee.der"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        der = f.readAll();
        certB64 = der.toBase64().toStdString();
        ASSERT_TRUE(cert.open(der));
    }
    static std::string text(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString(); }

    kUtilityPlugin utility;
    kTestHost host;
    QByteArray der;
    std::string certB64;
    kCertificate cert;
};

TEST_F(SubjectObjectTest, OfflineCertCheckBoundaries)
{
    struct Case { const char* name; std::string b64; std::string date; int result; };
    const Case cases[] = {
        {"inside", certB64, text(cert.notBefore().addSecs(1)), K_OK},
        {"last second", certB64, text(cert.notAfter().addSecs(-1)), K_OK},
        {"exactly notBefore", certB64, text(cert.notBefore()), K_CERT_EXPIRED},
        {"exactly notAfter", certB64, text(cert.notAfter()), K_CERT_EXPIRED},
        {"after", certB64, text(cert.notAfter().addDays(1)), K_CERT_EXPIRED},
        {"now", certB64, "", K_OK},
        {"not a date", certB64, "2026/01/01", K_BAD_CHECK_TIME},
        {"not base64", "@@@", "", K_CERT_UNREADABLE},
        {"not a certificate", "AAAA", "", K_CERT_UNREADABLE},
        {"empty", "", "", K_CERT_UNREADABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.lastError = -1;
        EXPECT_EQ(kSubjectObject::CheckCertStatus(c.b64, c.date), c.result);
        EXPECT_EQ(host.lastError, c.result);
    }
}

// Only this check's own lines; the certificate reader writes lines of its own.
QStringList checkMessages(const QStringList& log)
{
    QStringList messages;
    for (const QString& line : log)
        if (line.contains(QStringLiteral(":kSubjectObject::CheckCertStatus:")))
            messages << line.mid(line.indexOf(QLatin1Char(']')) + 1);
    return messages;
}

TEST_F(SubjectObjectTest, OfflineCertCheckTraceLines)
{
    host.log.clear();
    kSubjectObject::CheckCertStatus(certB64, "");
    EXPECT_EQ(checkMessages(host.log).join(QLatin1Char('|')).toStdString(), " start| -1| -2| -3| -4| end");

    host.log.clear();
    kSubjectObject::CheckCertStatus(certB64, "bad");
    EXPECT_EQ(checkMessages(host.log).join(QLatin1Char('|')).toStdString(), " start| -1");
}

TEST_F(SubjectObjectTest, UnknownSealIs768)
{
    BareSubject subject;
    host.lastError = 0;
    EXPECT_EQ(subject.CheckSealStatus("nope", ""), K_SEAL_NOT_FOUND);
    EXPECT_EQ(host.lastError, K_SEAL_NOT_FOUND);
    std::string out;
    EXPECT_EQ(subject.GetSealValidateRemainDays("nope", out), K_SEAL_NOT_FOUND);
    EXPECT_EQ(out, "{}");
}

TEST_F(SubjectObjectTest, DisplayNameFallsBackToIdentifier)
{
    BareSubject subject;
    subject.setNames("id-1", "");
    EXPECT_EQ(subject.displayName(), "id-1");
    subject.setNames("id-1", "Alice");
    EXPECT_EQ(subject.displayName(), "Alice");
    EXPECT_FALSE(subject.IsHardUKey());
    EXPECT_EQ(subject.keyHandle(), -1);
}

std::unique_ptr<eSeal> generalSeal(const std::string& esID, const QDateTime& validEnd,
                                   const QDateTime& now = QDateTime::currentDateTime())
{
    const QString fmt = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    const std::string json = "{\"sealCode\":\"" + esID + "\",\"sealName\":\"n\",\"sealType\":\"1\","
        "\"width\":\"1\",\"height\":\"1\",\"sealFormat\":\"png\",\"sealData\":\"AA==\","
        "\"createDate\":\"" + now.addDays(-9).toString(fmt).toStdString() + "\","
        "\"validStart\":\"" + now.addDays(-9).toString(fmt).toStdString() + "\","
        "\"validEnd\":\"" + validEnd.toString(fmt).toStdString() + "\",\"sealDesc\":\"\",\"cert\":\"\"}";
    auto seal = std::make_unique<eSealGeneral>();
    EXPECT_TRUE(seal->loadJson(json)) << json;
    return seal;
}

TEST_F(SubjectObjectTest, RemainingDaysAndSealStatus)
{
    // Noon of a fixed day, whenever the test runs: seals that end earlier and later the same day.
    const QDateTime now(QDate(2031, 5, 14), QTime(12, 0, 0));
    struct FixedClock
    {
        explicit FixedClock(const QDateTime& at) { kClock::setFixed(at.toUTC()); }
        ~FixedClock() { kClock::setFixed(QDateTime()); }
    } fixed(now);
    const QDateTime laterToday(now.date(), QTime(23, 59, 59));
    const QDateTime earlierToday(now.date(), QTime(0, 0, 0));

    BareSubject subject;
    subject.addSeal(generalSeal("later", laterToday, now));
    subject.addSeal(generalSeal("earlier", earlierToday, now));
    subject.addSeal(generalSeal("month", now.addDays(30), now));
    struct Case { const char* esID; const char* out; int result; };
    const Case cases[] = {
        {"later", "{\"ret\":0}", 0},
        {"earlier", "{\"ret\":-1}", 0},
        {"month", "{\"ret\":30}", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.esID);
        std::string out;
        EXPECT_EQ(subject.GetSealValidateRemainDays(c.esID, out), c.result);
        EXPECT_EQ(out, c.out);
    }
    EXPECT_EQ(subject.CheckSealStatus("later", ""), 0);
    EXPECT_EQ(subject.CheckSealStatus("earlier", ""), 773);

    // With CheckSealStatus "0" configured, seals other than SM2 ones get no answer.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    const QString path = kConfigFile::defaultPath();
    ASSERT_TRUE(QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/')))));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<Quire><Global><CheckSealStatus>0</CheckSealStatus></Global></Quire>");
    f.close();
    std::string out;
    EXPECT_EQ(subject.GetSealValidateRemainDays("month", out), K_SEAL_NOT_FOUND);
    EXPECT_EQ(out, "{}");
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(OfflineWorkTest, FlagIsProcessWide)
{
    kSubjectObject::setOfflineWork(true);
    EXPECT_TRUE(kSubjectObject::offlineWork());
    kSubjectObject::setOfflineWork(false);
    EXPECT_FALSE(kSubjectObject::offlineWork());
}

} // namespace
