// Signing on a seal-server account against a real ksealserver on loopback: electronic
// signatures of versions 2 and 4 checked by OpenSSL and read back by the parser, the signing
// time at the fixed clock, and the refusals of the signing steps.
#include <memory>
#include <string>

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "eSealGM.h"
#include "eSealGMv2.h"
#include "eSealGMv4.h"
#include "eSignature.h"
#include "eSignatureGM.h"
#include "kCertificate.h"
#include "kClock.h"
#include "kDigtEnvelopeData.h"
#include "kModuleTexts.h"
#include "kSealServerProcess.h"
#include "kSealServerTestKit.h"
#include "kSignTestKit.h"
#include "kSm2TestSigner.h"
#include "kCodes.h"
#include "kSubjectManager.h"
#include "kTestSignatureMaker.h"

using namespace sealclienttest;
using namespace signtest;

namespace {

const char kAccount[] = "demo";
const char kPassword[] = "demo-pass";

std::string b64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }
QByteArray unb64(const std::string& text) { return QByteArray::fromBase64(QByteArray::fromStdString(text)); }

// Lets a test register a subject without listing.
class RegisteringManager : public kSubjectManager
{
public:
    using kSubjectManager::AppendEntry;
};

QJsonObject firstData(const std::string& answer)
{
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(answer)).object();
    return root.value("data").toArray().at(0).toObject();
}

class SignOnServer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = new kSealServerProcess;
        ASSERT_EQ(server->init(kAccount, kPassword).status, 0);
        ASSERT_TRUE(server->start()) << server->firstLine().toStdString();
    }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(server->stop(), 0);
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(peers.config.write({{"Server", server->base().toStdString()}}));
        kModuleTexts::serverAddress() = server->base().toStdString();
        subject = std::make_unique<SignProbe>(kAccount, -1, 2, 2);
        subject->setPasswordText(kPassword);
        ASSERT_EQ(subject->GetCertsFromSealSvr(kAccount), K_OK);
        ASSERT_EQ(subject->LoadSealsFromSealSvr(kAccount, 1), K_OK);
        ASSERT_EQ(subject->certs().size(), 1u);
        ASSERT_FALSE(subject->seals().empty());
        kCertificate cert;
        ASSERT_TRUE(cert.open(subject->certs()[0]->signCert));
        publicKey = QByteArray::fromStdString(cert.subjectPublicKey());
        kClock::setFixed(fixedTime());
    }
    void TearDown() override { kClock::setFixed(QDateTime()); }

    // An SM2 seal of the version naming the account's certificate (made by another maker),
    // valid at the fixed clock. (The server's own seals end two years after it was set up.)
    std::unique_ptr<eSeal> accountSeal(int version) const
    {
        kTestSignatureMaker::SealParts parts;
        parts.version = version;
        parts.certs = {subject->certs()[0]->signCert};
        parts.validEnd = fixedTime().addYears(1);
        return std::unique_ptr<eSeal>(eSealGM::createSealByData(maker.makeSeal(parts)));
    }

    static kSealServerProcess* server;
    PeerHost peers;
    kTestSignatureMaker maker;
    std::unique_ptr<SignProbe> subject;
    QByteArray publicKey;
};

kSealServerProcess* SignOnServer::server = nullptr;

