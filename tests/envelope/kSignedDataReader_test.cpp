// Signed-data reader: every form the tests and OpenSSL write, lists at their limits, refused shapes.
#include "kSignedDataReader.h"

#include <functional>

#include <gtest/gtest.h>

#include "kTestDer.h"
#include "kTestSignedData.h"

namespace {
using D = kTestDer;
using R = kSignedDataReader;

QByteArray attr(const char* oid, const QByteArray& values) { return D::sequence({D::oid(oid), D::tlv(0x31, values)}); }

// A structurally complete SignedData with counts of each list chosen by the test; the
// signature bytes are not a real signature (the reader verifies nothing).
struct Shape
{
    int digestAlgorithms = 1;
    int certificates = 1;
    int signers = 1;
    int attributes = 0;
    std::function<QByteArray(QByteArray)> editSigner = [](QByteArray s) { return s; };
};

QByteArray build(const Shape& s)
{
    const QByteArray cert = D::sequence({D::sequence({D::integer(7)}), D::sequence({D::oid("1.2.156.10197.1.501")}),
                                         D::bits("sig")});
    QByteArray algs;
    for (int i = 0; i < s.digestAlgorithms; ++i)
        algs += D::sequence({D::oid(kTestSignedData::kSm3)});
    QByteArray certs;
    for (int i = 0; i < s.certificates; ++i)
        certs += cert;
    QByteArray attrs;
    for (int i = 0; i < s.attributes; ++i)
        attrs += attr("1.2.3.4", D::integer(i));
    QByteArray signer = D::integer(1) + D::sequence({D::sequence({}), D::integer(7)})
                        + D::sequence({D::oid(kTestSignedData::kSm3)});
    if (s.attributes > 0)
        signer += D::tlv(0xA0, attrs);
    signer += D::sequence({D::oid(kTestSignedData::kSm2Sign)}) + D::octets("value");
    signer = s.editSigner(signer);
    QByteArray signers;
    for (int i = 0; i < s.signers; ++i)
        signers += D::tlv(0x30, signer);
    QByteArray sd = D::integer(1) + D::tlv(0x31, algs) + D::sequence({D::oid(kTestSignedData::kGmDataType)});
    if (s.certificates > 0)
        sd += D::tlv(0xA0, certs);
    sd += D::tlv(0x31, signers);
    return D::sequence({D::oid(kTestSignedData::kGmSignedType), D::tlv(0xA0, D::tlv(0x30, sd))});
}
} // namespace

TEST(SignedDataReader, ReadsEveryFormTheSm2KitWrites)
{
    kTestSignedData kit;
    for (bool gm : {true, false})
        for (bool attached : {true, false})
            for (bool attributes : {true, false}) {
                SCOPED_TRACE(testing::Message() << "gm " << gm << " attached " << attached << " attributes " << attributes);
                kTestSignedData::Parts parts;
                parts.gm = gm;
                parts.attached = attached;
                parts.attributes = attributes;
                parts.signingTime = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
                const auto made = kit.make(parts);
                R r;
                ASSERT_TRUE(r.read(made.der));
                EXPECT_EQ(r.gm(), gm);
                EXPECT_EQ(r.contentType(), gm ? R::kGmSignedType : R::kPkcs7SignedType);
                EXPECT_EQ(r.version(), 1);
                ASSERT_EQ(r.digestAlgorithms().size(), 1u);
                EXPECT_EQ(r.digestAlgorithms()[0], kTestSignedData::kSm3);
                EXPECT_EQ(r.encapsulatedType(), gm ? kTestSignedData::kGmDataType : kTestSignedData::kPkcs7DataType);
                EXPECT_EQ(r.attached(), attached);
                EXPECT_EQ(r.content(), attached ? parts.content : QByteArray());
                ASSERT_EQ(r.certificates().size(), 1);
                EXPECT_EQ(r.signerCertificate(), made.certificate);
                ASSERT_EQ(r.signers().size(), 1u);
                const R::Signer& s = r.signers()[0];
                EXPECT_EQ(s.signatureAlgorithm, kTestSignedData::kSm2Sign);
                EXPECT_EQ(s.digestAlgorithm, kTestSignedData::kSm3);
                EXPECT_EQ(s.signature, made.value);
                EXPECT_EQ(s.signedAttributes, made.signedAttributes);
                EXPECT_EQ(s.messageDigest, attributes ? made.contentDigest : QByteArray());
                EXPECT_EQ(s.signingTimePresent, attributes);
                EXPECT_EQ(s.signingTime, attributes ? parts.signingTime : QDateTime());
                EXPECT_EQ(s.contentTypeAttr, attributes ? r.encapsulatedType() : std::string());
            }
}

