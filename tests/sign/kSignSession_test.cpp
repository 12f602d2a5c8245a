// One kseal session per subject kind, as the Host would drive the plug-in: list the subject,
// verify its PIN or password, sign a document hash into a version-4 electronic signature, and
// read the answer back with verification; the signature is also checked by OpenSSL.
#include <memory>
#include <string>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include "eSignature.h"
#include "eSignatureGM.h"
#include "kCertificate.h"
#include "kKsealProcess.h"
#include "kSealServerProcess.h"
#include "kSm2TestSigner.h"
#include "kTestHost.h"
#include "kTestSignatureMaker.h"
#include "kTokenSealImporter.h"
#include "kTokenSession.h"
#include "kTokenTestKit.h"
#include "kUKeyPlugin.h"
#include "kUtilityPlugin.h"

namespace {

// The signature in an answer's "signValue" verifies with the certificate in its "cert".
void expectIndependentlyValid(const QJsonObject& answer)
{
    const QByteArray cert = QByteArray::fromBase64(answer.value("cert").toString().toLatin1());
    const QByteArray der = QByteArray::fromBase64(answer.value("signValue").toString().toLatin1());
    kCertificate parsed;
    ASSERT_TRUE(parsed.open(cert));
    std::unique_ptr<eSignature> sign(eSignatureGM::createSignatureByData(der));
    auto* gm = dynamic_cast<eSignatureGM*>(sign.get());
    ASSERT_NE(gm, nullptr);
    EXPECT_EQ(gm->getVersion(), 4);
    EXPECT_TRUE(kSm2TestSigner::verify(QByteArray::fromStdString(parsed.subjectPublicKey()), gm->getToSignData(),
                                       gm->getSignature(), kSm2TestSigner::kSystemId));
}

class SignSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env.valid());
        ASSERT_EQ(server.init("demo", "demo-pass").status, 0);
        ASSERT_EQ(server.init("holder", "holder-pass").status, 0);
        ASSERT_EQ(makeToken("U1"), SAR_OK);
        ASSERT_EQ(addContainer("U1", "s", true), SAR_OK);
        kTestHost host;
        kUtilityPlugin utility;
        kUKeyPlugin ukey(&host, &kUKeyPlugin::configuredOptions);
        host.add(&utility);
        host.install();
        const int key = ukey.OpenKey(0);
        const QByteArray certB64 = ukey.ExportCertificate(key, ukey.OpenContainer(key, "s"), 1);
        ukey.CloseKey(key);
        // A seal on the key that names the key's certificate, made by another issuer.
        kTestSignatureMaker maker;
        kTestSignatureMaker::SealParts parts;
        parts.certs = {QByteArray::fromBase64(certB64)};
        parts.esID = "ES-TOKEN-1";
        {
            kTokenSession session;
            ASSERT_EQ(session.open("U1"), SAR_OK);
            kTokenSealImporter::Request request;
            request.sealBytes = maker.makeSeal(parts).toStdString();
            request.esid = "ES-TOKEN-1";
            request.name = "token seal";
            std::string file;
            std::string error;
            ASSERT_EQ(kTokenSealImporter::import(session, request, file, error), SAR_OK) << error;
        }
        // The server knows the key by its signing certificate.
        ASSERT_EQ(server.bind("holder", "U1", certB64).status, 0);
        ASSERT_TRUE(server.start());
        env.set("Server", server.base().toStdString());
        env.set("UserAccount", "demo");
        env.set("SourceCert", "1");
        env.set("SourceSeal", "1");
        // The key's certificate is self-signed: its dates decide, not the server.
        env.set("VerifyCertOffline", "1");
    }

    kTokenTestEnv env;
    kSealServerProcess server;
};

TEST_F(SignSession, ListVerifySignAndReadBackOnTokenAndServer)
{
    const QByteArray hash = QByteArray(32, '\x5A').toBase64();
    // The token works offline, named by its serial number: reading its seals renames a key
    // subject to that serial, so a name the server gave would not last the session.
    struct Row
    {
        const char* kind;
        const char* offline;
        QByteArray listType;
        QByteArray subject;
        QByteArray pin;
    } rows[] = {
        {"token", "1", "1", "U1", "123456"},
        {"server account", "0", "2", "demo", "demo-pass"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        env.set("ow", row.offline);
        kKsealProcess session;
        ASSERT_TRUE(session.start({"session"}));
        QProcess& p = session.process();
        auto ask = [&](const QByteArray& line) { return session.ask(line); };
        auto first = [](const QByteArray& answer) {
            const QJsonObject o = QJsonDocument::fromJson(answer).object();
            EXPECT_EQ(o.value("code").toInt(-1), 0) << answer.toStdString();
            return o.value("data").toArray().at(0).toObject();
        };
        EXPECT_EQ(first(ask("GetSubjectListV2 " + row.listType + " '' 0")).value("subjectId").toString().toLatin1(),
                  row.subject);
        EXPECT_EQ(ask("VerifyPin " + row.subject + " " + row.pin),
                  "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":true }]}");
        QByteArray esID;
        const QJsonArray seals =
            QJsonDocument::fromJson(ask("GetSealList " + row.subject + " 0")).object().value("data").toArray();
        for (const QJsonValue& seal : seals)
            if (esID.isEmpty() && seal.toObject().value("name").toString() != QLatin1String("demo general seal"))
                esID = seal.toObject().value("esID").toString().toLatin1();
        ASSERT_FALSE(esID.isEmpty());
        const QJsonObject signedAnswer =
            first(ask("SignData " + row.subject + " " + esID + " '' " + hash + " 3 '' 'page=1'"));
        EXPECT_EQ(signedAnswer.value("signValueType").toInt(), 1);
        const QByteArray signValue = signedAnswer.value("signValue").toString().toLatin1();
        ASSERT_FALSE(signValue.isEmpty());
        const QJsonObject parsed = first(ask("ParseSignature " + signValue + " 1"));
        EXPECT_EQ(parsed.value("verify").toString(), "1");
        expectIndependentlyValid(signedAnswer);
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0);
    }
}

} // namespace
