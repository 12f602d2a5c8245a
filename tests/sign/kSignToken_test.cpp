// Seal building and signing on a software token through the real USB key and crypto peers:
// seals of versions 2 and 4 and electronic signatures checked by OpenSSL and read back, the
// dates of the fixed clock, picture limits, refusals, and a PKCS#7 result that
// "openssl cms -verify" accepts.
#include <memory>
#include <string>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "eSealGM.h"
#include "eSealGMv2.h"
#include "eSealGMv4.h"
#include "eSignature.h"
#include "eSignatureGM.h"
#include "kCertificate.h"
#include "kClock.h"
#include "kRuntime.h"
#include "kSignTestKit.h"
#include "kSm2TestSigner.h"
#include "kCodes.h"
#include "kSubjectManager.h"
#include "kTestHost.h"
#include "kTestSignatureMaker.h"
#include "kTokenContainerMaker.h"
#include "kTokenSealImporter.h"
#include "kTokenSession.h"
#include "kTokenTestKit.h"
#include "kUKeyPlugin.h"
#include "kUtilityPlugin.h"

using namespace signtest;

namespace {

// The SM2 token is created in every SetUp and opened as key index 0; the RSA token is made only by
// the tests that need it, which open it as index 1.
const char kSerial[] = "TK-SIGN";
const char kRsaSerial[] = "TZ-RSA"; // listed after kSerial

std::string b64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }
QByteArray unb64(const std::string& text) { return QByteArray::fromBase64(QByteArray::fromStdString(text)); }
const QByteArray& picture()
{
    // Static, so every call returns the same bytes and tests can compare getImageData against
    // picture() byte for byte: 72 bytes in all, an 8-byte header followed by 64 'p' bytes.
    static const QByteArray bytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'p');
    return bytes;
}

// An SM2 container whose certificates last ten years, so that the fixed clock of 2031 lies
// inside them.
ULONG addLongContainer(const std::string& serial, const std::string& name)
{
    kTokenSession session;
    ULONG retries = 0;
    // Each step returns the first nonzero SAR code it meets; the container is made only on an
    // opened, logged-in session.
    if (const ULONG rv = session.open(serial))
        return rv;
    if (const ULONG rv = session.login(kTokenTestEnv::kUserPin, &retries))
        return rv;
    kTokenContainerMaker::Request request;
    request.name = name;
    request.commonName = "Token holder";
    request.days = 3650;
    std::string error;
    return kTokenContainerMaker::make(session, request, error);
}

QByteArray publicKeyOf(const QByteArray& cert)
{
    kCertificate parsed;
    // Yields an empty array when the certificate does not parse, which SetUp then catches with its
    // 64-byte check (two 32-byte coordinates).
    return parsed.open(cert) ? QByteArray::fromStdString(parsed.subjectPublicKey()) : QByteArray();
}

class SignOnToken : public ::testing::Test
{
protected:
    // The token and its container must exist before the plugins are installed and the key is
    // opened. The subject gets the key handle with seal source 1 and certificate source 1, and
    // LoadSubject reads the certificates from the token. The first record is then the certificate
    // every later check compares with.
    void SetUp() override
    {
        ASSERT_TRUE(env.valid());
        // Self-signed token certificates are unknown to any server: the dates decide.
        env.set("VerifyCertOffline", "1");
        ASSERT_EQ(makeToken(kSerial), SAR_OK);
        ASSERT_EQ(addLongContainer(kSerial, "sign"), SAR_OK);
        host.add(&utility);
        host.add(&ukey);
        host.install();
        kRuntime::preparePeerPlugins();
        kRuntime::setOfflineWork(true);
        // Index 0 is the only token present at this point.
        key = ukey.OpenKey(0);
        ASSERT_GE(key, 1);
        subject = std::make_unique<SignProbe>("", key, 1, 1);
        ASSERT_EQ(subject->LoadSubject(kSerial), K_OK);
        ASSERT_FALSE(subject->certs().empty());
        tokenCert = subject->certs()[0]->signCert;
        publicKey = publicKeyOf(tokenCert);
        ASSERT_EQ(publicKey.size(), 64);
    }
    // The null QDateTime releases the fixed clock so later tests see real time; the subject is
    // reset before CloseKey so it never outlives the handle it was given.
    void TearDown() override
    {
        kClock::setFixed(QDateTime());
        kRuntime::setOfflineWork(false);
        subject.reset();
        if (key >= 1)
            ukey.CloseKey(key);
    }