TEST(SignedDataReader, ReadsWhatOpenSslWrites)
{
    const QByteArray content = "a document signed by OpenSSL";
    for (bool detached : {false, true})
        for (bool attributes : {true, false}) {
            SCOPED_TRACE(testing::Message() << "detached " << detached << " attributes " << attributes);
            QByteArray cert;
            const QByteArray der = kTestSignedData::opensslRsa(content, detached, attributes, &cert);
            ASSERT_FALSE(der.isEmpty());
            R r;
            ASSERT_TRUE(r.read(der));
            EXPECT_FALSE(r.gm());
            EXPECT_EQ(r.attached(), !detached);
            EXPECT_EQ(r.signerCertificate(), cert);
            const R::Signer& s = r.signers().at(0);
            EXPECT_EQ(s.digestAlgorithm, "2.16.840.1.101.3.4.2.1");
            EXPECT_EQ(s.signature.size(), 256);
            EXPECT_EQ(s.messageDigest, attributes ? kTestSignedData::sha256(content) : QByteArray());
            EXPECT_EQ(s.signingTimePresent, attributes);
            EXPECT_EQ(s.signingTime.isValid(), attributes);
        }
}

TEST(SignedDataReader, ListsAtTheirLimitReadAndOneMoreIsRefused)
{
    struct Case
    {
        const char* name;
        std::function<void(Shape&, int)> set;
        std::size_t limit;
    };
    const Case cases[] = {
        {"digest algorithms", [](Shape& s, int n) { s.digestAlgorithms = n; }, R::kMaxDigestAlgorithms},
        {"certificates", [](Shape& s, int n) { s.certificates = n; }, R::kMaxCertificates},
        {"signers", [](Shape& s, int n) { s.signers = n; }, R::kMaxSigners},
        {"attributes", [](Shape& s, int n) { s.attributes = n; }, R::kMaxAttributes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shape at;
        c.set(at, static_cast<int>(c.limit));
        Shape past;
        c.set(past, static_cast<int>(c.limit) + 1);
        R r;
        EXPECT_TRUE(r.read(build(at)));
        EXPECT_FALSE(r.read(build(past)));
    }
    Shape none;
    none.certificates = 0;
    R r;
    ASSERT_TRUE(r.read(build(none)));
    EXPECT_TRUE(r.signerCertificate().isEmpty());
    none.signers = 0;
    EXPECT_FALSE(r.read(build(none)));
}

TEST(SignedDataReader, RefusesBrokenShapes)
{
    kTestSignedData kit;
    kTestSignedData::Parts parts;
    parts.attributes = true;
    const QByteArray good = kit.make(parts).der;
    QByteArray indefinite = good;
    indefinite[1] = '\x80';
    QByteArray longLength = good;
    longLength.chop(1);
    const auto signerWith = [](std::function<QByteArray(QByteArray)> edit) {
        Shape s;
        s.attributes = 1;
        s.editSigner = std::move(edit);
        return build(s);
    };
    const QByteArray digestAttr = attr(R::kMessageDigestAttr, D::octets("d"));
    const auto withAttrs = [&](const QByteArray& attrs) {
        return signerWith([attrs](QByteArray s) {
            const int at = s.indexOf(char(0xA0));
            const int end = at + 2 + static_cast<unsigned char>(s[at + 1]);
            return s.left(at) + D::tlv(0xA0, attrs) + s.mid(end);
        });
    };
    struct Case
    {
        const char* name;
        QByteArray der;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"truncated", good.left(good.size() - 1)},
        {"trailing byte", good + '\0'},
        {"indefinite length", indefinite},
        {"length beyond what remains", longLength},
        {"enveloped content type", D::sequence({D::oid("1.2.156.10197.6.1.4.2.3"), D::tlv(0xA0, D::sequence({}))})},
        {"no [0] content", D::sequence({D::oid(R::kGmSignedType)})},
        {"two-octet version", signerWith([](QByteArray s) { return D::tlv(0x02, "\x01\x01") + s.mid(3); })},
        {"no signature value", signerWith([](QByteArray s) { return s.left(s.lastIndexOf(char(0x04))); })},
        {"bytes after the signer", signerWith([](QByteArray s) { return s + D::integer(0); })},
        {"two message digests", withAttrs(digestAttr + digestAttr)},
        {"message digest with two values", withAttrs(attr(R::kMessageDigestAttr, D::octets("a") + D::octets("b")))},
        {"message digest as an INTEGER", withAttrs(attr(R::kMessageDigestAttr, D::integer(1)))},
        {"signing time as an OCTET STRING", withAttrs(attr(R::kSigningTimeAttr, D::octets("260101000000Z")))},
        {"empty signed attributes", withAttrs(QByteArray())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R r;
        EXPECT_FALSE(r.read(c.der));
        EXPECT_TRUE(r.signers().empty());
        EXPECT_TRUE(r.contentType().empty());
    }
}

TEST(SignedDataReader, SignerCertificateIsTheOneTheSignerNames)
{
    kTestSignedData kit;
    // A certificate of another issuer (the kit's certificates all carry the same name).
    const QByteArray otherCert = kSm2TestSigner().selfSignedCert(QStringLiteral("Other signer"));
    kTestSignedData::Parts parts;
    parts.attributes = true;
    const auto made = kit.make(parts);
    // The same SignedData with another certificate placed before the signer's: the body from
    // its version on is taken over and wrapped afresh, since the enclosing lengths change.
    const int bodyAt = made.der.indexOf(D::integer(1) + D::tlv(0x31, D::sequence({D::oid(kTestSignedData::kSm3)})));
    ASSERT_GT(bodyAt, 0);
    QByteArray body = made.der.mid(bodyAt);
    body.replace(D::tlv(0xA0, made.certificate), D::tlv(0xA0, otherCert + made.certificate));
    const QByteArray twoCerts = D::sequence({D::oid(R::kGmSignedType), D::tlv(0xA0, D::tlv(0x30, body))});
    R r;
    ASSERT_TRUE(r.read(twoCerts));
    ASSERT_EQ(r.certificates().size(), 2);
    EXPECT_EQ(r.certificates().first(), otherCert);
    EXPECT_EQ(r.signerCertificate(0), made.certificate);
    EXPECT_TRUE(r.signerCertificate(1).isEmpty());
}

TEST(SignedDataReader, KeyIdentifierSignerAndUnreadableSigningTime)
{
    const auto signerWith = [](std::function<QByteArray(QByteArray)> edit) {
        Shape s;
        s.attributes = 1;
        s.editSigner = std::move(edit);
        return build(s);
    };
    // sid as [0] subjectKeyIdentifier: read, and the first certificate stands for the signer.
    R r;
    ASSERT_TRUE(r.read(signerWith([](QByteArray s) {
        const QByteArray sid = D::sequence({D::sequence({}), D::integer(7)});
        return s.replace(sid, D::tlv(0x80, "key-id"));
    })));
    EXPECT_TRUE(r.signers()[0].issuer.isEmpty());
    EXPECT_EQ(r.signerCertificate(0), r.certificates().first());

    // A signingTime that does not read is present but invalid, for the verifier to report.
    ASSERT_TRUE(r.read(signerWith([](QByteArray s) {
        const int at = s.indexOf(char(0xA0));
        const int end = at + 2 + static_cast<unsigned char>(s[at + 1]);
        return s.left(at) + D::tlv(0xA0, attr(R::kSigningTimeAttr, D::tlv(0x17, "not a time"))) + s.mid(end);
    })));
    EXPECT_TRUE(r.signers()[0].signingTimePresent);
    EXPECT_FALSE(r.signers()[0].signingTime.isValid());
}
