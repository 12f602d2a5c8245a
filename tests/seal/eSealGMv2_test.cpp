// Version-2 seals (SM2 and RSA makers) and the SZCA variant.
#include "eSealGMv2.h"

#include <gtest/gtest.h>

#include <functional>

#include "eSealGMv2_szca.h"
#include "eSealGMv4.h"
#include "kAsn.h"
#include "kSealTestKit.h"

using namespace sealtest;

namespace {

// Google Test builds a new fixture for each test, so every test gets its own peers and maker key.
class eSealGMv2Test : public ::testing::Test
{
public:
    PeerHost peers;
    Maker maker;

    // Builds a version-2 seal with the system's builder; sign turns preSealData into the
    // signature.
    QByteArray build(SealBuildInfo& info, const std::function<QByteArray(const QByteArray&)>& sign)
    {
        eSealGMv2 builder;
        // EXPECT rather than ASSERT lets build() return whatever the builder holds even when a
        // step fails, so the caller's own checks report the problem.
        EXPECT_EQ(builder.BuildPreSealData(&info), 0);
        // The callback receives the bytes that BuildPreSealData just produced; its result becomes
        // the signature that BuildSealData embeds.
        info.signedValue = sign(info.preSealData);
        EXPECT_EQ(builder.BuildSealData(&info), 0);
        return builder.getSealData();
    }
    QByteArray buildSm2(SealBuildInfo& info)
    {
        return build(info, [&](const QByteArray& d) { return maker.key.sign(d); });
    }
    QByteArray buildRsa(SealBuildInfo& info)
    {
        // Switching to RSA needs both the RSA certificate and the marker as algorithm ID, and the
        // signature must come from the matching RSA key fixture.
        info.signerCert = certFixture("rsa_ee_sha256.der");
        info.signAlgID = ESEAL_RSA_MARKER;
        return build(info, [](const QByteArray& d) {
            return kSm2TestSigner::rsaSign(certFixture("testkey_rsa_ee.pem"), d);
        });
    }
};

// The header version octet of a built seal, changed in place.
QByteArray withHeaderVersion(QByteArray seal, char version)
{
    // The pattern is an IA5String (0x16) of length 2 holding "ES", then an INTEGER tag with length
    // 1. The byte right after these 6 bytes is the version value. If the pattern is not found, the
    // seal is returned unchanged.
    const QByteArray header("\x16\x02" "ES\x02\x01", 6);
    const int at = seal.indexOf(header);
    if (at >= 0)
        seal[at + header.size()] = version;
    return seal;
}

TEST_F(eSealGMv2Test, BuiltSealVerifiesAndSignsExactlyThePreSealData)
{
    SealBuildInfo info = buildInfo(maker, false);
    const QByteArray bytes = buildSm2(info);
    eSealGMv2 seal;
    ASSERT_TRUE(seal.load(bytes));
    EXPECT_EQ(seal.getVersion(), 2);
    EXPECT_EQ(seal.getVid(), "quirenet");
    EXPECT_EQ(seal.getSealDataType(), ESEAL_DATA_SM2_V2);
    EXPECT_EQ(seal.getCertList(), info.certs);
    EXPECT_EQ(seal.getImageWidth(), 200);
    EXPECT_EQ(seal.getSealName(), info.sealName);
    // Version-2 times are compared in two-digit-year form with a Z appended, matching how
    // buildInfo writes validEnd for this layout.
    EXPECT_EQ(seal.getValidEnd().toUTC().toString(QStringLiteral("yyMMddhhmmss")).toStdString() + "Z",
              info.validEnd);
    EXPECT_EQ(seal.getCreator(), "Seal Maker");

    // Rebuilding the signed bytes from the loaded seal must give preSealData exactly; an
    // independent SM2 check then confirms the stored signature covers those bytes.
    const QByteArray stay = seal.buildStaySignData();
    EXPECT_EQ(stay, info.preSealData);
    EXPECT_TRUE(kSm2TestSigner::verify(maker.key.publicKey(), stay, seal.getSignedValue()));
    EXPECT_EQ(seal.verify(), ESEAL_VERIFY_OK);

    // Open, update and build must reproduce each DER blob byte for byte, showing the engine
    // re-encodes these trees unchanged.
    for (const QByteArray& der : {info.preSealData, bytes}) {
        kAsn asn;
        ASSERT_TRUE(asn.open(der));
        ASSERT_TRUE(asn.update());
        EXPECT_EQ(asn.build(), der);
    }
}

TEST_F(eSealGMv2Test, RawSignatureVerifiesLikeDer)
{
    SealBuildInfo info = buildInfo(maker, false);
    eSealGMv2 seal;
    ASSERT_TRUE(seal.load(build(info, [&](const QByteArray& d) { return maker.key.signRaw(d); })));
    // The raw SM2 form is r followed by s, 32 bytes each, so 64 bytes with no DER wrapping.
    EXPECT_EQ(seal.getSignedValue().size(), 64);
    EXPECT_EQ(seal.verify(), ESEAL_VERIFY_OK);
}

TEST_F(eSealGMv2Test, RsaMarkerSelectsRsaVerification)
{
    SealBuildInfo info = buildInfo(maker, false);
    const QByteArray bytes = buildRsa(info);
    eSealGMv2 seal;
    ASSERT_TRUE(seal.load(bytes));
    EXPECT_EQ(seal.getSignAlgID(), ESEAL_RSA_MARKER);
    EXPECT_EQ(seal.getSealDataType(), ESEAL_DATA_RSA_V2);
    EXPECT_FALSE(seal.isSm2Seal());
    EXPECT_EQ(seal.verify(), ESEAL_VERIFY_OK);

    // Reloading an SM2 seal into the same object drops the RSA kind.
    SealBuildInfo sm2 = buildInfo(maker, false);
    // The data type is worked out again on every load, not kept from the previous seal.
    ASSERT_TRUE(seal.load(buildSm2(sm2)));
    EXPECT_EQ(seal.getSealDataType(), ESEAL_DATA_SM2_V2);
}

TEST_F(eSealGMv2Test, OnlyTheMarkerMeansRsa)
{
    // The values tried are the SM2 OID, an RSA OID and one more OID; only the marker value
    // switches a version-2 seal to RSA.
    for (const char* algorithm : {"1.2.156.10197.1.501", "1.2.840.113549.1.1.11", "2.3.72.65.49"}) {
        SCOPED_TRACE(algorithm);
        SealBuildInfo info = buildInfo(maker, false);
        info.signAlgID = algorithm;
        eSealGMv2 seal;
        ASSERT_TRUE(seal.load(buildSm2(info)));
        EXPECT_EQ(seal.getSealDataType(), ESEAL_DATA_SM2_V2);
    }
}

TEST_F(eSealGMv2Test, VerificationCodesAndHostErrors)
{
    struct Row
    {
        const char* name;
        std::function<QByteArray(eSealGMv2Test&)> make;
        int expected;
        int hostError; // 0: none recorded
    } rows[] = {
        {"good SM2",
         [](eSealGMv2Test& t) {
             SealBuildInfo i = buildInfo(t.maker, false);
             return t.buildSm2(i);
         },
         ESEAL_VERIFY_OK, 0},
        {"maker certificate not X.509",
         [](eSealGMv2Test& t) {
             SealBuildInfo i = buildInfo(t.maker, false);
             i.signerCert = "junk";
             return t.buildSm2(i);
         },
         ESEAL_ERR_CERT, ESEAL_ERR_CERT},
        {"SM2 signature of other bytes",
         [](eSealGMv2Test& t) {
             SealBuildInfo i = buildInfo(t.maker, false);
             return t.build(i, [&](const QByteArray&) { return t.maker.key.sign("other"); });
         },
         ESEAL_ERR_SIGNATURE, ESEAL_ERR_SIGNATURE},
        {"RSA key without the marker",
         [](eSealGMv2Test& t) {
             SealBuildInfo i = buildInfo(t.maker, false);
             i.signerCert = certFixture("rsa_ee_sha256.der");
             // Without the marker, an RSA certificate is still checked the SM2 way, which fails as
             // a signature error rather than a certificate error.
             return t.buildSm2(i);
         },
         ESEAL_ERR_SIGNATURE, ESEAL_ERR_SIGNATURE},
        {"RSA signature of other bytes",
         [](eSealGMv2Test& t) {
             SealBuildInfo i = buildInfo(t.maker, false);
             i.signerCert = certFixture("rsa_ee_sha256.der");
             i.signAlgID = ESEAL_RSA_MARKER;
             return t.build(i, [](const QByteArray&) {
                 return kSm2TestSigner::rsaSign(certFixture("testkey_rsa_ee.pem"), "other");
             });
         },
         ESEAL_ERR_SIGNATURE, ESEAL_ERR_SIGNATURE},
        {"expired, good signature",
         [](eSealGMv2Test& t) {
             SealBuildInfo i = buildInfo(t.maker, false);
             i.validStart = "200101000000Z";
             i.validEnd = "201231000000Z";
             return t.buildSm2(i);
         },
         ESEAL_ERR_VALIDITY, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        eSealGMv2 seal;
        ASSERT_TRUE(seal.load(row.make(*this)));
        // Cleared before each verify so that the check sees only what this call records. The
        // expired row records nothing even though verify returns an error.
        peers.host.lastError = 0;
        EXPECT_EQ(seal.verify(), row.expected);
        EXPECT_EQ(peers.host.lastError, row.hostError);
    }
}

TEST_F(eSealGMv2Test, VersionTwoRefusesTheVersionFourLayout)
{
    Maker m;
    eSealGMv2 seal;
    EXPECT_FALSE(seal.load(assembleV4(v4Parts(m), m)));
    // The layout decides, not the number: a known version in this layout is read, another is not.
    SealBuildInfo info = buildInfo(maker, false);
    // The header version 4 in the version-2 layout is read and reported as 4, while 3 is refused
    // in the same layout.
    EXPECT_TRUE(seal.load(withHeaderVersion(buildSm2(info), 4)));
    EXPECT_EQ(seal.getVersion(), 4);
    EXPECT_FALSE(seal.load(withHeaderVersion(buildSm2(info), 3)));
    // And the version-4 class refuses a version-2 seal.
    eSealGMv4 v4;
    SealBuildInfo other = buildInfo(maker, false);
    EXPECT_FALSE(v4.load(buildSm2(other)));
}

TEST_F(eSealGMv2Test, BuilderRefusals)
{
    eSealGMv2 seal;
    EXPECT_EQ(seal.BuildPreSealData(nullptr), 1);
    EXPECT_EQ(seal.BuildSealData(nullptr), 1);
    SealBuildInfo info = buildInfo(maker, false);
    // An algorithm ID that is not an OID stops the first step and leaves preSealData empty.
    info.signAlgID = "not.an.oid";
    EXPECT_EQ(seal.BuildPreSealData(&info), 1);
    EXPECT_TRUE(info.preSealData.isEmpty());
    info.preSealData = "\x30\x03\x02\x01\x01"; // one child: nothing to replace
    EXPECT_EQ(seal.BuildSealData(&info), 1);
}

TEST_F(eSealGMv2Test, SzcaChecksTheValidityOnly)
{
    struct Row
    {
        const char* name;
        std::string validEnd;
        bool corruptSignature;
        char headerVersion;
        int expected;
    } rows[] = {
        {"corrupt signature, current", "", true, 2, ESEAL_VERIFY_OK},
        {"corrupt signature, version-4 header", "", true, 4, ESEAL_VERIFY_OK},
        {"good signature, expired", "200101000000Z", false, 2, ESEAL_ERR_VALIDITY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SealBuildInfo info = buildInfo(maker, false);
        if (!row.validEnd.empty()) {
            info.validStart = "190101000000Z";
            info.validEnd = row.validEnd;
        }
        // Raw signatures are used; the corrupt rows flip bit 0x40 of the first byte of r.
        QByteArray bytes = build(info, [&](const QByteArray& d) {
            QByteArray raw = maker.key.signRaw(d);
            if (row.corruptSignature)
                raw[0] = static_cast<char>(raw.at(0) ^ 0x40);
            return raw;
        });
        bytes = withHeaderVersion(bytes, row.headerVersion);
        eSealGMv2_szca seal;
        ASSERT_TRUE(seal.load(bytes));
        // The SZCA class reports version 2 even when the header says 4.
        EXPECT_EQ(seal.getVersion(), 2);
        EXPECT_EQ(seal.getSealDataType(), ESEAL_DATA_GENERAL);
        EXPECT_FALSE(seal.isSm2Seal());
        EXPECT_EQ(seal.getEsID(), info.esID);
        EXPECT_EQ(seal.getCertList(), info.certs);
        // The corrupted signatures still give OK because only the validity period is judged; the
        // expired row gives the validity error.
        EXPECT_EQ(seal.verify(), row.expected);
        // Empty arguments still give true, and the SZCA class refuses to build.
        EXPECT_TRUE(seal.verifySealBySignedValue({}, {}, {}));
        EXPECT_EQ(seal.BuildPreSealData(&info), 1);
    }
}

} // namespace
