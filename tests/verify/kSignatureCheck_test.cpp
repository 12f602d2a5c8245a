// Complete verification of one signature: every kind of tampering is caught by its own check.
#include <functional>
#include <set>

#include <QDateTime>
#include <QFile>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "kSignatureCheck.h"
#include "kTestDer.h"
#include "kTestSignatureMaker.h"
#include "kSm2TestSigner.h"
#include "kWorkerContexts.h"

namespace {

using Maker = kTestSignatureMaker;

QByteArray sm3(const QByteArray& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, &n, EVP_sm3(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(n));
}

// The failing checks' names, in report order.
std::set<std::string> failing(const kSignatureReport& r)
{
    std::set<std::string> names;
    for (const kCheckResult& c : r.checks)
        if (!c.ok) {
            names.insert(c.name.toStdString());
            EXPECT_FALSE(c.reason.isEmpty()) << c.name.toStdString() << " fails without a reason";
        }
    return names;
}

// Flips the last byte of needle where it stands in haystack (once).
QByteArray tamper(QByteArray haystack, const QByteArray& needle)
{
    const int at = haystack.indexOf(needle);
    EXPECT_GE(at, 0);
    haystack[at + needle.size() - 1] = static_cast<char>(haystack.at(at + needle.size() - 1) ^ 0x01);
    return haystack;
}

class SignatureCheck : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { maker = new Maker; }
    static void TearDownTestSuite()
    {
        delete maker;
        maker = nullptr;
    }

    // A signature made now over a seal valid from 10 days ago for a year; layout 4 unless said.
    static Maker::SignatureParts partsAt(const QDateTime& signingTime, int layout = 4)
    {
        Maker::SignatureParts p;
        p.layout = layout;
        p.timeInfo = layout == 2 ? Maker::bitStringTime(signingTime) : kTestDer::generalizedTime(signingTime);
        p.seal = maker->makeSeal(sealParts(layout == 2 ? 2 : 4));
        return p;
    }
    static Maker::SealParts sealParts(int version)
    {
        Maker::SealParts s;
        s.version = version;
        s.validStart = QDateTime::currentDateTimeUtc().addDays(-10);
        return s;
    }