TEST_F(SignOnServer, ElectronicSignaturesVerifyIndependently)
{
    std::unique_ptr<eSeal> v2 = accountSeal(2);
    ASSERT_TRUE(v2);
    ASSERT_EQ(v2->getSealDataType(), ESEAL_DATA_SM2_V2);
    std::unique_ptr<eSeal> v4seal = accountSeal(4);
    ASSERT_TRUE(v4seal);
    eSeal* v4 = v4seal.get();
    ASSERT_EQ(v4->getSealDataType(), ESEAL_DATA_SM2_V4);
    const QByteArray hash(32, '\x5C');
    struct Row
    {
        int version;
        eSeal* seal;
        QByteArray timeElement; // tag, length and text of the signing time
    } rows[] = {
        {2, v2.get(), QByteArray("\x03\x0E\x00", 3) + "310302040506Z"},
        {4, v4, QByteArray("\x18\x0F") + "20310302040506Z"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        kSignResult* out = nullptr;
        const int result = row.version == 2
            ? subject->BuildGMV2Signature(row.seal, b64(hash), "", "docId=42", out)
            : subject->BuildGMV4Signature(row.seal, b64(hash), "", "docId=42", out);
        ASSERT_EQ(result, K_OK);
        std::unique_ptr<kSignResult> signResult(out);
        EXPECT_EQ(signResult->certificate, subject->certs()[0]->signCertB64);
        EXPECT_EQ(signResult->kind, 1);

        const QByteArray der = unb64(signResult->signature);
        std::unique_ptr<eSignature> sign(eSignatureGM::createSignatureByData(der));
        ASSERT_TRUE(sign);
        auto* gm = dynamic_cast<eSignatureGM*>(sign.get());
        ASSERT_NE(gm, nullptr);
        EXPECT_EQ(gm->getVersion(), row.version);
        EXPECT_EQ(gm->getDataHash(), hash);
        EXPECT_EQ(gm->getPropertyInfo(), "docId=42");
        EXPECT_EQ(gm->getSignCert(), subject->certs()[0]->signCert);
        EXPECT_EQ(gm->getSignAlgoId(), "1.2.156.10197.1.501");
        EXPECT_EQ(gm->getESeal()->getSealData(), row.seal->getSealData());
        EXPECT_TRUE(gm->getToSignData().contains(row.timeElement));
        EXPECT_EQ(gm->getTimeInfo().toUTC(), fixedTime());
        // OpenSSL over the exact signed bytes with the configured SM2 user ID.
        EXPECT_TRUE(kSm2TestSigner::verify(publicKey, gm->getToSignData(), gm->getSignature(),
                                           kSm2TestSigner::kSystemId));
        // The system's own reader, as the Host sees it.
        kSubjectManager manager;
        std::string text = signResult->signature;
        const std::string parsed = manager.ParseSignature(text.data(), true);
        EXPECT_EQ(parsed.rfind("{\"code\": 0", 0), 0u) << parsed;
        EXPECT_NE(parsed.find("\"verify\":\"1\""), std::string::npos) << parsed;
    }
    EXPECT_TRUE(peers.logged(QStringLiteral(" nOK == K_OK")));
}

TEST_F(SignOnServer, SigningRefusals)
{
    const std::string hash = b64(QByteArray(32, '\x01'));
    std::unique_ptr<eSeal> ownSeal = accountSeal(4);
    ASSERT_TRUE(ownSeal);
    eSeal* own = ownSeal.get();
    kTestSignatureMaker::SealParts parts;
    parts.validEnd = fixedTime().addYears(1);
    std::unique_ptr<eSeal> foreign(eSealGM::createSealByData(maker.makeSeal(parts)));
    ASSERT_TRUE(foreign);
    // The account's seal, ended a second before the signing time: refused before the
    // certificate check and the server.
    parts.certs = {subject->certs()[0]->signCert};
    parts.validEnd = fixedTime().addSecs(-1);
    std::unique_ptr<eSeal> ended(eSealGM::createSealByData(maker.makeSeal(parts)));
    ASSERT_TRUE(ended);
    kSignResult keep;
    struct Row
    {
        const char* name;
        eSeal* seal;
        std::string hash;
        bool outSet;
        int expected;
    } rows[] = {
        {"result pointer in use", own, hash, true, K_OUT_NOT_EMPTY},
        {"no seal", nullptr, hash, false, K_SEAL_NOT_FOUND},
        {"seal of someone else", foreign.get(), hash, false, K_NO_CERT},
        {"seal whose validity ended", ended.get(), hash, false, ESEAL_ERR_VALIDITY},
        {"hash not Base64", own, "***", false, K_NOTHING_DONE},
        {"empty hash", own, "", false, K_NOTHING_DONE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int version : {2, 4}) {
            kSignResult* out = row.outSet ? &keep : nullptr;
            const int result = version == 2 ? subject->BuildGMV2Signature(row.seal, row.hash, "", "", out)
                                            : subject->BuildGMV4Signature(row.seal, row.hash, "", "", out);
            EXPECT_EQ(result, row.expected);
            EXPECT_EQ(out, row.outSet ? &keep : nullptr);
        }
    }
    EXPECT_TRUE(peers.logged(QStringLiteral(" end pCert = NULL")));
    // The server refuses a wrong password: its code, nothing produced.
    subject->setPasswordText("wrong");
    kSignResult* out = nullptr;
    EXPECT_EQ(subject->BuildGMV4Signature(own, hash, "", "", out), K_SERVER_ERROR);
    EXPECT_EQ(out, nullptr);
}

TEST_F(SignOnServer, CertificateRefusedOnlineStopsSigning)
{
    // The server does not know a self-signed certificate; the seal names it and the subject
    // holds it, so only the status check stands in the way.
    kSm2TestSigner other;
    const QByteArray cert = other.selfSignedCert(QStringLiteral("stranger"));
    SignProbe stranger(kAccount, -1, 2, 2);
    stranger.addCert(cert, 2);
    kTestSignatureMaker::SealParts parts;
    parts.certs = {cert};
    parts.validEnd = fixedTime().addYears(1);
    std::unique_ptr<eSeal> seal(eSealGM::createSealByData(maker.makeSeal(parts)));
    ASSERT_TRUE(seal);
    kSignResult* out = nullptr;
    EXPECT_EQ(stranger.BuildGMV4Signature(seal.get(), b64(QByteArray(32, 'h')), "", "", out), K_SERVER_ERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(peers.logged(QStringLiteral(" end CheckCertStatus failed")));
}

TEST_F(SignOnServer, TimeStampAtTheFixedClock)
{
    std::string stamp;
    EXPECT_EQ(subject->GetTimeStamp(stamp), K_OK);
    EXPECT_EQ(stamp, "2031-03-02 04:05:06+00:00");
}

TEST_F(SignOnServer, CancelSignFindsNothingWithoutAskingForThePin)
{
    kSm2TestSigner other;
    struct Row
    {
        const char* name;
        std::string id;
        std::string param;
    } rows[] = {
        {"foreign certificate", b64(other.selfSignedCert(QStringLiteral("x"))), "cert"},
        {"certificate not Base64", "%%%", "cert"},
        {"certificate not DER", b64("words"), "cert"},
        {"unknown seal", "no-such-seal", ""},
        {"certificate given as a seal", subject->certs()[0]->signCertB64, "seal"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(subject->CancelSign(row.id, "pin", row.param), K_CANCEL_NOT_FOUND);
    }
}

TEST_F(SignOnServer, SealsBuiltOnTheAccountVerifyIndependently)
{
    kClock::setFixed(QDateTime());
    const QByteArray picture("\x89PNG picture bytes", 19);
    for (int sealType : {2, 4}) {
        SCOPED_TRACE(sealType);
        ASSERT_EQ(subject->BuildSeal(kPassword, sealType, b64(picture), "png", 255, 1, "server seal", 30), K_OK);
        const eSeal* built = subject->lastBuiltSeal();
        ASSERT_NE(built, nullptr);
        std::unique_ptr<eSeal> seal(eSealGM::createSealByData(built->getSealData()));
        ASSERT_TRUE(seal);
        EXPECT_EQ(seal->verify(), ESEAL_VERIFY_OK);
        EXPECT_EQ(seal->getImageWidth(), 255);
        auto* gm = dynamic_cast<eSealGM*>(seal.get());
        ASSERT_NE(gm, nullptr);
        EXPECT_EQ(gm->getSignerCert(), subject->certs()[0]->signCert);
        QByteArray signedBytes;
        if (auto* v4 = dynamic_cast<eSealGMv4*>(seal.get()))
            signedBytes = v4->buildStaySignData();
        else if (auto* v2 = dynamic_cast<eSealGMv2*>(seal.get()))
            signedBytes = v2->buildStaySignData();
        EXPECT_TRUE(kSm2TestSigner::verify(publicKey, signedBytes, gm->getSignedValue(), kSm2TestSigner::kSystemId));
    }
    // A wrong password builds nothing; the server's refusal is the answer.
    const eSeal* kept = subject->lastBuiltSeal();
    EXPECT_EQ(subject->BuildSeal("wrong", 4, b64(picture), "png", 1, 1, "n", 1), K_SERVER_ERROR);
    EXPECT_EQ(subject->lastBuiltSeal(), kept);
}

TEST_F(SignOnServer, ManagerAnswersSigningAndBuilding)
{
    // The server's seal is valid now, not at the fixed clock.
    kClock::setFixed(QDateTime());
    RegisteringManager manager;
    auto registered = std::make_shared<SignProbe>(kAccount, -1, 2, 2);
    registered->setPasswordText(kPassword);
    manager.AppendEntry(kAccount, registered, 2);
    std::string id = kAccount;
    std::string esID = subject->seals()[0]->getEsID();
    std::string hash = b64(QByteArray(32, '\x07'));
    std::string none;
    std::string property = "p";

    const std::string signed3 = manager.SignData(id.data(), esID.data(), none.data(), hash.data(), 3, none.data(),
                                                 property.data());
    ASSERT_EQ(signed3.rfind("{\"code\": 0,\"msg\": \"success\",\"data\": [{\"cert\":\"", 0), 0u) << signed3;
    const QJsonObject data = firstData(signed3);
    EXPECT_EQ(data.value("cert").toString().toStdString(), subject->certs()[0]->signCertB64);
    EXPECT_EQ(data.value("signValueType").toInt(), 1);
    std::string value = data.value("signValue").toString().toStdString();
    EXPECT_NE(std::string(manager.ParseSignature(value.data(), true)).find("\"verify\":\"1\""), std::string::npos);

    std::string unknownSeal = "no-such-seal";
    EXPECT_EQ(std::string(manager.SignData(id.data(), unknownSeal.data(), none.data(), hash.data(), 3, none.data(),
                                           none.data())),
              "{\"code\":768,\"msg\":\"SignData failed.\"}");
    EXPECT_EQ(std::string(manager.SignData(id.data(), esID.data(), none.data(), hash.data(), 9, none.data(),
                                           none.data())),
              "{\"code\":1,\"msg\":\"SignData failed.\"}");

    std::string pin = kPassword;
    std::string image = b64(QByteArray("img"));
    std::string ext = "png";
    std::string name = "built by the manager";
    const std::string built = manager.BuildSeal(id.data(), pin.data(), 4, image.data(), ext.data(), 10, 20,
                                                name.data(), 30);
    ASSERT_EQ(built.rfind("{\"code\": 0,\"msg\": \"success\",\"data\": [{\"esID\":\"", 0), 0u) << built;
    const QJsonObject seal = firstData(built);
    EXPECT_EQ(seal.value("name").toString().toStdString(), name);
    EXPECT_EQ(seal.value("type").toInt(), 127);
    EXPECT_EQ(seal.value("width").toInt(), 10);
    EXPECT_EQ(seal.value("height").toInt(), 20);
    EXPECT_EQ(seal.value("sealDataType").toInt(), 3);
    EXPECT_EQ(seal.value("esID").toString().size(), 32);
    // A failed build answers its own code, never the seal of the build before.
    std::string wrong = "wrong";
    EXPECT_EQ(std::string(manager.BuildSeal(id.data(), wrong.data(), 4, image.data(), ext.data(), 10, 20,
                                            name.data(), 30)),
              "{\"code\":409,\"msg\":\"GetSealList failed\"}");
    EXPECT_EQ(std::string(manager.BuildSeal(id.data(), pin.data(), 4, image.data(), ext.data(), 256, 20,
                                            name.data(), 30)),
              "{\"code\":776,\"msg\":\"GetSealList failed\"}");
    kClock::setFixed(fixedTime());
    std::string stamp = manager.GetTimeStamp(id.data());
    EXPECT_EQ(stamp, "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":\"2031-03-02 04:05:06+00:00\"}]}");
}

// A seal the account has just built signs at once: the server keeps the seal it signed for the
// account, so that its authority check knows it, and the account's seal list holds it.
TEST_F(SignOnServer, JustBuiltSealSignsAndIsListed)
{
    kClock::setFixed(QDateTime());
    const QByteArray hash(32, '\x2B');
    for (int sealType : {2, 4}) {
        SCOPED_TRACE(sealType);
        ASSERT_EQ(subject->BuildSeal(kPassword, sealType, b64("picture"), "png", 40, 40, "built seal", 30), K_OK);
        const eSeal* built = subject->lastBuiltSeal();
        const std::string esID = built->getEsID();
        eSeal* seal = nullptr;
        ASSERT_EQ(subject->GetSeal(esID, seal), K_OK) << kModuleTexts::lastSealSvrError();
        EXPECT_EQ(seal, built);
        kSignResult* out = nullptr;
        ASSERT_EQ(subject->SignData(esID, "", b64(hash), 3, "", "doc", out), K_OK) << kModuleTexts::lastSealSvrError();
        std::unique_ptr<kSignResult> result(out);
        std::unique_ptr<eSignature> sign(eSignatureGM::createSignatureByData(unb64(result->signature)));
        ASSERT_TRUE(sign);
        auto* gm = dynamic_cast<eSignatureGM*>(sign.get());
        ASSERT_NE(gm, nullptr);
        EXPECT_EQ(gm->getVersion(), sealType);
        EXPECT_EQ(gm->getESeal()->getSealData(), built->getSealData());
        EXPECT_TRUE(kSm2TestSigner::verify(publicKey, gm->getToSignData(), gm->getSignature(),
                                           kSm2TestSigner::kSystemId));
        kSubjectManager manager;
        std::string text = result->signature;
        EXPECT_NE(std::string(manager.ParseSignature(text.data(), true)).find("\"verify\":\"1\""),
                  std::string::npos);

        SignProbe other(kAccount, -1, 2, 2);
        ASSERT_EQ(other.LoadSealsFromSealSvr(kAccount, 1), K_OK);
        int listed = 0;
        for (const auto& held : other.seals())
            listed += held->getEsID() == esID && held->getSealData() == built->getSealData();
        EXPECT_EQ(listed, 1) << "the account's seal list holds the built seal once";
    }
}

// Before VerifyPin the account's password is unknown: looking a seal up and signing say so,
// without asking the server, instead of the server's "account or password is wrong".
TEST_F(SignOnServer, BeforeThePasswordIsGivenSigningSaysSo)
{
    kClock::setFixed(QDateTime());
    RegisteringManager manager;
    auto fresh = std::make_shared<SignProbe>(kAccount, -1, 2, 2);
    manager.AppendEntry(kAccount, fresh, 2);
    std::string id = kAccount;
    std::string esID = subject->seals()[0]->getEsID();
    std::string hash = b64(QByteArray(32, '\x09'));
    std::string none;
    kModuleTexts::lastSealSvrError() = "untouched";
    struct Row
    {
        const char* name;
        std::string esID;
        int signType;
    } rows[] = {
        {"electronic signature", esID, 3},
        {"signed data with the seal", esID, 2},
        {"signed data without a seal", "", 2},
        {"plain signature", "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string seal = row.esID;
        const std::string answer =
            manager.SignData(id.data(), seal.data(), none.data(), hash.data(), row.signType, none.data(), none.data());
        EXPECT_EQ(answer, "{\"code\":777,\"msg\":\"SignData failed.\"}");
    }
    EXPECT_EQ(std::string(manager.GetSeal(id.data(), esID.data())), "{\"code\":777,\"msg\":\"GetSealList failed\"}");
    EXPECT_EQ(kModuleTexts::lastSealSvrError(), "untouched") << "the server was not asked to refuse";

    // A wrong password given is the server's refusal, and the right one signs.
    std::string wrong = "wrong";
    std::string pass = kPassword;
    manager.VerifyPin(id.data(), wrong.data());
    EXPECT_EQ(std::string(manager.SignData(id.data(), esID.data(), none.data(), hash.data(), 3, none.data(),
                                           none.data())),
              "{\"code\":768,\"msg\":\"SignData failed.\"}");
    EXPECT_EQ(kModuleTexts::lastSealSvrError(), "10401_account or password is wrong");
    manager.VerifyPin(id.data(), pass.data());
    const std::string signed3 =
        manager.SignData(id.data(), esID.data(), none.data(), hash.data(), 3, none.data(), none.data());
    EXPECT_EQ(signed3.rfind("{\"code\": 0,", 0), 0u) << signed3;
}

TEST_F(SignOnServer, SignedDataAndPlainSignaturesVerifyIndependently)
{
    const QByteArray digest = QByteArray(32, '\x2A');
    const std::string sm2Seal = subject->seals()[0]->getEsID();
    struct Row
    {
        const char* name;
        int signType;
        std::string esID;
        int kind;
        bool detached; // signed attributes over the digest, no content
    } rows[] = {
        {"signed data without a seal", 2, "", 2, true},
        {"signed data with the SM2 seal", 2, sm2Seal, 2, false},
        {"plain signature", 0, "", 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kSignResult* out = nullptr;
        ASSERT_EQ(subject->SignData(row.esID, "", b64(digest), row.signType, "1.2.156.10197.1.401", "", out), K_OK);
        std::unique_ptr<kSignResult> result(out);
        EXPECT_EQ(result->kind, row.kind);
        kDigtEnvelopeData::SignedDataInfo info;
        ASSERT_TRUE(kDigtEnvelopeData::readSignedData(unb64(result->signature), &info));
        EXPECT_EQ(info.certificate, subject->certs()[0]->signCert);
        // What the signature covers: the DER SET of the signed attributes, or the content.
        const QByteArray covered = row.detached
            ? kDigtEnvelopeData::buildSignedAttributes(reinterpret_cast<const uint8_t*>(digest.constData()),
                                                       digest.size())
            : info.content;
        if (!row.detached) {
            EXPECT_EQ(info.content, digest);
        }
        EXPECT_TRUE(kSm2TestSigner::verify(publicKey, covered, info.signature, kSm2TestSigner::kSystemId));
    }
}

} // namespace
