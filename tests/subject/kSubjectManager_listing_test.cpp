// The facade's listing and subject operations against software tokens and a real ksealserver:
// the registry, the configuration failures, the fixed answers and their JSON escaping.
#include "kSubjectManager.h"

#include <functional>
#include <string>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "kCodes.h"
#include "kConfigFile.h"
#include "kModuleTexts.h"
#include "kRuntime.h"
#include "kSealServerProcess.h"
#include "kSettings.h"
#include "kSubjectObject.h"
#include "kSubjectTestKit.h"
#include "kTestSignatureMaker.h"

using namespace subjecttest;

namespace {

const char kAccount[] = "demo";
const char kPassword[] = "demo-pass";
// An account whose name holds characters JSON must escape.
const std::string kOddAccount = "o\"brien\\";
const char kNoSubject[] = "{\"code\":1024,\"msg\":\"find subject failed.\"}";
const char kNoLoad[] = "{\"code\": 1024,\"msg\": \"load subject failed\"}";

char* w(std::string& s) { return s.data(); }

// The answer as a JSON object; fails the test when it does not parse.
QJsonObject json(const char* answer)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(answer), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << answer;
    return doc.object();
}

class Listing : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = new kSealServerProcess;
        ASSERT_EQ(server->init(kAccount, kPassword).status, 0);
        ASSERT_EQ(server->init(QString::fromStdString(kOddAccount), "odd-pass").status, 0);
        ASSERT_TRUE(server->start()) << server->firstLine().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(peers.env.valid());
        peers.env.set("Server", server->base().toStdString());
        peers.env.set("UserAccount", kAccount);
    }
    void sources(const char* cert, const char* seal, const char* ow)
    {
        peers.env.set("SourceCert", cert);
        peers.env.set("SourceSeal", seal);
        peers.env.set("ow", ow);
    }
    // A token with one SM2 container whose signing certificate the server binds to account.
    void boundToken(const std::string& serial, const std::string& account)
    {
        ASSERT_EQ(makeToken(serial), SAR_OK);
        ASSERT_EQ(addContainer(serial, "s", true), SAR_OK);
        kUKeyPlugin probe(&peers.host, &kUKeyPlugin::configuredOptions);
        const int key = probe.OpenKey(0);
        const long c = probe.OpenContainer(key, "s");
        const QByteArray cert = probe.ExportCertificate(key, c, 1);
        probe.CloseKey(key);
        ASSERT_EQ(server->bind(QString::fromStdString(account), QString::fromStdString(serial), cert).status, 0);
    }

    static kSealServerProcess* server;
    PeerEnv peers;
    kSubjectManager manager;
};

kSealServerProcess* Listing::server = nullptr;

