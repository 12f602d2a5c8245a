// Version-4 seals: reading, building, SM2 verification and the validity period.
#include "eSealGMv4.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>

#include "kAsn.h"
#include "kCertificate.h"
#include "kRuntime.h"
#include "kSealTestKit.h"
#include "kTestContext.h"

using namespace sealtest;

namespace {

// Wraps the text as a GeneralizedTime element, tag 0x18.
QByteArray gen(const std::string& text) { return tlv(0x18, QByteArray::fromStdString(text)); }

// Builds, signs (with OpenSSL) and loads a version-4 seal through the system's builder.
struct BuiltV4
{
    Maker maker;
    SealBuildInfo info;
    eSealGMv4 seal;

    // Builds and signs with the same object, so the seal can be queried right away without a
    // separate load. The form callback picks the signature encoding; when none is given, a DER
    // signature over preSealData is used.
    explicit BuiltV4(QByteArray (*form)(const kSm2TestSigner&, const QByteArray&) = nullptr)
    {
        info = buildInfo(maker, true);
        EXPECT_EQ(seal.BuildPreSealData(&info), 0);
        info.signedValue = form ? form(maker.key, info.preSealData) : maker.key.sign(info.preSealData);
        EXPECT_EQ(seal.BuildSealData(&info), 0);
    }
};

class eSealGMv4Test : public ::testing::Test
{
protected:
    PeerHost peers;
};

TEST_F(eSealGMv4Test, BuiltSealReadsBackEveryField)
{
    BuiltV4 b;
    const eSealGMv4& s = b.seal;
    EXPECT_EQ(s.getHeaderId(), "ES");
    EXPECT_EQ(s.getVersion(), 4);
    EXPECT_EQ(s.getVid(), "quirenet");
    EXPECT_EQ(s.getEsID(), b.info.esID);
    EXPECT_EQ(s.getSealType(), 1);
    EXPECT_EQ(s.getSealName(), b.info.sealName);
    EXPECT_EQ(s.getCertListType(), ESEAL_CERTLIST_CERTS);
    EXPECT_EQ(s.getCertList(), b.info.certs); // three certificates, in the given order
    EXPECT_TRUE(s.getCertDigests().empty());
    EXPECT_EQ(s.getImageType(), "png");
    EXPECT_EQ(s.getImageData(), b.info.imageData);
    EXPECT_EQ(s.getImageDataB64(), b.info.imageData.toBase64().toStdString());
    EXPECT_EQ(s.getImageWidth(), 200);
    EXPECT_EQ(s.getImageHeight(), 100);
    EXPECT_EQ(s.getSignerCert(), b.maker.cert);
    EXPECT_EQ(s.getSignAlgID(), kSm2WithSm3);
    EXPECT_EQ(s.getSignedValue(), b.info.signedValue);
    EXPECT_EQ(s.getCreator(), "Seal Maker");
    // Version-4 times are compared in four-digit-year form, unlike version 2.
    EXPECT_EQ(s.getValidEnd().toUTC().toString(QStringLiteral("yyyyMMddhhmmss")).toStdString() + "Z",
              b.info.validEnd);
    EXPECT_EQ(s.getSealDataType(), ESEAL_DATA_SM2_V4);
    EXPECT_EQ(b.seal.verify(), ESEAL_VERIFY_OK);
}

// The maker signs exactly preSealData; the seal rebuilds the same bytes, and OpenSSL's own SM2
// check accepts the signature over them.
TEST_F(eSealGMv4Test, SignedBytesAreThePreSealDataAndOpenSslAgrees)
{
    BuiltV4 b;
    const QByteArray stay = b.seal.buildStaySignData();
    EXPECT_EQ(stay, b.info.preSealData);
    EXPECT_TRUE(kSm2TestSigner::verify(b.maker.key.publicKey(), stay, b.seal.getSignedValue()));
}

TEST_F(eSealGMv4Test, BuiltDerRoundTripsThroughTheEngine)
{
    BuiltV4 b;
    for (const QByteArray& der : {b.info.preSealData, b.seal.getSealData()}) {
        kAsn asn;
        ASSERT_TRUE(asn.open(der));
        ASSERT_TRUE(asn.update());
        EXPECT_EQ(asn.build(), der);
    }
}

// 200 does not fit a one-octet positive INTEGER: it is written 00 C8 and read back as 200.
TEST_F(eSealGMv4Test, PictureSizesArePositiveIntegers)
{
    BuiltV4 b;
    kAsn asn;
    ASSERT_TRUE(asn.open(b.info.preSealData));
    // Child 3 of the seal info, with tag 0x30, is the picture SEQUENCE; its children 2 and 3 are
    // the width and height INTEGERs. 100 fits in one octet as 64.
    kAsnBlock* picture = asn.getChild(3, 0x30);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->getChild(2, 0x02)->toByteArray(), QByteArray("\x00\xC8", 2));
    EXPECT_EQ(picture->getChild(3, 0x02)->toByteArray(), QByteArray("\x64", 1));
    EXPECT_EQ(b.seal.getImageWidth(), 200);