    // Defaults: 40 by 40, the user PIN, and 365 days of validity, which the date rows of the first
    // test are computed from.
    int build(int sealType, int width = 40, int height = 40, const std::string& pin = kTokenTestEnv::kUserPin)
    {
        return subject->BuildSeal(pin, sealType, b64(picture()), "png", width, height, "Token seal", 365);
    }
    // Writes the last built seal to the token and reads the token's seals again.
    void importBuiltSeal()
    {
        ASSERT_NE(subject->lastBuiltSeal(), nullptr);
        // The seal is imported under its own DER and identifier, so later lookups by getEsID find
        // it on the token.
        importSeal(subject->lastBuiltSeal()->getSealData(), subject->lastBuiltSeal()->getEsID());
    }
    // Writes seal (DER) to the token and reads the token's seals again.
    void importSeal(const QByteArray& seal, const std::string& esid)
    {
        {
            // The braces end this session before the subject reads the token again below.
            kTokenSession session;
            ASSERT_EQ(session.open(kSerial), SAR_OK);
            kTokenSealImporter::Request request;
            request.sealBytes = seal.toStdString();
            request.esid = esid;
            request.name = "Token seal";
            std::string file;
            std::string error;
            ASSERT_EQ(kTokenSealImporter::import(session, request, file, error), SAR_OK) << error;
        }
        // Dropping the loaded lists makes GetSealList read the token anew, so the imported seal
        // appears in seals().
        subject->UnloadSubject();
        std::vector<eSeal*> seals;
        ASSERT_EQ(subject->GetSealList(seals, 0), K_OK);
        ASSERT_FALSE(seals.empty());
    }

    kTokenTestEnv env;
    kTestHost host;
    kUtilityPlugin utility;
    // Declared after host because the plugin is constructed with its address; env is declared
    // first so the token directory outlives all the others.
    kUKeyPlugin ukey{&host, &kUKeyPlugin::configuredOptions};
    int key = 0;
    std::unique_ptr<SignProbe> subject;
    QByteArray tokenCert;
    QByteArray publicKey;
};

TEST_F(SignOnToken, BuiltSealsCarryTheFixedDatesAndFreshIdentifiers)
{
    kClock::setFixed(fixedTime());
    // Version 2 writes dates as UTCTime (tag 0x17, 13 characters, two-digit year) and version 4 as
    // GeneralizedTime (tag 0x18, 15 characters). Sealtype 1 builds the version-4 layout. Worked
    // example: 2031-03-02 04:05:06 plus 365 days passes 29 Feb 2032 and lands on 2032-03-01
    // 04:05:06.
    struct Row
    {
        int sealType;
        int dataType;
        QByteArray created; // tag, length and text of the creation date
        QByteArray ends;     // 365 days later: 2032 is a leap year
    } rows[] = {
        {2, ESEAL_DATA_SM2_V2, QByteArray("\x17\x0D") + "310302040506Z", QByteArray("\x17\x0D") + "320301040506Z"},
        {4, ESEAL_DATA_SM2_V4, QByteArray("\x18\x0F") + "20310302040506Z", QByteArray("\x18\x0F") + "20320301040506Z"},
        {1, ESEAL_DATA_SM2_V4, QByteArray("\x18\x0F") + "20310302040506Z", QByteArray("\x18\x0F") + "20320301040506Z"},
    };
    const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sealType);
        ASSERT_EQ(build(row.sealType), K_OK);
        const eSeal* first = subject->lastBuiltSeal();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->getSealDataType(), row.dataType);
        // 127 for every seal type built here, whatever sealType was asked for.
        EXPECT_EQ(first->getSealType(), 127);
        EXPECT_EQ(first->getSealSource(), ESEAL_SOURCE_BUILT);
        EXPECT_EQ(first->getImageData(), picture());
        EXPECT_EQ(first->getImageWidth(), 40);
        EXPECT_TRUE(first->getSealData().contains(row.created));
        EXPECT_TRUE(first->getSealData().contains(row.ends));
        EXPECT_EQ(first->getCreateDate().toUTC(), fixedTime());
        // The built seal lists exactly the token's certificate and no other.
        EXPECT_EQ(first->getCertList(), QList<QByteArray>{tokenCert});
        const std::string id = first->getEsID();
        // 32 lowercase hex characters, i.e. 16 random or unique bytes written out.
        EXPECT_TRUE(hex32.match(QString::fromStdString(id)).hasMatch()) << id;
        // Same second, same clock: still another identifier.
        ASSERT_EQ(build(row.sealType), K_OK);
        // The clock alone does not fix the identifier: two builds in the same pinned second must
        // differ.
        EXPECT_NE(subject->lastBuiltSeal()->getEsID(), id);
    }
}