TEST_F(Listing, ConfigurationThatDoesNotReadAnswersReadConfigFailed)
{
    struct Case
    {
        const char* name;
        const char* content; // null: no file at all
        int code;
    };
    const Case cases[] = {
        {"missing file", nullptr, kConfigFile::StatusOpenFailed},
        {"broken XML", "<Quire><Global><SourceCert>1</Sour", kConfigFile::StatusBadXml},
        {"missing section", "<?xml version=\"1.0\"?>\n<Quire><Other/></Quire>\n", kConfigFile::StatusMissing},
        {"missing key", "<?xml version=\"1.0\"?>\n<Quire><Global><SourceCert>1</SourceCert></Global></Quire>\n",
         kConfigFile::StatusMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = kConfigFile::defaultPath();
        QFile::remove(path);
        if (c.content) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        peers.host.log.clear();
        const std::string expected = "{\"code\": " + std::to_string(c.code) + ",\"msg\": \"read config failed\"}";
        EXPECT_EQ(manager.GetSubjectList(1), expected);
        EXPECT_EQ(peers.host.lastError, c.code);
        EXPECT_EQ(manager.GetSubjectListV2(2, nullptr, 0), expected);
        EXPECT_FALSE(peers.host.log.filter("GetSubjectList").filter(QRegularExpression("\\] end$")).size() > 0)
            << "the listing stops without its end line";
    }
}

TEST_F(Listing, OfflineKeysLoadOnceAndLeaveWhenUnplugged)
{
    sources("2", "2", "1");
    ASSERT_EQ(makeToken("U1"), SAR_OK);
    ASSERT_EQ(addContainer("U1", "s", true), SAR_OK);
    ASSERT_EQ(makeToken("U2"), SAR_OK);

    QJsonObject o = json(manager.GetSubjectList(1));
    EXPECT_TRUE(kRuntime::offlineWork()) << "ow 1 works offline";
    ASSERT_EQ(o.value("code").toInt(-1), 0);
    const QJsonArray data = o.value("data").toArray();
    ASSERT_EQ(data.size(), 2);
    EXPECT_EQ(data[0].toObject().value("subjectId").toString(), "U1");
    EXPECT_EQ(data[0].toObject().value("name").toString(), "U1") << "offline, the name is the account";
    EXPECT_EQ(data[0].toObject().value("Status").toString(), "1");
    EXPECT_EQ(data[0].toObject().value("type").toInt(), 1);
    kSubjectObject* first = manager.Find("U1");
    ASSERT_NE(first, nullptr);
    json(manager.GetSubjectList(1));
    EXPECT_EQ(manager.Find("U1"), first) << "a key listed again is not loaded again";
    EXPECT_EQ(manager.Entries().size(), 2u);

    std::string u1 = "U1", u2 = "U2";
    EXPECT_STREQ(manager.IsHardUKey(w(u1)), "{\"code\":0,\"msg\":\"success\",\"data\":[{\"ret\":true }]}");
    EXPECT_STREQ(manager.GetCertList(w(u2), 0), "{\"code\": 0,\"msg\": \"success\",\"data\": []}");
    o = json(manager.GetCertList(w(u1), 2));
    ASSERT_EQ(o.value("data").toArray().size(), 1);
    const QJsonObject cert = o.value("data").toArray()[0].toObject();
    EXPECT_EQ(cert.value("subjectID").toString(), "U1");
    EXPECT_FALSE(cert.value("signCertB64").toString().isEmpty());
    EXPECT_FALSE(cert.value("certSN").toString().isEmpty());
    EXPECT_EQ(json(manager.GetCertList(w(u1), 1)).value("data").toArray().size(), 0);
    EXPECT_STREQ(manager.GetSealList(w(u1), 0), "{\"code\":167772209,\"msg\":\"GetSealList failed\"}");
    std::string es = "ES-X";
    EXPECT_STREQ(manager.GetSealValidateRemainDays(w(u1), w(es)), "{\"code\":768,\"msg\":\"find seal failed.\"}");

    // Unplugging every key: the next first-key listing finds none and empties the registry.
    ASSERT_TRUE(QDir(peers.env.tokenDir("U1")).removeRecursively());
    ASSERT_TRUE(QDir(peers.env.tokenDir("U2")).removeRecursively());
    EXPECT_STREQ(manager.GetSubjectList(0), kNoLoad);
    EXPECT_TRUE(manager.Entries().empty());
}

TEST_F(Listing, UnregisteredSubjectsGetTheFixedAnswer)
{
    sources("2", "2", "1");
    std::string id = "nobody", x = "x";
    const std::function<const char*()> calls[] = {
        [&] { return manager.IsHardUKey(w(id)); },
        [&] { return manager.GetCertList(w(id), 0); },
        [&] { return manager.GetSealList(w(id), 0); },
        [&] { return manager.GetSeal(w(id), w(x)); },
        [&] { return manager.UpdatePin(w(id), w(x), w(x), 1); },
        [&] { return manager.UpdatePin(w(id), w(x), w(x), 0); },
        [&] { return manager.SaveStampLog(w(id), w(x), w(x), w(x), w(x)); },
        [&] { return manager.GetSealValidateRemainDays(w(id), w(x)); },
        [&] { return manager.IsHardUKey(nullptr); },
    };
    int i = 0;
    for (const auto& call : calls) {
        SCOPED_TRACE(i++);
        EXPECT_STREQ(call(), kNoSubject);
    }
    EXPECT_STREQ(manager.VerifySignData(w(x), 1, w(x), w(x), w(x)), "{\"code\":1,\"msg\":\"unsupport.\"}");
}

TEST_F(Listing, VerifyPinOfAnUnknownSubjectAsksTheServer)
{
    kModuleTexts::serverAddress() = server->base().toStdString();
    std::string account = kAccount, good = kPassword, bad = "wrong";
    EXPECT_STREQ(manager.VerifyPin(w(account), w(good)), "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":true }]}");
    EXPECT_STREQ(manager.VerifyPin(w(account), w(bad)),
                 "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":false,\"errorCode\":\"409\"}]}");
    std::string newPass = "demo-pass-2";
    EXPECT_STREQ(manager.UpdatePin(w(account), w(bad), w(newPass), 2), "{\"code\":409,\"msg\":\"updatepin failded\"}");
}