    // A version-2 signature by the RSA fixture signer (SHA-1), over a seal that lists it.
    static Maker::Signature rsaSigned(const QDateTime& signingTime)
    {
        const QByteArray cert = fixture("rsa_ee_sha1.der");
        auto s = sealParts(2);
        s.certs = {cert};
        auto p = partsAt(signingTime, 2);
        p.seal = maker->makeSeal(s);
        p.algorithm = "1.2.840.113549.1.1.5";
        p.signCert = cert;
        p.rsaKeyPem = fixture("testkey_rsa_ee.pem");
        return maker->make(p);
    }
    static QByteArray fixture(const char* name)
    {
        QFile f(QStringLiteral(KSEAL_SOURCE_DIR "/tests/fixtures/certs/") + QLatin1String(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        return f.readAll();
    }

    static Maker* maker;
    // The IDs the test kits sign under, on a crypto peer of the test's own.
    const kWorkerContexts contexts{1, {kSm2TestSigner::kSystemId}};
    const kReaderContext& context() const { return contexts.at(0); }
};
Maker* SignatureCheck::maker = nullptr;

TEST_F(SignatureCheck, EachKindOfTamperingFailsItsOwnCheck)
{
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QByteArray hash(32, '\x11'); // what the maker signs as dataHash by default
    struct Case
    {
        const char* name;
        std::function<QByteArray()> make;
        QByteArray expectedHash;
        std::set<std::string> fails;
    };
    const std::vector<Case> cases = {
        {"v4 good, DER value", [&] { return maker->make(partsAt(now)).der; }, {}, {}},
        {"v4 good, raw value", [&] { auto p = partsAt(now); p.form = Maker::ValueForm::Raw; return maker->make(p).der; }, {}, {}},
        {"v4 good, unpadded DER value", [&] { auto p = partsAt(now); p.form = Maker::ValueForm::UnpaddedDer; return maker->make(p).der; }, {}, {}},
        {"v2 layout good", [&] { return maker->make(partsAt(now, 2)).der; }, {}, {}},
        {"version 1 header read as version 2", [&] { auto p = partsAt(now, 2); p.version = 1; return maker->make(p).der; }, {}, {}},
        {"signature under the GM/T 0009 default ID", [&] { auto p = partsAt(now); p.userId = kSm2TestSigner::kDefaultId; return maker->make(p).der; }, {}, {}},
        {"seal under the default ID, raw value", [&] {
             auto s = sealParts(4);
             s.userId = kSm2TestSigner::kDefaultId;
             s.form = Maker::ValueForm::Raw;
             auto p = partsAt(now);
             p.seal = maker->makeSeal(s);
             return maker->make(p).der; }, {}, {}},
        {"v2 seal under the default ID", [&] {
             auto s = sealParts(2);
             s.userId = kSm2TestSigner::kDefaultId;
             auto p = partsAt(now, 2);
             p.seal = maker->makeSeal(s);
             return maker->make(p).der; }, {}, {}},
        {"v2 signature by an RSA signer", [&] { return rsaSigned(now).der; }, {}, {}},
        {"RSA signature value altered", [&] { auto m = rsaSigned(now); return tamper(m.der, m.value); }, {}, {"signatureValue"}},
        {"signature under an unknown ID", [&] { auto p = partsAt(now); p.userId = "0000000000000000"; return maker->make(p).der; }, {}, {"signatureValue"}},
        {"signature value altered", [&] { auto m = maker->make(partsAt(now)); return tamper(m.der, m.value); }, {}, {"signatureValue"}},
        {"raw signature value altered", [&] {
             auto p = partsAt(now);
             p.form = Maker::ValueForm::Raw;
             auto m = maker->make(p);
             return tamper(m.der, m.value); }, {}, {"signatureValue"}},
        {"seal picture altered after the maker signed", [&] {
             auto p = partsAt(now);
             p.seal = tamper(p.seal, QByteArray(16, '\x5A'));
             return maker->make(p).der; }, {}, {"sealSignature"}},
        {"v2 seal picture altered", [&] {
             auto p = partsAt(now, 2);
             p.seal = tamper(p.seal, QByteArray(16, '\x5A'));
             return maker->make(p).der; }, {}, {"sealSignature"}},
        {"document hash matches", [&] { return maker->make(partsAt(now)).der; }, hash, {}},
        {"document hash differs", [&] { return maker->make(partsAt(now)).der; }, QByteArray(32, '\x12'), {"documentHash"}},
        {"seal expired before the signing", [&] {
             auto s = sealParts(4);
             s.validStart = now.addDays(-30);
             s.validEnd = now.addDays(-10);
             auto p = partsAt(now);
             p.seal = maker->makeSeal(s);
             return maker->make(p).der; }, {}, {"sealValidAtSigning"}},
        {"seal not yet valid at the signing", [&] {
             auto s = sealParts(4);
             s.validStart = now.addDays(1);
             auto p = partsAt(now);
             p.seal = maker->makeSeal(s);
             return maker->make(p).der; }, {}, {"sealValidAtSigning"}},
        {"signer not in the seal", [&] {
             auto s = sealParts(4);
             s.certs = {maker->makerCert()};
             auto p = partsAt(now);
             p.seal = maker->makeSeal(s);
             return maker->make(p).der; }, {}, {"signerInSeal"}},
        {"v2 seal without the signer", [&] {
             auto s = sealParts(2);
             s.certs = {maker->makerCert()};
             auto p = partsAt(now, 2);
             p.seal = maker->makeSeal(s);
             return maker->make(p).der; }, {}, {"signerInSeal"}},
        {"signer listed by its SM3 digest", [&] {
             auto s = sealParts(4);
             s.certDigests = {{"SM3", sm3(maker->signerCert())}};
             auto p = partsAt(now);
             p.seal = maker->makeSeal(s);
             return maker->make(p).der; }, {}, {}},
        {"digest list without the signer", [&] {
             auto s = sealParts(4);
             s.certDigests = {{"SM3", sm3(maker->makerCert())}};
             auto p = partsAt(now);
             p.seal = maker->makeSeal(s);
             return maker->make(p).der; }, {}, {"signerInSeal"}},
        {"signed before the signer certificate was valid", [&] { return maker->make(partsAt(now.addDays(-5))).der; }, {}, {"signerCertValidAtSigning"}},
        {"signing time unreadable (UTCTime in version 2)", [&] {
             auto p = partsAt(now, 2);
             p.timeInfo = kTestDer::utcTime(now);
             return maker->make(p).der; }, {}, {"sealValidAtSigning", "signerCertValidAtSigning"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kSignatureReport r = kSignatureCheck(c.expectedHash).check(c.make(), context());
        ASSERT_TRUE(r.readable) << r.error.toStdString();
        EXPECT_EQ(failing(r), c.fails);
        EXPECT_EQ(r.ok(), c.fails.empty());
        EXPECT_EQ(r.checks.size(), c.expectedHash.isEmpty() ? 5 : 6);
    }
}

TEST_F(SignatureCheck, ReportsWhatItRead)
{
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(-60);
    const kSignatureReport r = kSignatureCheck().check(maker->make(partsAt(now)).der, context());
    EXPECT_EQ(r.version, 4);
    EXPECT_EQ(r.esID, QStringLiteral("ES-TEST-0001"));
    EXPECT_EQ(r.sealName, QStringLiteral("Test Seal"));
    EXPECT_EQ(r.signingTime.toSecsSinceEpoch(), now.toSecsSinceEpoch());
}

TEST_F(SignatureCheck, RefusesWhatIsNoSignature)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"not DER", QByteArray("hello world")},
        {"a seal, not a signature", maker->makeSeal(4)},
        {"truncated signature", maker->make(partsAt(now)).der.left(100)},
        {"version 3", [&] { auto p = partsAt(now); p.version = 3; return maker->make(p).der; }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const kSignatureReport r = kSignatureCheck().check(c.bytes, context());
        EXPECT_FALSE(r.ok());
        if (!r.readable) {
            EXPECT_FALSE(r.error.isEmpty());
            EXPECT_TRUE(r.checks.isEmpty());
        }
    }
}

TEST(SignatureCheckText, NamesThatAreNotUtf8ReadAsGb18030)
{
    // "电子印章" in UTF-8 and in GBK.
    const std::string utf8 = "\xe7\x94\xb5\xe5\xad\x90\xe5\x8d\xb0\xe7\xab\xa0";
    const std::string gbk = "\xb5\xe7\xd7\xd3\xd3\xa1\xd5\xc2";
    EXPECT_EQ(kSignatureCheck::displayText(utf8), QString::fromUtf8(utf8.c_str()));
    EXPECT_EQ(kSignatureCheck::displayText(gbk), QString::fromUtf8(utf8.c_str()));
    EXPECT_EQ(kSignatureCheck::displayText("plain"), QStringLiteral("plain"));
}

} // namespace
