// The reference SM2 signer used by the seal and signature tests.
#include "kSm2TestSigner.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

// Reads a fixture from the source tree's certificate folder. A missing or unreadable file gives an
// empty array, and the callers catch that with their own emptiness or validity checks.
QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(KSEAL_SOURCE_DIR "/tests/fixtures/certs/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A signature made with no ID argument verifies only when verify is also given no ID. Passing
// kDefaultId explicitly fails, so the two calls sign under different IDs. Signing with kDefaultId
// turns it around, and one byte appended to the data breaks verification in either case.
TEST(kSm2TestSigner, SignaturesVerifyOnlyUnderTheirOwnId)
{
    kSm2TestSigner signer;
    ASSERT_TRUE(signer.valid());
    const QByteArray key = signer.publicKey();
    ASSERT_EQ(key.size(), 64);
    const QByteArray data("the bytes a seal maker signs");

    const QByteArray sig = signer.sign(data);
    EXPECT_TRUE(kSm2TestSigner::verify(key, data, sig));
    EXPECT_FALSE(kSm2TestSigner::verify(key, data, sig, kSm2TestSigner::kDefaultId));
    EXPECT_FALSE(kSm2TestSigner::verify(key, data + "x", sig));

    const QByteArray other = signer.sign(data, kSm2TestSigner::kDefaultId);
    EXPECT_TRUE(kSm2TestSigner::verify(key, data, other, kSm2TestSigner::kDefaultId));
}

TEST(kSm2TestSigner, RawAndDerFormsCarryTheSameNumbers)
{
    kSm2TestSigner signer;
    const QByteArray data("abc");
    const QByteArray der = signer.sign(data);
    // The raw form is r followed by s, each 32 bytes wide, so it is 64 bytes whatever the DER
    // lengths were.
    const QByteArray raw = kSm2TestSigner::derToRaw(der);
    ASSERT_EQ(raw.size(), 64);
    EXPECT_EQ(kSm2TestSigner::rawToDer(raw), der);
    // 70 bytes are a two-byte SEQUENCE header and two INTEGERs, each a two-byte header plus all 32
    // bytes. So r starts at 2+2=4 and s at 4+32+2=38, with no zero byte added in front of either.
    const QByteArray unpadded = kSm2TestSigner::rawToUnpaddedDer(raw);
    EXPECT_EQ(unpadded.size(), 70);
    EXPECT_EQ(unpadded.mid(4, 32), raw.left(32));
    EXPECT_EQ(unpadded.mid(38, 32), raw.mid(32));
}

TEST(kSm2TestSigner, FixtureKeyMatchesFixtureCertificateAndCertsAreMadeAtRunTime)
{
    kSm2TestSigner fromPem(fixture("testkey_sm2_ee.pem"));
    ASSERT_TRUE(fromPem.valid());
    const QByteArray cert = fixture("sm2_ee.der");
    ASSERT_FALSE(cert.isEmpty());
    // The uncompressed point 04 || X || Y sits at the end of the SubjectPublicKeyInfo.
    EXPECT_TRUE(cert.contains(QByteArray(1, '\x04') + fromPem.publicKey()));

    kSm2TestSigner fresh;
    // The certificate is built on each run from a freshly made key. The test finds that key's
    // uncompressed point and the subject text among its bytes.
    const QByteArray self = fresh.selfSignedCert(QStringLiteral("Seal Maker"));
    EXPECT_TRUE(self.contains(QByteArray(1, '\x04') + fresh.publicKey()));
    EXPECT_TRUE(self.contains("Seal Maker"));
}

TEST(kSm2TestSigner, RsaSignatureIsKeySized)
{
    // An RSA signature is as long as the modulus, so 256 bytes follows from a 2048-bit fixture
    // key. Text that does not parse as a key gives an empty result.
    EXPECT_EQ(kSm2TestSigner::rsaSign(fixture("testkey_rsa_ee.pem"), "abc").size(), 256);
    EXPECT_TRUE(kSm2TestSigner::rsaSign("not a key", "abc").isEmpty());
}

} // namespace