TEST_F(Listing, KeyAndAccountAreListedApartOnline)
{
    sources("2", "2", "0");
    boundToken("U1", kOddAccount);

    QJsonObject o = json(manager.GetSubjectListV2(1, nullptr, 0));
    ASSERT_EQ(o.value("code").toInt(-1), 0) << manager.GetSubjectListV2(1, nullptr, 0);
    QJsonArray data = o.value("data").toArray();
    ASSERT_EQ(data.size(), 1);
    EXPECT_EQ(data[0].toObject().value("subjectId").toString().toStdString(), kOddAccount)
        << "the server names the key's account";
    EXPECT_EQ(data[0].toObject().value("type").toInt(), 1);
    EXPECT_FALSE(kRuntime::offlineWork());

    data = json(manager.GetSubjectListV2(2, nullptr, 0)).value("data").toArray();
    ASSERT_EQ(data.size(), 1);
    EXPECT_EQ(data[0].toObject().value("subjectId").toString(), kAccount) << "the configured account";
    EXPECT_EQ(data[0].toObject().value("type").toInt(), 0);
    EXPECT_EQ(manager.Entries().size(), 2u);
    EXPECT_EQ(json(manager.GetSubjectListV2(1, nullptr, 0)).value("data").toArray().size(), 1);

    std::string demo = kAccount, pass = kPassword, newPass = "x";
    EXPECT_STREQ(manager.IsHardUKey(w(demo)), "{\"code\":0,\"msg\":\"success\",\"data\":[{\"ret\":false }]}");
    EXPECT_STREQ(manager.UpdatePin(w(demo), w(pass), w(newPass), 1), "{\"code\":1024,\"msg\":\"subject is not a ukey.\"}");
    EXPECT_EQ(json(manager.GetCertList(w(demo), 0)).value("data").toArray().size(), 1);
    const QJsonArray seals = json(manager.GetSealList(w(demo), 0)).value("data").toArray();
    ASSERT_EQ(seals.size(), 2);
    std::string gm;
    for (const auto& seal : seals)
        if (json(manager.GetSeal(w(demo), w(gm = seal.toObject().value("esID").toString().toStdString())))
                .value("code")
                .toInt()
            == K_PASSWORD_NOT_GIVEN)
            break;
    // The answer says what is missing rather than that the password is wrong.
    EXPECT_EQ(json(manager.GetSeal(w(demo), w(gm))).value("code").toInt(), K_PASSWORD_NOT_GIVEN)
        << "without a checked password the server is not asked about the seal";
    EXPECT_STREQ(manager.VerifyPin(w(demo), w(pass)), "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":true }]}");
    o = json(manager.GetSeal(w(demo), w(gm)));
    EXPECT_EQ(o.value("code").toInt(-1), 0);
    EXPECT_EQ(o.value("data").toArray()[0].toObject().value("esID").toString().toStdString(), gm);
    std::string unknown = "ES-UNKNOWN";
    EXPECT_STREQ(manager.GetSeal(w(demo), w(unknown)), "{\"code\":768,\"msg\":\"find seal failed.\"}");
    o = json(manager.GetSealValidateRemainDays(w(demo), w(gm)));
    EXPECT_GT(o.value("data").toArray()[0].toObject().value("ret").toInt(), 0);
    std::string doc = "doc \"1\"";
    EXPECT_STREQ(manager.SaveStampLog(w(demo), w(gm), w(doc), w(doc), w(doc)),
                 "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":0 }]}");

    // Another account asked by name replaces the configured one among the accounts only.
    std::string odd = kOddAccount;
    data = json(manager.GetSubjectListV2(2, w(odd), 0)).value("data").toArray();
    ASSERT_EQ(data.size(), 1);
    EXPECT_EQ(data[0].toObject().value("subjectId").toString().toStdString(), kOddAccount);
    EXPECT_EQ(manager.Entries().size(), 2u);
    EXPECT_EQ(manager.FindByOrgID(kAccount), nullptr);
}