    // Seal types above 127 keep their low byte, positive too.
    eSealGMv4 other;
    Maker maker;
    SealBuildInfo info = buildInfo(maker, true);
    // 0x1FE keeps only its low byte 0xFE (254), which must read back as positive. Width 255 also
    // has its top bit set, so it too must be read as positive.
    info.sealType = 0x1FE;
    info.imageWidth = 255;
    ASSERT_EQ(other.BuildPreSealData(&info), 0);
    info.signedValue = maker.key.sign(info.preSealData);
    ASSERT_EQ(other.BuildSealData(&info), 0);
    EXPECT_EQ(other.getSealType(), 0xFE);
    EXPECT_EQ(other.getImageWidth(), 255);
}

QByteArray signDer(const kSm2TestSigner& k, const QByteArray& d) { return k.sign(d); }
QByteArray signRaw(const kSm2TestSigner& k, const QByteArray& d) { return k.signRaw(d); }
QByteArray signDefaultId(const kSm2TestSigner& k, const QByteArray& d)
{
    return k.sign(d, kSm2TestSigner::kDefaultId);
}
QByteArray signRawDefaultId(const kSm2TestSigner& k, const QByteArray& d)
{
    return k.signRaw(d, kSm2TestSigner::kDefaultId);
}
QByteArray signOtherId(const kSm2TestSigner& k, const QByteArray& d) { return k.sign(d, "ALICE123"); }
// DER whose INTEGERs lack the 00 pad: retried until r and s both have their top bit set, so
// that a strict reader would see two negative numbers.
QByteArray signUnpadded(const kSm2TestSigner& k, const QByteArray& d)
{
    // r starts at byte 0 and s at byte 32 of the raw form. Each try has about a one-in-four chance
    // of both top bits being set, so 200 tries almost always succeed. An empty result would make
    // the row fail verification.
    for (int i = 0; i < 200; ++i) {
        const QByteArray raw = k.signRaw(d);
        if ((raw.at(0) & 0x80) && (raw.at(32) & 0x80))
            return kSm2TestSigner::rawToUnpaddedDer(raw);
    }
    return {};
}
QByteArray signCorrupt(const kSm2TestSigner& k, const QByteArray& d)
{
    QByteArray raw = k.signRaw(d);
    // Flips the lowest bit of byte 10, which lies inside r.
    raw[10] = static_cast<char>(raw.at(10) ^ 0x01);
    return raw;
}
// Cuts the DER signature to its first 40 bytes, so its inner lengths no longer match.
QByteArray signTruncated(const kSm2TestSigner& k, const QByteArray& d) { return k.sign(d).left(40); }

