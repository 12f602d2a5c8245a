// Reading the version-2 and version-4 layouts: fields, signing-time forms, RSA identifiers.
#include "kSignatureTestKit.h"

#include <QFile>

#include "eSeal.h"
#include "kTestDer.h"

namespace {
using Parts = kTestSignatureMaker::SignatureParts;
using D = kTestDer;

// Reads a file from the certs fixtures directory in the source tree. A missing file yields empty
// bytes, which callers reject with ASSERT_FALSE before use.
QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(KSEAL_SOURCE_DIR "/tests/fixtures/certs/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// Empty fixture over the shared signature test kit.
class SignatureLayout : public kSignatureTestKit
{
};

// For each layout, every field is set to a known value, and each getter must return exactly the
// bytes that went in.
TEST_F(SignatureLayout, ReadsEveryFieldOfBothLayouts)
{
    for (int layout : {2, 4}) {
        SCOPED_TRACE(layout);
        Parts parts;
        parts.layout = layout;
        parts.propertyInfo = "page=3;x=120;y=40";
        // A hash that starts with a zero octet must come back with that octet intact.
        parts.dataHash = QByteArray::fromHex("00ff10203040506070");
        parts.seal = m_maker.makeSeal(layout);
        const auto made = m_maker.make(parts);
        auto sign = parse(made.der);
        ASSERT_NE(sign, nullptr);
        EXPECT_EQ(sign->getVersion(), layout);
        EXPECT_EQ(sign->isV2SignType(), layout == 2);
        EXPECT_EQ(sign->isV4SignType(), layout == 4);
        // getSignatureData returns the whole DER as given, while getToSignData returns only the
        // signed block.
        EXPECT_EQ(sign->getSignatureData(), made.der);
        // getToSignData is reached through eSignatureGM, so the parsed object is cast to that
        // class.
        EXPECT_EQ(static_cast<eSignatureGM*>(sign.get())->getToSignData(), made.toSign);
        EXPECT_EQ(sign->getDataHash(), parts.dataHash);
        EXPECT_EQ(sign->getPropertyInfo(), "page=3;x=120;y=40");
        EXPECT_EQ(sign->getSignCert(), m_maker.signerCert());
        EXPECT_EQ(sign->getSignAlgoId(), "1.2.156.10197.1.501");
        EXPECT_EQ(sign->getSignature(), made.value);
        EXPECT_EQ(sign->getTimeInfo().toUTC(), kTestSignatureMaker::fixedTime());
        ASSERT_NE(sign->getESeal(), nullptr);
        EXPECT_EQ(sign->getESeal()->getSealData(), parts.seal);
        EXPECT_TRUE(sign->verify());
    }
}

// Accepted forms: BIT STRING or GeneralizedTime, with a two- or four-digit year, Z optional and a
// fraction ignored. UTCTime, OCTET STRING, letters and month 13 leave the time invalid without
// refusing the signature.
TEST_F(SignatureLayout, SigningTimeForms)
{
    const QDateTime fixed = kTestSignatureMaker::fixedTime();
    struct Row
    {
        const char* name;
        QByteArray element;
        bool valid;
    };
    const Row rows[] = {
        {"BIT STRING, two-digit year", kTestSignatureMaker::bitStringTime(fixed), true},
        {"BIT STRING, four-digit year", D::bits("20310302040506Z"), true},
        {"GeneralizedTime", D::generalizedTime(fixed), true},
        {"GeneralizedTime without Z", D::tlv(0x18, "20310302040506"), true},
        {"GeneralizedTime with a two-digit year", D::tlv(0x18, "310302040506Z"), true},
        {"GeneralizedTime with a two-digit year, no Z", D::tlv(0x18, "310302040506"), true},
        {"GeneralizedTime with a fraction", D::tlv(0x18, "20310302040506.250Z"), true},
        {"UTCTime", D::utcTime(fixed), false},
        {"GeneralizedTime holding letters", D::tlv(0x18, "yesterday noon"), false},
        {"GeneralizedTime with month 13", D::tlv(0x18, "20311302040506Z"), false},
        {"OCTET STRING", D::octets("20310302040506Z"), false},
    };
    for (int layout : {2, 4}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "layout " << layout << ": " << row.name);
            Parts parts;
            parts.layout = layout;
            // Only the signing-time element changes between rows; the rest of the signature is
            // built as usual.
            parts.timeInfo = row.element;
            auto sign = parse(m_maker.make(parts).der);
            ASSERT_NE(sign, nullptr);
            EXPECT_EQ(sign->getTimeInfo().isValid(), row.valid);
            if (row.valid) {
                // Every valid row encodes the same instant as fixedTime, so the literal texts give
                // 2031-03-02 04:05:06 UTC; "310302040506Z" reads 31 as 2031.
                EXPECT_EQ(sign->getTimeInfo().toUTC(), fixed);
            }
            // The time is only read: an unreadable one does not stop verification.
            EXPECT_TRUE(sign->verify());
        }
    }
}