TEST_F(Listing, AnswersParseWhateverTheTextsHold)
{
    sources("1", "1", "1");
    // Token serial numbers are plain; the seal's texts carry the characters JSON must escape.
    const std::string serial = "Q1";
    ASSERT_EQ(makeToken(serial), SAR_OK);
    ASSERT_EQ(addContainer(serial, "s", true), SAR_OK);
    kTestSignatureMaker maker;
    kTestSignatureMaker::SealParts parts;
    parts.esID = "ES-\"1\\";
    parts.name = "n\"a\\m\x02e \xE5\x8D\xB0";
    ASSERT_EQ(importSeal(serial, maker.makeSeal(parts), kTokenSealImporter::Layout::Numbered), SAR_OK);

    QJsonArray data = json(manager.GetSubjectList(1)).value("data").toArray();
    ASSERT_EQ(data.size(), 1);
    EXPECT_EQ(data[0].toObject().value("subjectId").toString().toStdString(), serial);
    std::string id = serial;
    data = json(manager.GetSealList(w(id), 0)).value("data").toArray();
    ASSERT_EQ(data.size(), 1);
    EXPECT_EQ(data[0].toObject().value("name").toString().toUtf8(), parts.name);
    std::string es = parts.esID.toStdString();
    data = json(manager.GetSeal(w(id), w(es))).value("data").toArray();
    ASSERT_EQ(data.size(), 1);
    EXPECT_EQ(data[0].toObject().value("esID").toString().toUtf8(), parts.esID);
    data = json(manager.GetCertList(w(id), 0)).value("data").toArray();
    ASSERT_EQ(data.size(), 1);
    EXPECT_EQ(data[0].toObject().value("subjectID").toString().toStdString(), serial);
    json(manager.IsHardUKey(w(id)));
    json(manager.GetSealValidateRemainDays(w(id), w(es)));
}

TEST_F(Listing, AppKeyJoinsTheConfiguredListOnce)
{
    auto set = [&](const char* value) {
        std::string name = "AppKey", v = value;
        EXPECT_EQ(manager.SetCustomField(w(name), w(v)), 0);
    };
    auto stored = [] {
        return QByteArray::fromBase64(QByteArray::fromStdString(kSettings::current().stored("AppKey")));
    };
    peers.env.set("AppKey", "not Base64 of a list");
    set("k1");
    EXPECT_EQ(stored(), "[\"k1\"]");
    set("k\"2");
    set("k1");
    EXPECT_EQ(stored(), "[\"k1\",\"k\\\"2\"]") << "a known key is not added again";
    EXPECT_EQ(kModuleTexts::appKey(), "k1");
    std::string name = "AppKey";
    EXPECT_STREQ(manager.GetCustomField(w(name)), "k1");
}

} // namespace