TEST_F(eSealGMv4Test, SignatureFormsAndUserIds)
{
    struct Row
    {
        const char* name;
        QByteArray (*form)(const kSm2TestSigner&, const QByteArray&);
        int expected;
    } rows[] = {
        {"DER, configured ID", signDer, ESEAL_VERIFY_OK},
        {"raw r||s, configured ID", signRaw, ESEAL_VERIFY_OK},
        {"DER without 00 pads", signUnpadded, ESEAL_VERIFY_OK},
        {"DER, default ID", signDefaultId, ESEAL_VERIFY_OK},
        {"raw r||s, default ID", signRawDefaultId, ESEAL_VERIFY_OK},
        {"another ID", signOtherId, ESEAL_ERR_SIGNATURE},
        {"one bit flipped", signCorrupt, ESEAL_ERR_SIGNATURE},
        {"truncated DER", signTruncated, ESEAL_ERR_SIGNATURE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BuiltV4 b(row.form);
        EXPECT_EQ(b.seal.verify(), row.expected);
    }
}

// The same signature, raw or DER, gives the same answer.
TEST_F(eSealGMv4Test, RawAndDerSignatureOfOneSealVerifyAlike)
{
    Maker maker;
    V4Parts parts = v4Parts(maker);
    // One raw signature over the seal info is tried both as is and converted to DER, so any
    // difference in result can only come from the encoding.
    const QByteArray raw = maker.key.signRaw(parts.sealInfo());
    for (const QByteArray& signature : {raw, kSm2TestSigner::rawToDer(raw)}) {
        parts.signature = signature;
        eSealGMv4 seal;
        ASSERT_TRUE(seal.load(assembleV4(parts, maker)));
        EXPECT_EQ(seal.getSignedValue(), signature);
        EXPECT_EQ(seal.verify(), ESEAL_VERIFY_OK);
    }
}

TEST_F(eSealGMv4Test, ConfiguredUserIdAndTheDefaultOneAreBothAccepted)
{
    // The provider answers only the SM2UserId key. It is cleared at the end so that later tests
    // run without it.
    kRuntime::setSettingProvider([](const QString& key) {
        return key == QLatin1String("SM2UserId") ? QStringLiteral("1111222233334444") : QString();
    });
    struct Row
    {
        const char* id;
        int expected;
    } rows[] = {
        {"1111222233334444", ESEAL_VERIFY_OK},
        {kSm2TestSigner::kDefaultId, ESEAL_VERIFY_OK},
        {kSm2TestSigner::kSystemId, ESEAL_ERR_SIGNATURE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        Maker maker;
        V4Parts parts = v4Parts(maker);
        parts.signature = maker.key.sign(parts.sealInfo(), row.id);
        eSealGMv4 seal;
        ASSERT_TRUE(seal.load(assembleV4(parts, maker)));
        EXPECT_EQ(seal.verify(), row.expected);
    }
    kRuntime::setSettingProvider(nullptr);
}

// Counts digests, so that a test can see a refusal come before any hashing.
class CountingUtility : public kUtilityPlugin
{
public:
    int sm3_with_sm2(const unsigned char* data, int dataLen, const unsigned char* block,
                     int blockLen, const char* id, int idLen, unsigned char* digest) override
    {
        ++digests;
        return kUtilityPlugin::sm3_with_sm2(data, dataLen, block, blockLen, id, idLen, digest);
    }
    int digests = 0;
};

TEST(eSealGMv4, RsaMakerKeyIsRefusedBeforeAnyDigest)
{
    kTestHost host;
    CountingUtility utility;
    host.add(&utility);
    // The host serves this utility peer, so any SM3-with-SM2 digest taken during verify passes
    // through the counter.
    host.install();

    Maker maker;
    V4Parts parts = v4Parts(maker);
    parts.signerCert = certFixture("rsa_ee_sha256.der");
    eSealGMv4 seal;
    ASSERT_TRUE(seal.load(assembleV4(parts, maker)));
    // The creator comes from the RSA certificate that was put in.
    EXPECT_EQ(seal.getCreator(), "KSeal RSA Signer");
    EXPECT_EQ(seal.verify(), ESEAL_ERR_SIGNATURE);
    // No digest was taken, so the RSA key was refused before any hashing. After the SM2
    // certificate is restored, at least one digest must appear.
    EXPECT_EQ(utility.digests, 0);

    parts.signerCert = maker.cert;
    ASSERT_TRUE(seal.load(assembleV4(parts, maker)));
    EXPECT_EQ(seal.verify(), ESEAL_VERIFY_OK);
    EXPECT_GE(utility.digests, 1);
}

TEST_F(eSealGMv4Test, VerificationCodes)
{
    Maker maker;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Returns a pair of GeneralizedTime elements for now plus the given numbers of days.
    const auto times = [&](int fromDays, int toDays) {
        return std::make_pair(gen(genTime(now.addDays(fromDays))), gen(genTime(now.addDays(toDays))));
    };
    struct Row
    {
        const char* name;
        std::function<void(V4Parts&)> change;
        int expected;
    } rows[] = {
        {"good", [](V4Parts&) {}, ESEAL_VERIFY_OK},
        {"expired yesterday",
         [&](V4Parts& p) {
             auto [from, to] = times(-30, -1);
             // The property is built from the list type, the list content, the creation time, the
             // validity start and the validity end.
             p.property = v4Property(1, QByteArray(), from, from, to);
         },
         ESEAL_ERR_VALIDITY},
        {"starts tomorrow",
         [&](V4Parts& p) {
             auto [from, to] = times(1, 30);
             p.property = v4Property(1, QByteArray(), from, from, to);
         },
         ESEAL_ERR_VALIDITY},
        {"no validity times",
         [&](V4Parts& p) { p.property = tlv(0x30, derInt(1) + tlv(0x0C, "x") + derInt(1)); },
         ESEAL_ERR_VALIDITY},
        {"maker certificate not X.509", [](V4Parts& p) { p.signerCert = "not a certificate"; },
         ESEAL_ERR_CERT},
        {"maker certificate missing", [](V4Parts& p) { p.signerCert.clear(); }, ESEAL_ERR_CERT},
        {"signature of other bytes", [&](V4Parts& p) { p.signature = maker.key.sign("other"); },
         ESEAL_ERR_SIGNATURE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        V4Parts parts = v4Parts(maker);
        row.change(parts);
        eSealGMv4 seal;
        ASSERT_TRUE(seal.load(assembleV4(parts, maker)));
        EXPECT_EQ(seal.verify(), row.expected);
    }
}

TEST_F(eSealGMv4Test, AnyChangeToTheSignedPartBreaksTheSignature)
{
    BuiltV4 b;
    const QByteArray good = b.seal.getSealData();
    const QByteArray esID = QByteArray::fromStdString(b.info.esID);
    QByteArray changed = good;
    // The esID is overwritten with the same number of '9' characters, so the DER lengths stay
    // valid and load succeeds, but the signed bytes change.
    changed.replace(good.indexOf(esID), esID.size(), QByteArray(esID.size(), '9'));
    eSealGMv4 seal;
    ASSERT_TRUE(seal.load(changed));
    EXPECT_EQ(seal.verify(), ESEAL_ERR_SIGNATURE);
}

TEST_F(eSealGMv4Test, ValidityAtAGivenTime)
{
    Maker maker;
    V4Parts parts = v4Parts(maker);
    parts.property = v4Property(1, QByteArray(), gen("20200101000000Z"), gen("20200101000000Z"),
                                gen("20201231235959Z"));
    eSealGMv4 seal;
    ASSERT_TRUE(seal.load(assembleV4(parts, maker)));
    EXPECT_EQ(seal.verify(), ESEAL_ERR_VALIDITY); // good signature, period over
    const auto utc = [](const char* t) { return QDateTime::fromString(t, Qt::ISODate); };
    // Both ends of the period count as inside: 2020-01-01T00:00:00Z passes and one second earlier
    // fails. On the other side, 2020-12-31T23:59:59Z still gives OK below.
    EXPECT_TRUE(seal.verifySealByValidDateAt(utc("2020-06-01T00:00:00Z")));
    EXPECT_TRUE(seal.verifySealByValidDateAt(utc("2020-01-01T00:00:00Z")));
    EXPECT_FALSE(seal.verifySealByValidDateAt(utc("2019-12-31T23:59:59Z")));
    EXPECT_FALSE(seal.verifySealByValidDateAt(utc("2021-01-01T00:00:00Z")));

    // verify() judges the period at its context's "now": a fixed one decides, whatever the date.
    const struct
    {
        const char* now;
        int result;
    } cases[] = {{"2020-06-01T00:00:00Z", ESEAL_VERIFY_OK},
                 {"2020-12-31T23:59:59Z", ESEAL_VERIFY_OK},
                 {"2021-01-01T00:00:00Z", ESEAL_ERR_VALIDITY},
                 {"2019-12-31T23:59:59Z", ESEAL_ERR_VALIDITY}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        const kTestContext at(utc(c.now));
        // The kTestContext fixes "now" for verify, so each case gets the same result whatever the
        // real date.
        std::unique_ptr<eSeal> dated(eSealGM::createSealByData(assembleV4(parts, maker), at));
        ASSERT_NE(dated, nullptr);
        EXPECT_EQ(dated->verify(), c.result);
    }
}

TEST_F(eSealGMv4Test, CertificateListOfDigestsAndUnknownListType)
{
    Maker maker;
    const QByteArray sha1(20, '\x11'), sm3(32, '\x22');
    // Each entry is a SEQUENCE of a PrintableString (0x13) algorithm name and an OCTET STRING with
    // the digest.
    const QByteArray digests = tlv(0x30, tlv(0x13, "SHA1") + tlv(0x04, sha1))
        + tlv(0x30, tlv(0x13, "SM3") + tlv(0x04, sm3));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray from = gen(genTime(now.addDays(-1))), to = gen(genTime(now.addDays(1)));

    V4Parts parts = v4Parts(maker);
    parts.property = v4Property(2, digests, from, from, to);
    eSealGMv4 seal;
    ASSERT_TRUE(seal.load(assembleV4(parts, maker)));
    EXPECT_EQ(seal.getCertListType(), ESEAL_CERTLIST_DIGESTS);
    // Type 2 gives the digest values in order as the list, and the same values keyed by their
    // algorithm name.
    EXPECT_EQ(seal.getCertList(), (QList<QByteArray>{sha1, sm3}));
    const std::map<std::string, QByteArray> expected{{"SHA1", sha1}, {"SM3", sm3}};
    EXPECT_EQ(seal.getCertDigests(), expected);
    EXPECT_EQ(seal.verify(), ESEAL_VERIFY_OK);

    parts.property = v4Property(3, digests, from, from, to);
    ASSERT_TRUE(seal.load(assembleV4(parts, maker)));
    // Type 3 holding digest SEQUENCEs reads no list and no digests, yet verify is still OK.
    EXPECT_EQ(seal.getCertListType(), 3);
    EXPECT_TRUE(seal.getCertList().isEmpty());
    EXPECT_TRUE(seal.getCertDigests().empty());
    EXPECT_EQ(seal.verify(), ESEAL_VERIFY_OK);
}

// Issuers of e-invoices write their certificates under list type 3: it reads as type 1, while
// type 2 keeps its digests and other types read no list.
TEST_F(eSealGMv4Test, CertificateListTypeThreeHoldsCertificates)
{
    Maker maker;
    const QByteArray first = "first certificate", second = "second certificate";
    const QByteArray octets = tlv(0x04, first) + tlv(0x04, second);
    const QByteArray digest(32, '\x22');
    const QByteArray digests = tlv(0x30, tlv(0x13, "SM3") + tlv(0x04, digest));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray from = gen(genTime(now.addDays(-1))), to = gen(genTime(now.addDays(1)));
    struct Row
    {
        const char* name;
        int listType;
        QByteArray content;
        QList<QByteArray> certList;
        size_t digestCount;
    } rows[] = {
        {"type 1 certificates", 1, octets, {first, second}, 0},
        {"type 3 certificates", 3, octets, {first, second}, 0},
        {"type 3, one entry of another tag skipped", 3, tlv(0x04, first) + tlv(0x30, tlv(0x04, second)), {first}, 0},
        {"type 3 holding digests", 3, digests, {}, 0},
        {"type 2 digests", 2, digests, {digest}, 1},
        {"type 2 holding certificates", 2, octets, {}, 0},
        {"type 0", 0, octets, {}, 0},
        {"type 4", 4, octets, {}, 0},
        {"type 255", 255, octets, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        V4Parts parts = v4Parts(maker);
        parts.property = v4Property(row.listType, row.content, from, from, to);
        eSealGMv4 seal;
        ASSERT_TRUE(seal.load(assembleV4(parts, maker)));
        EXPECT_EQ(seal.getCertListType(), row.listType);
        EXPECT_EQ(seal.getCertList(), row.certList);
        EXPECT_EQ(seal.getCertDigests().size(), row.digestCount);
        EXPECT_EQ(seal.verify(), ESEAL_VERIFY_OK);
    }
}

// Time forms other issuers write are read, not dropped.
TEST_F(eSealGMv4Test, TimeFormsOfOtherIssuers)
{
    Maker maker;
    // Every row encodes this same instant. For example, 14:07:08+0800 less 8 hours and
    // 04:37:08-0130 plus 1:30 both give 06:07:08. The rows with fractions also expect exactly
    // 06:07:08, so the fraction is not kept, and the two-digit year 24 reads as 2024.
    const QDateTime expected(QDate(2024, 3, 5), QTime(6, 7, 8), Qt::UTC);
    struct Row
    {
        const char* name;
        QByteArray element;
    } rows[] = {
        {"GeneralizedTime", gen("20240305060708Z")},
        {"GeneralizedTime without Z", gen("20240305060708")},
        {"GeneralizedTime with a two-digit year", gen("240305060708Z")},
        {"GeneralizedTime with fraction", gen("20240305060708.5Z")},
        {"UTCTime", tlv(0x17, "240305060708Z")},
        // A written offset is applied, not dropped.
        {"GeneralizedTime with +0800", gen("20240305140708+0800")},
        {"GeneralizedTime with -0130", gen("20240305043708-0130")},
        {"GeneralizedTime with fraction and offset", gen("20240305070708.25+0100")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        V4Parts parts = v4Parts(maker);
        parts.property = v4Property(1, QByteArray(), row.element, row.element, gen("20991231000000Z"));
        eSealGMv4 seal;
        ASSERT_TRUE(seal.load(assembleV4(parts, maker)));
        EXPECT_EQ(seal.getCreateDate(), expected);
        EXPECT_EQ(seal.getValidStart(), expected);
        EXPECT_EQ(seal.verify(), ESEAL_VERIFY_OK);
    }
    // The end of validity too: an offset dropped would move it by eight hours.
    V4Parts parts = v4Parts(maker);
    parts.property = v4Property(1, QByteArray(), gen("20240305060708Z"), gen("20240305060708Z"),
                                gen("20990101080000+0800"));
    eSealGMv4 seal;
    ASSERT_TRUE(seal.load(assembleV4(parts, maker)));
    // 08:00 at +0800 is midnight UTC on the same day.
    EXPECT_EQ(seal.getValidEnd(), QDateTime(QDate(2099, 1, 1), QTime(0, 0), Qt::UTC));
}

// Times come out in local time, as the DER engine gives them, and so do the trace lines.
TEST_F(eSealGMv4Test, TimesAreShownInLocalTime)
{
    const QByteArray savedTz = qgetenv("TZ");
    // The POSIX zone CST-8 is UTC+8, and tzset makes it take effect. It is restored at the end, or
    // unset if it was not set before.
    qputenv("TZ", "CST-8");
    tzset();
    Maker maker;
    V4Parts parts = v4Parts(maker);
    const QByteArray created = gen("20240305060708Z");
    parts.property = v4Property(1, QByteArray(), created, created, gen("20991231000000Z"));
    eSealGMv4 seal;
    ASSERT_TRUE(seal.load(assembleV4(parts, maker)));
    const QString fmt = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    // 06:07:08Z is shown as 14:07:08 in this zone.
    EXPECT_EQ(seal.getCreateDate().toString(fmt), QStringLiteral("2024-03-05 14:07:08"));
    kAsn engine;
    ASSERT_TRUE(engine.open(created));
    // Converting the same element through the engine must give the seal's value and the same text.
    EXPECT_EQ(seal.getCreateDate(), static_cast<QDateTime>(engine));
    EXPECT_EQ(seal.getCreateDate().toString(fmt), static_cast<QDateTime>(engine).toString(fmt));
    // Exactly one trace line on the host shows the creation date in local time.
    EXPECT_TRUE(peers.host.log.filter(QStringLiteral("createDate:2024-03-05 14:07:08")).size() == 1)
        << peers.host.log.join('\n').toStdString();
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    tzset();
}

// The picture type is kept as written, whatever the bytes are.
TEST_F(eSealGMv4Test, PictureTypeTextIsNotCheckedAgainstTheBytes)
{
    Maker maker;
    for (const char* type : {"bmp", "PNG", "png"}) {
        SCOPED_TRACE(type);
        V4Parts parts = v4Parts(maker);
        // A picture SEQUENCE made of the type string, GIF bytes, width 1 and height 1.
        parts.picture = tlv(0x30, tlv(0x16, type) + tlv(0x04, "GIF89a\x01\x00") + derInt(1) + derInt(1));
        eSealGMv4 seal;
        ASSERT_TRUE(seal.load(assembleV4(parts, maker)));
        EXPECT_EQ(seal.getImageType(), type);
        EXPECT_TRUE(seal.getImageData().startsWith("GIF89a"));
        EXPECT_EQ(seal.verify(), ESEAL_VERIFY_OK);
    }
}

TEST_F(eSealGMv4Test, LoadRefusesOnlyBrokenTreesAndOtherLayouts)
{
    Maker maker;
    eSealGMv4 seal;
    // A file with only a header loads with esID "1" and no certificates; the missing maker
    // certificate shows up only when verifying.
    EXPECT_TRUE(seal.load(dataFile("v4_header_only.der")));
    EXPECT_EQ(seal.getEsID(), "1");
    EXPECT_TRUE(seal.getSignerCert().isEmpty());
    EXPECT_TRUE(seal.getCertList().isEmpty());
    EXPECT_EQ(seal.verify(), ESEAL_ERR_CERT);

    // An OCTET STRING that declares 1 byte but has none is a broken tree.
    EXPECT_FALSE(seal.load(QByteArray("\x04\x01", 2)));
    EXPECT_FALSE(seal.load(dataFile("lowercase_es_version2.der")));

    // The layout decides, not the number: a known version in this layout is read, another is not.
    V4Parts parts = v4Parts(maker);
    // The header SEQUENCE holds the ID, the version INTEGER and the vid string.
    parts.header = tlv(0x30, tlv(0x16, "ES") + derInt(2) + tlv(0x16, "v"));
    EXPECT_TRUE(seal.load(assembleV4(parts, maker)));
    EXPECT_EQ(seal.getVersion(), 2);
    parts.header = tlv(0x30, tlv(0x16, "ES") + derInt(3) + tlv(0x16, "v"));
    EXPECT_FALSE(seal.load(assembleV4(parts, maker)));
}

TEST_F(eSealGMv4Test, BuilderRefusesAsAWhole)
{
    Maker maker;
    eSealGMv4 seal;
    EXPECT_EQ(seal.BuildPreSealData(nullptr), 1);
    EXPECT_EQ(seal.BuildSealData(nullptr), 1);

    SealBuildInfo info = buildInfo(maker, true);
    // A valid preSealData and signature are prepared once. Each row then breaks one field of a
    // copy and uses a fresh target, so an empty getSealData shows that nothing was written.
    ASSERT_EQ(seal.BuildPreSealData(&info), 0);
    info.signedValue = maker.key.sign(info.preSealData);

    struct Row
    {
        const char* name;
        std::function<void(SealBuildInfo&)> change;
    } rows[] = {
        {"algorithm not an OID", [](SealBuildInfo& i) { i.signAlgID = "SM3withSM2"; }},
        {"empty algorithm", [](SealBuildInfo& i) { i.signAlgID.clear(); }},
        {"no preSealData", [](SealBuildInfo& i) { i.preSealData.clear(); }},
        {"preSealData not DER", [](SealBuildInfo& i) { i.preSealData = "garbage"; }},
        {"preSealData truncated", [](SealBuildInfo& i) { i.preSealData.chop(5); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SealBuildInfo changed = info;
        row.change(changed);
        eSealGMv4 target;
        EXPECT_EQ(target.BuildSealData(&changed), 1);
        EXPECT_TRUE(target.getSealData().isEmpty());
    }
}

TEST_F(eSealGMv4Test, CreationDateInsideTheMakerCertificate)
{
    Maker maker;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    kCertificate cert;
    // The certificate is valid from ten days before now to ten days after; the rows place the
    // creation date inside it and one day past each end.
    ASSERT_TRUE(cert.open(maker.key.selfSignedCert(QStringLiteral("m"), now.addDays(-10), now.addDays(10))));
    struct Row
    {
        const char* name;
        int createdDays;
        bool expected;
    } rows[] = {{"inside", 0, true}, {"before notBefore", -11, false}, {"after notAfter", 11, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        V4Parts parts = v4Parts(maker);
        const QByteArray created = gen(genTime(now.addDays(row.createdDays)));
        parts.property = v4Property(1, QByteArray(), created, created, created);
        eSealGMv4 seal;
        ASSERT_TRUE(seal.load(assembleV4(parts, maker)));
        // An empty QDateTime is passed, so only the seal's own creation date is compared with the
        // certificate's validity.
        EXPECT_EQ(seal.verifySealBySignerCert(&cert, QDateTime()), row.expected);
    }
    eSealGMv4 empty;
    // A seal that was never loaded is refused, and so is a null certificate.
    EXPECT_FALSE(empty.verifySealBySignerCert(&cert, QDateTime()));
    EXPECT_FALSE(empty.verifySealBySignerCert(nullptr, QDateTime()));
}

} // namespace