TEST_F(SignOnToken, BuiltSealsVerifyIndependently)
{
    for (int sealType : {2, 4}) {
        SCOPED_TRACE(sealType);
        ASSERT_EQ(build(sealType), K_OK);
        const QByteArray der = subject->lastBuiltSeal()->getSealData();
        // The DER is parsed afresh, so the checks below test the bytes rather than the object that
        // produced them.
        std::unique_ptr<eSeal> seal(eSealGM::createSealByData(der));
        ASSERT_TRUE(seal);
        EXPECT_EQ(seal->verify(), ESEAL_VERIFY_OK);
        auto* gm = dynamic_cast<eSealGM*>(seal.get());
        ASSERT_NE(gm, nullptr);
        EXPECT_EQ(gm->getSignerCert(), tokenCert);
        QByteArray signedBytes;
        // The to-be-signed bytes are rebuilt per version; if the parsed seal were neither class,
        // signedBytes stays empty and the assertion below stops the row.
        if (auto* v4 = dynamic_cast<eSealGMv4*>(seal.get()))
            signedBytes = v4->buildStaySignData();
        else if (auto* v2 = dynamic_cast<eSealGMv2*>(seal.get()))
            signedBytes = v2->buildStaySignData();
        ASSERT_FALSE(signedBytes.isEmpty());
        // An SM2 check with the token's public key and the standard system identifier, independent
        // of the code under test.
        EXPECT_TRUE(kSm2TestSigner::verify(publicKey, signedBytes, gm->getSignedValue(), kSm2TestSigner::kSystemId));
        kSubjectManager manager;
        std::string text = b64(der);
        // ParseSeal takes writable char buffers, hence the array and text.data().
        char field[] = "certList";
        const std::string parsed = manager.ParseSeal(text.data(), field);
        // The whole JSON reply is compared, so field order, spacing and the single certList entry
        // are all fixed.
        EXPECT_EQ(parsed, "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"certList\":[\"" + b64(tokenCert) + "\"]}]}");
    }
}

