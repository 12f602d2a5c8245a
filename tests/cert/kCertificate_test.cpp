// Tests of kCertificate: fixture certificates, names, keys, times, extension texts, hostile input.
#include "kCertificate.h"
#include "kCertificateText.h"

#include <functional>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "kCertTestKit.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"

namespace {

// Content octets of the OID 1.2.156.10197.1.301 (the SM2 curve).
const QByteArray kSm2CurveOid = QByteArray::fromHex("2a811ccf5501822d");

// Each test of this fixture runs with TZ set to Asia/Shanghai; the guard puts back the previous TZ
// when the test object is destroyed.
class CertTest : public ::testing::Test
{
protected:
    // Wall-clock checks below are written for a UTC+8 machine.
    TzGuard tz{"Asia/Shanghai"};
};

// One fixture file's expected reading: the exact strings the reader must return, plus keyOid2 as
// raw OID content octets, which stays empty for RSA.
struct FixtureCase
{
    const char* file;
    int version;
    const char* serial;
    const char* signature;
    const char* hash;
    const char* keyOid;
    QByteArray keyOid2;
    int keySize; // 0: DER RSAPublicKey, checked by its first octet
    const char* issuerDN;
    const char* subjectDN;
    const char* issuerCN;
    const char* subjectCN;
    const char* subjectE;
    const char* subjectO;
    const char* subjectOU;
};

TEST_F(CertTest, FixturesGiveNamesKeysAndAlgorithms)
{
    // The two SM2 fixtures are an end entity and its root, with the root self-issued; the two RSA
    // ones differ in signature hash, version and subject shape.
    const FixtureCase cases[] = {
        {"sm2_ee.der", 2, "2001", "SM3WithSM2", "SM3", "1.2.840.10045.2.1", kSm2CurveOid, 64,
         "C=CN,O=KSeal Test,OU=Test CA,CN=KSeal Test SM2 Root CA",
         "C=CN,O=KSeal Test,OU=Signing,CN=KSeal SM2 Signer,E=signer@kseal.test",
         "KSeal Test SM2 Root CA", "KSeal SM2 Signer", "signer@kseal.test", "KSeal Test", "Signing"},
        {"sm2_ca.der", 2, "1001", "SM3WithSM2", "SM3", "1.2.840.10045.2.1", kSm2CurveOid, 64,
         "C=CN,O=KSeal Test,OU=Test CA,CN=KSeal Test SM2 Root CA",
         "C=CN,O=KSeal Test,OU=Test CA,CN=KSeal Test SM2 Root CA", "KSeal Test SM2 Root CA",
         "KSeal Test SM2 Root CA", "", "KSeal Test", "Test CA"},
        {"rsa_ee_sha256.der", 2, "4001", "sha256RSA", "sha256", "1.2.840.113549.1.1.1", {}, 0,
         "C=CN,S=Beijing,L=Haidian,O=KSeal Test,OU=Test CA,CN=KSeal Test RSA Root CA",
         "C=CN,O=KSeal Test,OU=Signing,CN=KSeal RSA Signer,E=rsa@kseal.test",
         "KSeal Test RSA Root CA", "KSeal RSA Signer", "rsa@kseal.test", "KSeal Test", "Signing"},
        // Serial 0xA1 is written 00 A1; the second CN wins the field, both stay in the DN.
        {"rsa_ee_sha1.der", 0, "00a1", "sha1-with-rsa-signature", "sha1", "1.2.840.113549.1.1.1",
         {}, 0, "C=CN,S=Beijing,L=Haidian,O=KSeal Test,OU=Test CA,CN=KSeal Test RSA Root CA",
         "C=CN,O=KSeal Test,OU=Legacy,CN=First Name,CN=Second Name", "KSeal Test RSA Root CA",
         "Second Name", "", "KSeal Test", "Legacy"},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray der = readFixture(c.file);
        ASSERT_FALSE(der.isEmpty());
        kCertificate cert;
        ASSERT_TRUE(cert.open(der));
        const OpenSslView ref = readWithOpenSsl(der);
        ASSERT_TRUE(ref.ok);

        // rawCert returns the input bytes unchanged, which is why the outer DER is compared whole.
        EXPECT_EQ(cert.rawCert(), der.toStdString());
        EXPECT_EQ(cert.version(), ref.version);
        // A version of 0 in the table means only the OpenSSL agreement is checked for that
        // fixture.
        if (c.version) {
            EXPECT_EQ(cert.version(), c.version);
        }
        // The serial is the lower-case hex of the INTEGER content octets, so a leading 00 sign
        // octet stays, as in "00a1".
        EXPECT_EQ(cert.certSerialNumber(), c.serial);
        EXPECT_EQ(cert.signature(), c.signature);
        EXPECT_EQ(cert.hashAlgName(), c.hash);
        EXPECT_EQ(cert.subjectPublicKeyAlgorithmOID1(), c.keyOid);
        // Both sides go through toHex so that a mismatch prints readable hex, and an empty keyOid2
        // matches an empty OID2.
        EXPECT_EQ(QByteArray::fromStdString(cert.subjectPublicKeyAlgorithmOID2()).toHex(),
                  c.keyOid2.toHex());
        EXPECT_EQ(cert.issuerDN(), c.issuerDN);
        EXPECT_EQ(cert.subjectDN(), c.subjectDN);
        EXPECT_EQ(cert.issuerCN(), c.issuerCN);
        EXPECT_EQ(cert.subjectCN(), c.subjectCN);
        EXPECT_EQ(cert.subjectE(), c.subjectE);
        EXPECT_EQ(cert.subjectO(), c.subjectO);
        EXPECT_EQ(cert.subjectOU(), c.subjectOU);

        if (c.keySize) {
            // X || Y without the 04 of the uncompressed point.
            ASSERT_EQ(cert.subjectPublicKey().size(), size_t(c.keySize));
            // OpenSSL's BIT STRING content is 04, X, Y (65 octets); the reader's 64 octets with 04
            // put in front must be exactly that.
            EXPECT_EQ(std::string(1, '\x04') + cert.subjectPublicKey(), ref.publicKeyBits);
        } else {
            EXPECT_EQ(cert.subjectPublicKey(), ref.publicKeyBits);
            // For RSA the BIT STRING content is a DER RSAPublicKey, so the first octet must be the
            // SEQUENCE tag 0x30.
            EXPECT_EQ(cert.subjectPublicKey().at(0), '\x30');
        }
        // Validity: the instant plus the local offset (8 hours), marked UTC.
        EXPECT_EQ(cert.notBefore(), shifted(ref.notBeforeUtc, 8));
        EXPECT_EQ(cert.notAfter(), shifted(ref.notAfterUtc, 8));
        // The value is marked Qt::UTC even though it holds the local wall-clock time.
        EXPECT_EQ(cert.notBefore().timeSpec(), Qt::UTC);
    }
}

TEST_F(CertTest, IssuerFieldsAndGeneralizedTime)
{
    kCertificate cert;
    ASSERT_TRUE(cert.open(readFixture("rsa_ee_sha1.der")));
    EXPECT_EQ(cert.issuerC(), "CN");
    EXPECT_EQ(cert.issuerO(), "KSeal Test");
    EXPECT_EQ(cert.issuerOU(), "Test CA");

    // The CA's notAfter lies past 2049 and is therefore a GeneralizedTime.
    kCertificate ca;
    const QByteArray der = readFixture("rsa_ca.der");
    ASSERT_TRUE(ca.open(der));
    // A year of 2050 or later can only come from a GeneralizedTime, since a UTCTime's two-digit
    // year covers 1950 to 2049 only; so this also runs the GeneralizedTime path inside open.
    EXPECT_GE(ca.notAfter().date().year(), 2050);
    EXPECT_EQ(ca.notAfter(), shifted(readWithOpenSsl(der).notAfterUtc, 8));
}

TEST_F(CertTest, TimeConversionShowsLocalWallClock)
{
    struct Case
    {
        bool generalized;
        const char* in;
        const char* out; // empty: null date-time
    } const cases[] = {
        {false, "491231160000Z", "2050-01-01 00:00:00"},
        {false, "500101000000Z", "1950-01-01 08:00:00"},
        {false, "000229235959Z", "2000-03-01 07:59:59"},
        {true, "20491231160000Z", "2050-01-01 00:00:00"},
        {true, "19700101000000Z", "1970-01-01 08:00:00"},
        // The zone letter is the caller's check; these two only need the length.
        {false, "4912311600000", "2050-01-01 00:00:00"},
        {false, "49123116000Z", ""},
        {false, "20491231160000Z", ""},
        {true, "491231160000Z", ""},
        {false, "491331160000Z", ""},
        {false, "4912311600x0Z", ""},
        {true, "2049-231160000Z", ""},
        {false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const QDateTime dt = c.generalized ? kCertificate::fromGeneralizedTime(c.in)
                                           : kCertificate::fromUTCTime(c.in);
        // An empty expected text means the conversion must return an invalid (null) QDateTime.
        if (*c.out) {
            ASSERT_TRUE(dt.isValid());
            EXPECT_EQ(text(dt), c.out);
            EXPECT_EQ(dt.timeSpec(), Qt::UTC);
        } else {
            EXPECT_FALSE(dt.isValid());
        }
    }
}

TEST(CertTimeZoneTest, OffsetFollowsTheZone)
{
    struct Case
    {
        const char* zone;
        int hours;
        const char* shown; // 491231160000Z
    } const cases[] = {
        {"Asia/Shanghai", 8, "2050-01-01 00:00:00"},
        {"UTC", 0, "2049-12-31 16:00:00"},
        {"America/New_York", -5, "2049-12-31 11:00:00"},
    };
    // The same instant, 16:00 UTC on 2049-12-31, must read as 00:00 next day at +8, 16:00 at 0 and
    // 11:00 at -5; each iteration's guard restores TZ before the next zone is set.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        TzGuard tz(c.zone);
        EXPECT_EQ(kCertificate::localTimeZone(), c.hours);
        EXPECT_EQ(text(kCertificate::fromUTCTime("491231160000Z")), c.shown);
    }
}

// Replaces the last octet ("Z") of the n-th time in the validity of a certificate.
QByteArray withTimeZoneLetter(const QByteArray& der, int which, char letter)
{
    // Unwraps outer SEQUENCE, Certificate and TBSCertificate; with the [0] version at index 0,
    // element 4 is Validity, whose element which (0 notBefore, 1 notAfter) is edited.
    std::vector<Tlv> cert = splitDer(splitDer(der)[0].content);
    std::vector<Tlv> tbs = splitDer(cert[0].content);
    std::vector<Tlv> validity = splitDer(tbs[4].content);
    validity[which].content[validity[which].content.size() - 1] = letter;
    // Each level is re-encoded from the innermost out, so every length stays consistent after the
    // edit.
    tbs[4].content = joinDer(validity);
    cert[0].content = joinDer(tbs);
    return tlv(0x30, joinDer(cert));
}

TEST_F(CertTest, TimeNotEndingInZFailsTheOpen)
{
    struct Case
    {
        const char* file;
        int which;
    } const cases[] = {{"sm2_ee.der", 0}, {"sm2_ee.der", 1}, {"rsa_ca.der", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " time " + std::to_string(c.which));
        const QByteArray der = readFixture(c.file);
        kCertificate same;
        // Writing 'Z' back leaves the bytes as they were, so this rebuild must open and any
        // failure below comes from the letter alone.
        EXPECT_TRUE(same.open(withTimeZoneLetter(der, c.which, 'Z')));
        kCertificate cert;
        EXPECT_FALSE(cert.open(withTimeZoneLetter(der, c.which, '0')));
        // A failed open leaves nothing behind, not even the raw bytes.
        EXPECT_TRUE(cert.rawCert().empty());
    }
}

// Rebuilds a certificate after changing its TBSCertificate elements.
QByteArray withTbs(const QByteArray& der, const std::function<void(std::vector<Tlv>&)>& change)
{
    // Same unwrap and rebuild as above, with the whole TBS element list handed to change; lengths
    // are recomputed afterwards by joinDer and tlv.
    std::vector<Tlv> cert = splitDer(splitDer(der)[0].content);
    std::vector<Tlv> tbs = splitDer(cert[0].content);
    change(tbs);
    cert[0].content = joinDer(tbs);
    return tlv(0x30, joinDer(cert));
}

// Each mutation must make open return false and leave rawCert empty, without crashing.
TEST_F(CertTest, MalformedTbsFailsWithoutCrash)
{
    const QByteArray der = readFixture("sm2_ee.der");
    // Element indexes with the version present: 1 serial, 2 algorithm, 3 issuer, 4 validity,
    // 5 subject, 6 key, 7 extensions.
    struct Case
    {
        const char* name;
        std::function<void(std::vector<Tlv>&)> change;
    } const cases[] = {
        {"serial missing", [](auto& t) { t.erase(t.begin() + 1); }},
        {"serial empty", [](auto& t) { t[1].content.clear(); }},
        {"serial as OCTET STRING", [](auto& t) { t[1].tag = 0x04; }},
        {"algorithm missing", [](auto& t) { t.erase(t.begin() + 2); }},
        {"algorithm without OID", [](auto& t) { t[2].content = tlv(0x05, {}); }},
        {"algorithm empty", [](auto& t) { t[2].content.clear(); }},
        {"issuer missing", [](auto& t) { t.erase(t.begin() + 3); }},
        {"issuer RDN not a SET", [](auto& t) { t[3].content[0] = char(0x30); }},
        {"issuer RDN empty", [](auto& t) { t[3].content = tlv(0x31, {}); }},
        {"issuer attribute not a SEQUENCE",
         [](auto& t) { t[3].content = tlv(0x31, tlv(0x02, QByteArray(1, '\x01'))); }},
        {"validity missing", [](auto& t) { t.erase(t.begin() + 4); }},
        {"validity with one time",
         [](auto& t) { t[4].content = tlv(0x17, "491231160000Z"); }},
        {"validity time as INTEGER",
         [](auto& t) { t[4].content = tlv(0x02, QByteArray(1, '\x01')) + tlv(0x17, "491231160000Z"); }},
        {"validity empty time", [](auto& t) { t[4].content = tlv(0x17, {}) + tlv(0x17, {}); }},
        {"validity bad month",
         [](auto& t) { t[4].content = tlv(0x17, "491331160000Z") + tlv(0x17, "491231160000Z"); }},
        {"validity short time",
         [](auto& t) { t[4].content = tlv(0x17, "4912311600Z") + tlv(0x17, "491231160000Z"); }},
        {"subject missing", [](auto& t) { t.erase(t.begin() + 5, t.end()); }},
        {"key missing", [](auto& t) { t.erase(t.begin() + 6, t.end()); }},
        {"key algorithm missing", [](auto& t) { t[6].content = tlv(0x03, QByteArray(2, '\0')); }},
        {"key algorithm without OID",
         [](auto& t) { t[6].content = tlv(0x30, tlv(0x05, {})) + tlv(0x03, QByteArray(2, '\0')); }},
        {"key BIT STRING missing",
         [](auto& t) { t[6].content = splitDer(t[6].content)[0].tag == 0x30
                                          ? tlv(0x30, splitDer(t[6].content)[0].content)
                                          : QByteArray(); }},
        {"key BIT STRING empty", [](auto& t) {
             auto parts = splitDer(t[6].content);
             parts[1].content.clear();
             t[6].content = joinDer(parts);
         }},
        {"everything after the version missing", [](auto& t) { t.erase(t.begin() + 1, t.end()); }},
        {"TBS empty", [](auto& t) { t.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kCertificate cert;
        // Every case starts from the same fixture bytes; change works on its own copy of the
        // element list.
        EXPECT_FALSE(cert.open(withTbs(der, c.change)));
        EXPECT_TRUE(cert.rawCert().empty());
    }
}

// Each odd TBS must still open; check then states what the reader made of it.
TEST_F(CertTest, TolerableOddities)
{
    const QByteArray der = readFixture("sm2_ee.der");
    struct Case
    {
        const char* name;
        std::function<void(std::vector<Tlv>&)> change;
        std::function<void(const kCertificate&)> check;
    } const cases[] = {
        {"v1 without version or extensions",
         [](auto& t) {
             // The tail is erased before the first element because erasing index 0 first would
             // shift the extensions' index from 7 to 6; without [0] the serial becomes element 0
             // and the version reads as 0.
             t.erase(t.begin() + 7, t.end());
             t.erase(t.begin());
         },
         [](const kCertificate& c) {
             EXPECT_EQ(c.version(), 0);
             EXPECT_EQ(c.certSerialNumber(), "2001");
             EXPECT_TRUE(c.keyUsage().empty());
             EXPECT_EQ(c.subjectPublicKey().size(), 64u);
         }},
        {"[0] without its INTEGER",
         [](auto& t) { t[0].content = tlv(0x05, {}); },
         [](const kCertificate& c) {
             EXPECT_EQ(c.version(), 0);
             EXPECT_EQ(c.certSerialNumber(), "2001");
         }},
        {"subject unique ID before the extensions",
         [](auto& t) { t.insert(t.begin() + 7, Tlv{0x82, QByteArray::fromHex("00a1b2")}); },
         [](const kCertificate& c) { EXPECT_FALSE(c.keyUsage().empty()); }},
        {"extensions that are not DER",
         [](auto& t) { t[7].content = tlv(0x30, tlv(0x30, tlv(0x06, QByteArray::fromHex("551d0f"))
                                                          + tlv(0x04, "not der"))); },
         [](const kCertificate& c) { EXPECT_TRUE(c.keyUsage().empty()); }},
        {"extensions that are garbage",
         [](auto& t) { t[7].content = tlv(0x02, QByteArray(1, '\x05')); },
         [](const kCertificate& c) { EXPECT_EQ(c.subjectCN(), "KSeal SM2 Signer"); }},
        {"subject attribute with a non-OID type is skipped",
         [](auto& t) {
             // The first RDN's attribute type is an INTEGER and is dropped; only the second RDN
             // reaches the DN and the CN.
             t[5].content = tlv(0x31, tlv(0x30, tlv(0x02, QByteArray(1, '\x01')) + tlv(0x0C, "x")))
                 + tlv(0x31, tlv(0x30, tlv(0x06, QByteArray::fromHex("550403")) + tlv(0x0C, "Kept")));
         },
         [](const kCertificate& c) {
             EXPECT_EQ(c.subjectDN(), "CN=Kept");
             EXPECT_EQ(c.subjectCN(), "Kept");
         }},
        {"empty subject",
         [](auto& t) { t[5].content.clear(); },
         [](const kCertificate& c) { EXPECT_EQ(c.subjectDN(), ""); }},
        {"multi-valued RDN and unknown attributes",
         [](auto& t) {
             t[5].content = tlv(0x31, tlv(0x30, tlv(0x06, QByteArray::fromHex("550403")) + tlv(0x13, "A"))
                                          + tlv(0x30, tlv(0x06, QByteArray::fromHex("550405")) + tlv(0x13, "42")))
                 + tlv(0x31, tlv(0x30, tlv(0x06, QByteArray::fromHex("55042a")) + tlv(0x0C, "Given")))
                 + tlv(0x31, tlv(0x30, tlv(0x06, QByteArray::fromHex("55042d")) + tlv(0x0C, "u1")));
         },
         [](const kCertificate& c) { EXPECT_EQ(c.subjectDN(), "CN=A,OID.2.5.4.5=42,G=Given,OID.2.5.4.45=u1"); }},
        {"signature algorithm OID text of 99 characters",
         [](auto& t) { t[2].content = tlv(0x06, QByteArray(1, '\x2a') + QByteArray(48, '\x09')); },
         [](const kCertificate& c) {
             EXPECT_EQ(c.signature().size(), 99u);
             EXPECT_EQ(c.signature().substr(0, 6), "1.2.9.");
         }},
        {"signature algorithm OID text of 100 characters gives an empty name",
         [](auto& t) { t[2].content = tlv(0x06, QByteArray::fromHex("2a0a") + QByteArray(47, '\x09')); },
         [](const kCertificate& c) {
             EXPECT_EQ(c.signature(), "");
             EXPECT_EQ(c.subjectCN(), "KSeal SM2 Signer");
         }},
        {"RSA-style NULL key parameters leave OID2 empty",
         [](auto& t) {
             auto parts = splitDer(t[6].content);
             // The ecPublicKey OID followed by NULL instead of a curve OID: OID1 is still read and
             // OID2 stays empty because the parameters are not an OID.
             parts[0].content = tlv(0x06, QByteArray::fromHex("2a8648ce3d0201")) + tlv(0x05, {});
             t[6].content = joinDer(parts);
         },
         [](const kCertificate& c) {
             EXPECT_TRUE(c.subjectPublicKeyAlgorithmOID2().empty());
             EXPECT_EQ(c.subjectPublicKeyAlgorithmOID1(), "1.2.840.10045.2.1");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kCertificate cert;
        ASSERT_TRUE(cert.open(withTbs(der, c.change)));
        c.check(cert);
    }
}

TEST_F(CertTest, EveryPrefixAndByteFlipIsSafe)
{
    const QByteArray der = readFixture("rsa_ee_sha256.der");
    // Every prefix, from empty to one octet short, goes through open; the results are ignored
    // since only the absence of a crash is tested here.
    for (int n = 0; n < der.size(); ++n) {
        kCertificate cert;
        // Short prefixes end inside the outer element and fail; the point is that none crashes.
        (void)cert.open(der.left(n));
    }
    for (int i = 0; i < der.size(); ++i) {
        QByteArray flipped = der;
        // Each octet in turn is inverted (XOR 0xFF), one at a time, on a fresh copy.
        flipped[i] = char(flipped[i] ^ 0xFF);
        kCertificate cert;
        (void)cert.open(flipped);
    }
    kCertificate cert;
    // One octet short, the outer length runs past the data, so this prefix must fail.
    EXPECT_FALSE(cert.open(der.left(der.size() - 1)));
}

TEST_F(CertTest, RejectsNonCertificates)
{
    // Empty input, a lone 00, a bare INTEGER, an empty SEQUENCE, a SEQUENCE holding only an
    // INTEGER or an empty SEQUENCE, an indefinite length (80), a five-octet long-form length, and
    // PEM text instead of DER.
    const QByteArray cases[] = {
        {},
        QByteArray::fromHex("00"),
        QByteArray::fromHex("020100"),
        QByteArray::fromHex("3000"),
        QByteArray::fromHex("3003020100"),
        QByteArray::fromHex("30023000"),
        QByteArray::fromHex("3080"),
        QByteArray::fromHex("30850000000001"),
        readFixture("sm2_ee.pem"),
    };
    for (const QByteArray& c : cases) {
        SCOPED_TRACE(c.left(16).toHex().toStdString());
        kCertificate cert;
        EXPECT_FALSE(cert.open(c));
        kCertificate viaString;
        // The std::string overload must reject the same bytes.
        EXPECT_FALSE(viaString.open(c.toStdString()));
    }
}

TEST_F(CertTest, OpenAgainStartsFromNothing)
{
    kCertificate cert;
    ASSERT_TRUE(cert.open(readFixture("sm2_ee.der")));
    // Fields that the SM2 certificate set and the RSA one lacks (E, key usage, OID2) must be
    // cleared by the second open, not carried over.
    ASSERT_TRUE(cert.open(readFixture("rsa_ee_sha1.der")));
    EXPECT_EQ(cert.subjectE(), "");
    EXPECT_TRUE(cert.keyUsage().empty());
    EXPECT_TRUE(cert.subjectPublicKeyAlgorithmOID2().empty());
    EXPECT_EQ(cert.subjectCN(), "Second Name");

    // A failed open clears everything, including what the previous successful open read.
    EXPECT_FALSE(cert.open(QByteArray::fromHex("3000")));
    EXPECT_TRUE(cert.rawCert().empty());
    EXPECT_TRUE(cert.subjectCN().empty());
}

TEST_F(CertTest, CloseKeepsTheFieldsAndStringFormMatches)
{
    const QByteArray der = readFixture("sm2_ee.der");
    kCertificate cert;
    // Opened through the std::string overload; close must keep the parsed fields and the raw
    // bytes.
    ASSERT_TRUE(cert.open(der.toStdString()));
    const std::string dn = cert.subjectDN();
    cert.close();
    EXPECT_EQ(cert.subjectDN(), dn);
    EXPECT_EQ(cert.subjectPublicKey().size(), 64u);
    EXPECT_EQ(cert.rawCert(), der.toStdString());
}

TEST_F(CertTest, ExtensionTexts)
{
    const QByteArray der = readFixture("sm2_ee.der");
    kCertificate cert;
    ASSERT_TRUE(cert.open(der));
    // digitalSignature, nonRepudiation, keyEncipherment: first octet E0, labels in table order.
    EXPECT_EQ(cert.keyUsage(), "Digital Signature,Key Encipherment,Non-Repudiation (e0)");
    // The Netscape type octet is E0 as well; its labels follow that extension's own table order.
    EXPECT_EQ(cert.netscapeCertType(), "Email,SSL Server,SSL Client (e0)");
    EXPECT_EQ(cert.basicConstraints(), "Subject Type=End Entity\nPath Length Constraint=None");
    EXPECT_EQ(cert.subjectAltName(), "DNS Name=signer.kseal.test\nDNS Name=www.kseal.test\n");
    EXPECT_EQ(cert.enhancedKeyUsage(), "Server authentication\nClient authentication\nSecure E-mail\n");
    EXPECT_EQ(cert.authorityInfoAccess(),
              "[1]Authority Info Access\n    Access Method=Online Certificate Status Protocol\n"
              "    Alternative Name:\n        URL=http://ocsp.kseal.test\n"
              "[2]Authority Info Access\n    Access Method=Certificate authority issuers\n"
              "    Alternative Name:\n        URL=http://ca.kseal.test/ca.der\n");
    EXPECT_EQ(cert.crlDistributionPoints(),
              "[1]CRL Distribution Point\n    Distribution Point Name:\n        Full Name:\n"
              "URL=http://crl.kseal.test/ca.crl\n");
    EXPECT_EQ(cert.certificatePolicies(),
              "[1]Certificate Policy:\n    Policy Identifier=organization-validated\n"
              "[1,1]Policy Qualifier Info:\n        Policy Qualifier Id=cps\n"
              "        Qualifier:\n               http://cps.kseal.test/cps\n");

    const OpenSslView ref = readWithOpenSsl(der);
    // The identifier is compared with OpenSSL's raw bytes in the reader's spaced lower-case hex.
    const std::string skid = QByteArray::fromStdString(ref.subjectKeyId).toHex(' ').toStdString();
    ASSERT_FALSE(skid.empty());
    EXPECT_EQ(cert.subjectKeyIdentifier(), skid);

    kCertificate ca;
    const QByteArray caDer = readFixture("sm2_ca.der");
    ASSERT_TRUE(ca.open(caDer));
    const std::string caSkid =
        QByteArray::fromStdString(readWithOpenSsl(caDer).subjectKeyId).toHex(' ').toStdString();
    // The KeyID must equal the root's own subject key identifier, and the serial 1001 of
    // sm2_ca.der appears as the spaced octets "10 01".
    EXPECT_EQ(cert.authorityKeyIdentifier(),
              "KeyID=" + caSkid + "\nCertificate Issuer:\n    Directory Address:\n"
              "     C=CN\n     O=KSeal Test\n     OU=Test CA\n     CN=KSeal Test SM2 Root CA\n"
              "Certificate SerialNumber=10 01\n");
    EXPECT_EQ(ca.basicConstraints(), "Subject Type=CA\nPath Length Constraint=1\n");
    // Key usage 06 sets the certificate-signing and CRL-signing bits, and both CRL labels print.
    EXPECT_EQ(ca.keyUsage(), "Certificate Signing,Off_line CRL Signing, CRL Signing (06)");
}

TEST_F(CertTest, HashNameRule)
{
    struct Case
    {
        const char* signature;
        const char* hash;
    } const cases[] = {
        {"sha256RSA", "sha256"}, {"sha1RSA", "sha1"}, {"sha1-with-rsa-signature", "sha1"},
        {"SM3WithSM2", "SM3"},   {"SM2", "SM3"},      {"1.2.840.113549.1.1.12", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kCertificate::hashNameOf(c.signature), c.hash) << c.signature;
}

TEST_F(CertTest, DisplayNameTables)
{
    EXPECT_EQ(kCertificateText::oidDisplayName("2.5.4.45"), "UID");
    EXPECT_EQ(kCertificateText::attributeName("2.5.4.45"), "OID.2.5.4.45");
    EXPECT_EQ(kCertificateText::attributeName("2.5.4.42"), "G");
    EXPECT_EQ(kCertificateText::oidDisplayName("2.5.4.42"), "2.5.4.42");
    EXPECT_EQ(kCertificateText::attributeName("1.2.840.113549.1.9.1"), "E");
    EXPECT_EQ(kCertificateText::attributeName("1.2.840.16013.1.9.1"), "OID.1.2.840.16013.1.9.1");
    EXPECT_EQ(kCertificateText::oidDisplayName("1.2.156.10197.1.501"), "SM3WithSM2");
    EXPECT_EQ(kCertificateText::oidDisplayName("1.2.3.4"), "1.2.3.4");
}

TEST_F(CertTest, TraceLinesGoToTheHostAndNothingToStdout)
{
    kTestHost host;
    // Trace lines are expected in host.log once the host is installed, and captured stdout must
    // stay empty.
    host.install();
    testing::internal::CaptureStdout();
    kCertificate bad;
    EXPECT_FALSE(bad.open(QByteArray()));
    kCertificate good;
    EXPECT_TRUE(good.open(readFixture("rsa_ee_sha1.der")));
    kCertificate hostile;
    EXPECT_FALSE(hostile.open(withTbs(readFixture("rsa_ee_sha1.der"),
                                      [](auto& t) { t[3].content[0] = char(0x30); })));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const QRegularExpression start(QStringLiteral(R"(^\[kCertificate\.cpp:kCertificate::open:\d+\] Start$)"));
    // The empty-input open fails first, so its Start, data.isEmpty and End are the first three
    // lines.
    ASSERT_GE(host.log.size(), 3);
    EXPECT_TRUE(start.match(host.log.first()).hasMatch()) << host.log.first().toStdString();
    EXPECT_TRUE(host.log.at(1).endsWith(QStringLiteral("][kCertificate::open] data.isEmpty\n")))
        << host.log.at(1).toStdString();
    EXPECT_TRUE(host.log.at(2).endsWith(QStringLiteral("] End"))) << host.log.at(2).toStdString();
    // The good open converts a UTCTime at UTC+8 and logs the offset 8.
    EXPECT_GE(host.log.indexOf(QRegularExpression(
                  QStringLiteral(R"(\[kCertificate\.cpp:kCertificate::fromUTCTime:\d+\]LOCAL_TIME_ZONE: 8)"))),
              0);
    // Three opens give three Start and three End lines, whether or not the open succeeds.
    EXPECT_EQ(host.log.filter(QStringLiteral("kCertificate::open:")).filter(QStringLiteral("] Start")).size(), 3);
    EXPECT_EQ(host.log.filter(QStringLiteral("kCertificate::open:")).filter(QStringLiteral("] End")).size(), 3);
    // Only the hostile open reaches TBS parsing and fails there; the empty input fails before it.
    EXPECT_TRUE(host.log.filter(QStringLiteral("parseTBSCertificate fail")).size() == 1);
}

} // namespace

namespace {

// A subject of one CN in the given string type, inside the SM2 end-entity certificate.
QByteArray withSubjectCN(uint8_t stringTag, const QByteArray& value)
{
    // Replaces the subject with a single RDN holding one CN in the given string type.
    return withTbs(readFixture("sm2_ee.der"), [&](auto& t) {
        t[5].content = tlv(0x31, tlv(0x30, tlv(0x06, QByteArray::fromHex("550403")) + tlv(stringTag, value)));
    });
}

TEST_F(CertTest, BmpAndUtf8NamesReadAsUtf8ThroughTheUtilityPeer)
{
    // Every character here lies in the Basic Multilingual Plane, so each is one UTF-16 unit of two
    // octets.
    const QString name = QStringLiteral("电子签章 Seal");
    QByteArray bmp;
    for (const QChar c : name) {
        // BMPString is big-endian UTF-16: the high octet of each unit goes first.
        bmp += char(c.unicode() >> 8);
        bmp += char(c.unicode() & 0xFF);
    }
    // The utility plugin is registered on the host before install, and both string types must then
    // come out as UTF-8.
    kUtilityPlugin utility;
    kTestHost host;
    host.add(&utility);
    host.install();

    struct Case
    {
        const char* kind;
        uint8_t tag;
        QByteArray value;
    } const cases[] = {{"BMPString", 0x1E, bmp}, {"UTF8String", 0x0C, name.toUtf8()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        kCertificate cert;
        ASSERT_TRUE(cert.open(withSubjectCN(c.tag, c.value)));
        EXPECT_EQ(QString::fromStdString(cert.subjectCN()), name);
        EXPECT_EQ(QString::fromStdString(cert.subjectDN()), QStringLiteral("CN=") + name);
    }
}

} // namespace