// 59 reads as 2059 and 60 as 1960. "000229" is a valid date only if 00 reads as 2000, since 1900
// had no February 29.
TEST_F(SignatureLayout, TwoDigitYearsPivotAtSixty)
{
    const struct
    {
        const char* text;
        int year;
    } rows[] = {{"591231235959Z", 2059}, {"600101000000Z", 1960}, {"000229120000Z", 2000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        Parts parts;
        parts.timeInfo = D::tlv(0x18, row.text);
        auto sign = parse(m_maker.make(parts).der);
        ASSERT_NE(sign, nullptr);
        EXPECT_EQ(sign->getTimeInfo().toUTC().date().year(), row.year);
    }
}

TEST_F(SignatureLayout, VersionTwoRsaIdentifiers)
{
    // Both fixtures must exist; an empty read stops the test before any row runs.
    const QByteArray rsaCert = fixture("rsa_ee_sha256.der");
    const QByteArray rsaKey = fixture("testkey_rsa_ee.pem");
    ASSERT_FALSE(rsaCert.isEmpty());
    ASSERT_FALSE(rsaKey.isEmpty());
    struct Row
    {
        int layout;
        std::string algorithm;
        bool rsa;
        int signType;
    };
    // Under version 2 the two RSA identifiers give ESIGN_TYPE_V2_RSA and need the RSA certificate
    // and key, while the SM2 identifier gives ESIGN_TYPE_V2.
    const Row rows[] = {
        {2, "1.2.840.113549.1.1.5", true, ESIGN_TYPE_V2_RSA},
        {2, "1.2.840.16013.1.1.5", true, ESIGN_TYPE_V2_RSA},
        {2, "1.2.156.10197.1.501", false, ESIGN_TYPE_V2},
        // Version 4 knows no RSA signer: the identifier is kept, the type stays SM2.
        {4, "1.2.840.113549.1.1.5", false, ESIGN_TYPE_V4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "layout " << row.layout << " " << row.algorithm);
        Parts parts;
        parts.layout = row.layout;
        parts.algorithm = row.algorithm;
        // Only RSA rows swap in the RSA certificate and key; the other rows keep the maker's SM2
        // signer.
        if (row.rsa) {
            parts.signCert = rsaCert;
            parts.rsaKeyPem = rsaKey;
        }
        const auto made = m_maker.make(parts);
        auto sign = parse(made.der);
        ASSERT_NE(sign, nullptr);
        // The identifier is kept exactly as written for every row, including the version-4 row
        // whose type stays SM2.
        EXPECT_EQ(sign->getSignAlgoId(), row.algorithm);
        EXPECT_EQ(sign->getSignType(), row.signType);
        EXPECT_TRUE(sign->verify());
        if (!row.rsa)
            continue;
        // The RSA branch really checks: a changed value fails through rsaVerify.
        QByteArray tampered = made.der;
        // The last byte of the DER is the last byte of the signature value, the final element, so
        // the structure still parses but the value no longer matches.
        tampered[tampered.size() - 1] = static_cast<char>(tampered.at(tampered.size() - 1) ^ 0x01);
        s_lines.clear();
        auto bad = parse(tampered);
        ASSERT_NE(bad, nullptr);
        EXPECT_FALSE(bad->verify());
        EXPECT_TRUE(logged(QStringLiteral("[ESealGMv2::verify ] call rsaVerify fail...")));
    }
}

// An RSA certificate in the default parts yields no 64-byte SM2 public key, and verify stops at
// that length check.
TEST_F(SignatureLayout, VersionFourWithAnRsaSignerCertificateFailsOnTheKeyLength)
{
    Parts parts;
    parts.signCert = fixture("rsa_ee_sha256.der");
    ASSERT_FALSE(parts.signCert.isEmpty());
    auto sign = parse(m_maker.make(parts).der);
    ASSERT_NE(sign, nullptr);
    EXPECT_FALSE(sign->verify());
    EXPECT_TRUE(logged(QStringLiteral("pubkeyData.length() != 64")));
}

// Certificate bytes that do not open still let the signature load, but verify fails when it opens
// the certificate.
TEST_F(SignatureLayout, SignerCertificateThatDoesNotOpenFails)
{
    for (int layout : {2, 4}) {
        SCOPED_TRACE(layout);
        Parts parts;
        parts.layout = layout;
        parts.signCert = "not a certificate";
        s_lines.clear();
        auto sign = parse(m_maker.make(parts).der);
        ASSERT_NE(sign, nullptr);
        EXPECT_FALSE(sign->verify());
        EXPECT_TRUE(logged(QStringLiteral("certObj.open(cert fail")));
    }
}

// After the time, an OCTET STRING stands where the hash BIT STRING belongs, and the signed block
// is the outer SEQUENCE's only child. Fields found under the expected tags are filled and the rest
// stay empty.
TEST_F(SignatureLayout, MissingOrMistaggedBlocksLeaveFieldsEmpty)
{
    // toSign { INTEGER 4, seal, GeneralizedTime, OCTET STRING (not BIT STRING) } and nothing else.
    const QByteArray toSign = D::sequence({D::integer(4), m_maker.makeSeal(4),
                                           D::generalizedTime(kTestSignatureMaker::fixedTime()),
                                           D::octets("hash")});
    // With no certificate or value present, verify has nothing to check against and must fail.
    auto sign = parse(D::sequence({toSign}));
    ASSERT_NE(sign, nullptr);
    EXPECT_NE(sign->getESeal(), nullptr);
    EXPECT_TRUE(sign->getTimeInfo().isValid());
    EXPECT_TRUE(sign->getDataHash().isEmpty());
    EXPECT_TRUE(sign->getPropertyInfo().empty());
    EXPECT_TRUE(sign->getSignCert().isEmpty());
    EXPECT_TRUE(sign->getSignature().isEmpty());
    EXPECT_FALSE(sign->verify());
}