TEST_F(SignOnToken, PictureLimitsAndRefusals)
{
    // Sizes from 0 to 255 in each direction pass; 256, negative and larger values are refused, as
    // are text that is not Base64 and an empty picture. A refusal must leave the last built seal
    // as it was and report the same code through the host.
    struct Row
    {
        const char* name;
        int width;
        int height;
        std::string image;
        int expected;
    } rows[] = {
        {"255 by 255", 255, 255, b64(picture()), K_OK},
        {"0 by 0", 0, 0, b64(picture()), K_OK},
        {"width 256", 256, 40, b64(picture()), K_BAD_PICTURE},
        {"height 256", 40, 256, b64(picture()), K_BAD_PICTURE},
        {"width -1", -1, 40, b64(picture()), K_BAD_PICTURE},
        {"height 65535", 40, 65535, b64(picture()), K_BAD_PICTURE},
        {"picture not Base64", 40, 40, "***", K_BAD_PICTURE},
        {"no picture", 40, 40, "", K_BAD_PICTURE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Captured before each call so a refusal can be shown to leave the earlier seal in place.
        const eSeal* before = subject->lastBuiltSeal();
        const int result = subject->BuildSeal(kTokenTestEnv::kUserPin, 4, row.image, "png", row.width, row.height,
                                              "s", 30);
        EXPECT_EQ(result, row.expected);
        if (result == K_OK) {
            EXPECT_EQ(subject->lastBuiltSeal()->getImageWidth(), row.width);
            EXPECT_EQ(subject->lastBuiltSeal()->getImageHeight(), row.height);
        } else {
            EXPECT_EQ(subject->lastBuiltSeal(), before);
            EXPECT_EQ(host.lastError, row.expected);
        }
    }
    // A wrong PIN builds nothing and keeps the earlier seal.
    const eSeal* kept = subject->lastBuiltSeal();
    ASSERT_NE(kept, nullptr);
    // Only a non-OK result is required here; the exact code for a wrong PIN is not fixed by this
    // test.
    const int wrong = build(4, 40, 40, "000000");
    EXPECT_NE(wrong, K_OK);
    EXPECT_EQ(subject->lastBuiltSeal(), kept);
    // A certificate outside its dates refuses the build.
    kClock::setFixed(QDateTime(QDate(2200, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(build(4), K_CERT_EXPIRED);
    EXPECT_EQ(subject->lastBuiltSeal(), kept);
}

TEST_F(SignOnToken, RsaOnlySubjectBuildsNothing)
{
    // The second token holds only the container added here: LoadSubject succeeds, but BuildSeal
    // finds no SM2 certificate and builds nothing.
    ASSERT_EQ(makeToken(kRsaSerial), SAR_OK);
    ASSERT_EQ(addContainer(kRsaSerial, "rsa", false), SAR_OK);
    const int rsaKey = ukey.OpenKey(1);
    ASSERT_GE(rsaKey, 1);
    SignProbe rsa("", rsaKey, 1, 1);
    ASSERT_EQ(rsa.LoadSubject(kRsaSerial), K_OK);
    EXPECT_EQ(rsa.BuildSeal(kTokenTestEnv::kUserPin, 4, b64(picture()), "png", 1, 1, "n", 1), K_NO_SM2_CERT);
    EXPECT_EQ(host.lastError, K_NO_SM2_CERT);
    EXPECT_EQ(rsa.lastBuiltSeal(), nullptr);
    // Closed here because TearDown closes only the fixture's key.
    ukey.CloseKey(rsaKey);
}

TEST_F(SignOnToken, ElectronicSignatureWithTheTokenSeal)
{
    // The built seal is imported so that it is found through the token's seal list (seals()[0])
    // rather than as the last built seal.
    ASSERT_EQ(build(4), K_OK);
    importBuiltSeal();
    const std::string esID = subject->seals()[0]->getEsID();
    const QByteArray hash(32, '\x42');
    ASSERT_EQ(subject->VerifyPin(kTokenTestEnv::kUserPin), K_OK);
    kSignResult* out = nullptr;
    // Sign type 3 with the seal's identifier and a 32-byte hash; the caller owns the returned
    // result, hence the unique_ptr.
    ASSERT_EQ(subject->SignData(esID, "", b64(hash), 3, "", "page=1", out), K_OK);
    std::unique_ptr<kSignResult> result(out);
    EXPECT_EQ(unb64(result->certificate), tokenCert);
    std::unique_ptr<eSignature> sign(eSignatureGM::createSignatureByData(unb64(result->signature)));
    ASSERT_TRUE(sign);
    auto* gm = dynamic_cast<eSignatureGM*>(sign.get());
    ASSERT_NE(gm, nullptr);
    // Version 4 follows from the version-4 seal built above; the signed hash is stored unchanged.
    EXPECT_EQ(gm->getVersion(), 4);
    EXPECT_EQ(gm->getDataHash(), hash);
    EXPECT_TRUE(kSm2TestSigner::verify(publicKey, gm->getToSignData(), gm->getSignature(), kSm2TestSigner::kSystemId));
    kSubjectManager manager;
    std::string text = result->signature;
    const std::string parsed = manager.ParseSignature(text.data(), true);
    // Only the first 300 characters are printed on failure, to keep the log short.
    EXPECT_NE(parsed.find("\"verify\":\"1\""), std::string::npos) << parsed.substr(0, 300);

    // The other refusals of type 3 and unknown types.
    struct Row
    {
        const char* name;
        std::string esID;
        int signType;
        int expected;
    } rows[] = {
        {"unknown seal", "nope", 3, K_SEAL_NOT_FOUND},
        {"unknown sign type", esID, 7, K_NOTHING_DONE},
        {"negative sign type", esID, -1, K_NOTHING_DONE},
    };
    // Each refusal leaves the output pointer null and mirrors its code in host.lastError.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kSignResult* none = nullptr;
        EXPECT_EQ(subject->SignData(row.esID, "", b64(hash), row.signType, "", "", none), row.expected);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(host.lastError, row.expected);
    }
}

// The version-2 or version-4 electronic signature in signature, read back: it carries the seal
// and verifies under the token's key.
void expectSignatureWith(const std::string& signature, const eSeal& seal, const QByteArray& publicKey)
{
    // The ASSERT macros return from this void helper early, so a parse failure stops the remaining
    // checks of the caller's row.
    std::unique_ptr<eSignature> sign(eSignatureGM::createSignatureByData(unb64(signature)));
    ASSERT_TRUE(sign);
    auto* gm = dynamic_cast<eSignatureGM*>(sign.get());
    ASSERT_NE(gm, nullptr);
    // A version-2 seal yields a version-2 signature; any other data type yields version 4.
    EXPECT_EQ(gm->getVersion(), seal.getSealDataType() == ESEAL_DATA_SM2_V2 ? 2 : 4);
    // The embedded seal must be byte-identical to the one signed with.
    EXPECT_EQ(gm->getESeal()->getSealData(), seal.getSealData());
    EXPECT_TRUE(kSm2TestSigner::verify(publicKey, gm->getToSignData(), gm->getSignature(), kSm2TestSigner::kSystemId));
    kSubjectManager manager;
    std::string text = signature;
    EXPECT_NE(std::string(manager.ParseSignature(text.data(), true)).find("\"verify\":\"1\""), std::string::npos);
}

// A key that holds no seal at all signs with the seal just built on it: the last built seal is
// looked at before the (empty) seal list.
TEST_F(SignOnToken, JustBuiltSealSignsOnAKeyWithoutSeals)
{
    const QByteArray hash(32, '\x24');
    for (int sealType : {2, 4}) {
        SCOPED_TRACE(sealType);
        ASSERT_EQ(build(sealType), K_OK);
        const eSeal* built = subject->lastBuiltSeal();
        const std::string esID = built->getEsID();
        eSeal* seal = nullptr;
        // GetSeal hands back the very object held as last built seal, not a copy.
        ASSERT_EQ(subject->GetSeal(esID, seal), K_OK);
        EXPECT_EQ(seal, built);
        kSignResult* out = nullptr;
        ASSERT_EQ(subject->SignData(esID, "", b64(hash), 3, "", "page=1", out), K_OK);
        std::unique_ptr<kSignResult> result(out);
        EXPECT_EQ(unb64(result->certificate), tokenCert);
        expectSignatureWith(result->signature, *built, publicKey);
        // Signing with the just-built seal does not add it to the seal list.
        EXPECT_TRUE(subject->seals().empty());
    }
    // Any other seal is still none on this key.
    eSeal* none = nullptr;
    // For a seal that was not built, GetSeal reports K_NO_KEY while SignData reports
    // K_SEAL_NOT_FOUND; both leave their output null.
    EXPECT_EQ(subject->GetSeal("ES-NOT-BUILT", none), K_NO_KEY);
    EXPECT_EQ(none, nullptr);
    kSignResult* out = nullptr;
    EXPECT_EQ(subject->SignData("ES-NOT-BUILT", "", b64(hash), 3, "", "", out), K_SEAL_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
}

// A signature whose signing time lies outside the seal's validity would be rejected by every
// verifier: it is refused with 773 before the certificate check and the key (at 2200 the
// certificate has expired too, and its 691 never shows). Both bounds belong to the period.
TEST_F(SignOnToken, SealOutsideItsValidityIsRefusedBeforeTheKey)
{
    const QDateTime built = fixedTime();
    // With the 365-day validity of build(), the end is 2032-03-01 04:05:06, one day short of a
    // calendar year because 2032 is a leap year.
    const QDateTime end = built.addDays(365);
    const QByteArray hash(32, '\x73');
    struct Row
    {
        const char* name;
        QDateTime at;
        int expected;
    } rows[] = {
        {"a second before its start", built.addSecs(-1), ESEAL_ERR_VALIDITY},
        {"at its start", built, K_OK},
        {"at its end", end, K_OK},
        {"a second after its end", end.addSecs(1), ESEAL_ERR_VALIDITY},
        {"in 2200, the certificate expired too", QDateTime(QDate(2200, 1, 1), QTime(0, 0), Qt::UTC),
         ESEAL_ERR_VALIDITY},
    };
    for (int sealType : {2, 4}) {
        // The clock goes back to the build time before each build, so both seal versions start
        // exactly at fixedTime.
        kClock::setFixed(built);
        ASSERT_EQ(build(sealType), K_OK);
        const eSeal& seal = *subject->lastBuiltSeal();
        for (const Row& row : rows) {
            SCOPED_TRACE(std::to_string(sealType) + ": " + row.name);
            kClock::setFixed(row.at);
            kSignResult* out = nullptr;
            EXPECT_EQ(subject->SignData(seal.getEsID(), "", b64(hash), 3, "", "", out), row.expected);
            EXPECT_EQ(host.lastError, row.expected);
            // Wrapped before the check so any returned result is freed on every path.
            std::unique_ptr<kSignResult> result(out);
            if (row.expected != K_OK) {
                EXPECT_EQ(out, nullptr);
                continue;
            }
            ASSERT_NE(out, nullptr);
            std::unique_ptr<eSignature> sign(eSignatureGM::createSignatureByData(unb64(result->signature)));
            ASSERT_TRUE(sign);
            // Signing at the inclusive bounds succeeds and records the pinned clock as the signing
            // time.
            EXPECT_EQ(sign->getTimeInfo().toUTC(), row.at) << "the time checked is the time written";
        }
    }
}

// Issuers of e-invoices list the seal's certificates under list type 3: the key's certificate
// is found there and the seal signs.
TEST_F(SignOnToken, SealListingItsCertificatesUnderTypeThreeSigns)
{
    // The maker produces a seal DER whose certificate list uses type 3 and holds only the token's
    // certificate; importing it makes it the token's only seal.
    kTestSignatureMaker maker;
    kTestSignatureMaker::SealParts parts;
    parts.esID = "ES-LIST-TYPE-3";
    parts.certs = {tokenCert};
    parts.certListType = 3;
    importSeal(maker.makeSeal(parts), "ES-LIST-TYPE-3");
    ASSERT_EQ(subject->seals().size(), 1u);
    const eSeal& seal = *subject->seals()[0];
    EXPECT_EQ(seal.getCertList(), QList<QByteArray>{tokenCert});
    ASSERT_EQ(subject->VerifyPin(kTokenTestEnv::kUserPin), K_OK);
    kSignResult* out = nullptr;
    ASSERT_EQ(subject->SignData("ES-LIST-TYPE-3", "", b64(QByteArray(32, '\x03')), 3, "", "", out), K_OK);
    std::unique_ptr<kSignResult> result(out);
    EXPECT_EQ(unb64(result->certificate), tokenCert);
    // The result certificate and the signature must match the token key even though the seal was
    // made outside the subject.
    expectSignatureWith(result->signature, seal, publicKey);
}

TEST_F(SignOnToken, PlainSignatureUsesTheFirstOrTheNamedCertificate)
{
    // Sign type 0 signs the given bytes with a certificate chosen by serial number: empty picks
    // the first record, a serial picks that record. Here both lead to the token certificate.
    ASSERT_EQ(subject->VerifyPin(kTokenTestEnv::kUserPin), K_OK);
    const QByteArray digest(32, '\x33');
    const std::string serial = subject->certs()[0]->serialNumber;
    for (const std::string& sn : {std::string(), serial}) {
        SCOPED_TRACE(sn);
        kSignResult* out = nullptr;
        // Result kind 1 marks this raw form, as against the kind 2 of the PKCS#7 test below.
        ASSERT_EQ(subject->SignData("", sn, b64(digest), 0, "", "", out), K_OK);
        std::unique_ptr<kSignResult> result(out);
        EXPECT_EQ(unb64(result->certificate), tokenCert);
        EXPECT_EQ(result->kind, 1);
        // A raw r || s over the digest as given: OpenSSL checks it as a prehashed SM2 value.
        EXPECT_EQ(unb64(result->signature).size(), 64);
    }
    kSignResult* out = nullptr;
    // An unknown serial fails without producing a result.
    EXPECT_NE(subject->SignData("", "no-such-serial", b64(digest), 0, "", "", out), K_OK);
    EXPECT_EQ(out, nullptr);
}

TEST_F(SignOnToken, SignedDataOfAnRsaKeyVerifiesWithOpenSsl)
{
    ASSERT_EQ(makeToken(kRsaSerial), SAR_OK);
    ASSERT_EQ(addContainer(kRsaSerial, "rsa", false), SAR_OK);
    const int rsaKey = ukey.OpenKey(1);
    ASSERT_GE(rsaKey, 1);
    SignProbe rsa("", rsaKey, 1, 1);
    ASSERT_EQ(rsa.LoadSubject(kRsaSerial), K_OK);
    ASSERT_EQ(rsa.VerifyPin(kTokenTestEnv::kUserPin), K_OK);
    const QByteArray document = "the document the Host signs, in full";
    kSignResult* out = nullptr;
    // Sign type 2 with an algorithm OID returns PKCS#7 signed data (kind 2) over the full
    // document, not over a digest.
    ASSERT_EQ(rsa.SignData("", "", b64(document), 2, "1.2.840.113549.1.1.11", "", out), K_OK);
    std::unique_ptr<kSignResult> result(out);
    EXPECT_EQ(result->kind, 2);
    const QString file = env.path(QStringLiteral("signed.p7"));
    ASSERT_TRUE(writeAll(file, unb64(result->signature)));
    QProcess openssl;
    // -noverify skips the certificate chain check, which a self-signed token certificate cannot
    // pass, while the signature itself is still checked.
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-inform"),
                                              QStringLiteral("DER"), QStringLiteral("-in"), file,
                                              QStringLiteral("-noverify")});
    // The process is given 20 seconds before the test fails.
    ASSERT_TRUE(openssl.waitForFinished(20000));
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    // The content printed by OpenSSL must equal the document, so the signed data carries it
    // attached.
    EXPECT_EQ(openssl.readAllStandardOutput(), document);
    ukey.CloseKey(rsaKey);
}

TEST_F(SignOnToken, CancelSignChecksThePinOfAHeldCertificateOrSeal)
{
    ASSERT_EQ(build(4), K_OK);
    importBuiltSeal();
    const std::string esID = subject->seals()[0]->getEsID();
    struct Row
    {
        const char* name;
        std::string id;
        std::string pin;
        std::string param;
        bool ok;
    } rows[] = {
        {"own certificate", b64(tokenCert), kTokenTestEnv::kUserPin, "cert", true},
        {"own seal", esID, kTokenTestEnv::kUserPin, "", true},
        {"own seal, wrong PIN", esID, "999999", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A certificate is named by its Base64 with the parameter "cert"; a seal is named by its
        // identifier with an empty parameter.
        const int result = subject->CancelSign(row.id, row.pin, row.param);
        EXPECT_EQ(result == K_OK, row.ok) << result;
        // Neither identifier may be unknown: even the wrong-PIN row must fail on the PIN, not on
        // the lookup.
        EXPECT_NE(result, K_CANCEL_NOT_FOUND);
    }
}

} // namespace
