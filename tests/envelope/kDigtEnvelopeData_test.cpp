// Envelope and SignedData structures: round trips, forms, recipients, wrapped keys, hostile input.
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <QByteArray>

#include <openssl/asn1.h>

#include "kAsn.h"
#include "kDigtEnvelopeData.h"
#include "kEnvelopeTestKit.h"
#include "kOsslHandles.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"

namespace {

using Kit = kEnvelopeTestKit;

const uint8_t* bytes(const QByteArray& a) { return reinterpret_cast<const uint8_t*>(a.constData()); }

constexpr const char* kSm2Alg = "1.2.156.10197.1.301.3";
constexpr const char* kRsaAlg = "1.2.840.113549.1.1.1";
constexpr const char* kSm4Ecb = "1.2.156.10197.1.104.1";
constexpr const char* kAes128Ecb = "2.16.840.1.101.3.4.1.1";

class EnvelopeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.add(&utility);
        host.install();
    }

    const QByteArray sm2Cert = Kit::fixture("sm2_ee.der");
    const QByteArray rsaCert = Kit::fixture("rsa_ee_sha256.der");
    const QByteArray rsaV1Cert = Kit::fixture("rsa_ee_sha1.der");
    const QByteArray sm2CaCert = Kit::fixture("sm2_ca.der");
    kUtilityPlugin utility;
    kTestHost host;
};

// A raw SM2 ciphertext (X || Y || hash || 16-byte cipher) whose X starts with the given octets.
QByteArray rawSm2(const QByteArray& xPrefix)
{
    QByteArray raw(112, '\0');
    for (int i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<char>(0x11 + i);
    raw.replace(0, xPrefix.size(), xPrefix);
    return raw;
}

// True when OpenSSL's strict DER reader takes the bytes and writes them back unchanged.
bool strictDer(const QByteArray& der)
{
    const unsigned char* p = bytes(der);
    const kOssl<ASN1_SEQUENCE_ANY> seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, der.size()));
    return seq && QByteArray::fromStdString(kOsslDer(seq.get(), i2d_ASN1_SEQUENCE_ANY)) == der;
}

// Dotted text of the OID child at the path (indexes from the root) of a DER document.
std::string oidAt(const QByteArray& der, std::initializer_list<int> path)
{
    kAsn doc;
    if (!doc.open(der))
        return {};
    kAsnBlock* b = &doc;
    for (int i : path)
        b = b && i < b->childCount() ? b->listChild.at(i) : nullptr;
    return b ? b->toString() : std::string();
}

TEST_F(EnvelopeTest, FormFlagChoosesTheContentTypes)
{
    const struct
    {
        bool gm;
        const char* outer;
        const char* inner;
    } rows[] = {
        {true, "1.2.156.10197.6.1.4.2.3", "1.2.156.10197.6.1.4.2.1"},
        {false, "1.2.840.113549.1.7.3", "1.2.840.113549.1.7.1"},
    };
    const QByteArray key(256, '\x5A');
    const QByteArray content(48, '\x33');
    for (const auto& row : rows) {
        SCOPED_TRACE(row.outer);
        kDigtEnvelopeData env;
        ASSERT_TRUE(env.addRecipient(bytes(rsaCert), rsaCert.size(), bytes(key), key.size(), kRsaAlg));
        env.setContent(bytes(content), static_cast<uint32_t>(content.size()));
        const QByteArray der = env.buildEnvelope(kAes128Ecb, row.gm);
        ASSERT_FALSE(der.isEmpty());
        EXPECT_EQ(oidAt(der, {0}), row.outer);
        EXPECT_EQ(oidAt(der, {1, 0, 2, 0}), row.inner);
        EXPECT_EQ(oidAt(der, {1, 0, 2, 1, 0}), kAes128Ecb);

        kDigtEnvelopeData back;
        ASSERT_TRUE(back.openEnvelope(bytes(der), der.size()));
        EXPECT_EQ(back.contentAlgorithm(), kAes128Ecb);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(back.content()),
                             static_cast<int>(back.contentLength())),
                  content);
    }
}

TEST_F(EnvelopeTest, RoundTripKeepsRecipientsInOrderAndContentInTheCallersBytes)
{
    const Kit::Sealed sm2 = Kit::seal(sm2Cert, "for the SM2 holder");
    const Kit::Sealed rsa = Kit::seal(rsaCert, "for the RSA holder");
    ASSERT_FALSE(sm2.envelope.isEmpty());
    ASSERT_FALSE(rsa.envelope.isEmpty());

    const QByteArray content(4096 + 16, '\x7E');
    kDigtEnvelopeData env;
    ASSERT_TRUE(env.addRecipient(bytes(sm2Cert), sm2Cert.size(), bytes(sm2.wrapped),
                                 sm2.wrapped.size(), kSm2Alg));
    ASSERT_TRUE(env.addRecipient(bytes(rsaCert), rsaCert.size(), bytes(rsa.wrapped),
                                 rsa.wrapped.size(), kRsaAlg));
    env.setContent(bytes(content), static_cast<uint32_t>(content.size()));
    const QByteArray der = env.buildEnvelope(kSm4Ecb, true);
    ASSERT_FALSE(der.isEmpty());

    kDigtEnvelopeData back;
    ASSERT_TRUE(back.openEnvelope(bytes(der), der.size()));
    ASSERT_EQ(back.recipientCount(), 2);
    const QByteArray certs[] = {sm2Cert, rsaCert};
    const char* algs[] = {kSm2Alg, kRsaAlg};
    const QByteArray wrapped[] = {sm2.wrapped, rsa.wrapped};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const kDigtEnvelopeData::Recipient* r = back.recipient(i);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->issuer, Kit::issuerDer(certs[i]));
        EXPECT_EQ(r->serial, Kit::serialDer(certs[i]));
        EXPECT_EQ(r->keyAlgorithm, algs[i]);
        EXPECT_EQ(back.recoverEncryptedKey(i), wrapped[i]);
        EXPECT_EQ(back.findRecipient(bytes(certs[i]), certs[i].size()), i);
    }
    EXPECT_EQ(back.recipient(2), nullptr);
    EXPECT_EQ(back.findRecipient(bytes(sm2CaCert), sm2CaCert.size()), -1);
    EXPECT_EQ(back.findRecipient(bytes(content), content.size()), -1);
    // Inside the SM2 recipient the key is the GM/T 0009 ciphertext SEQUENCE, strict DER.
    EXPECT_TRUE(strictDer(back.recipient(0)->encryptedKey));

    ASSERT_EQ(back.contentLength(), static_cast<uint32_t>(content.size()));
    EXPECT_GE(back.content(), bytes(der));
    EXPECT_LE(back.content() + back.contentLength(), bytes(der) + der.size());
    EXPECT_EQ(std::memcmp(back.content(), content.constData(), static_cast<size_t>(content.size())), 0);
    EXPECT_EQ(back.contentAlgorithm(), kSm4Ecb);
}

// DER INTEGERs are minimal (X.690 8.3.2): a 00 octet only before a high bit, never before a small
// first octet. Coordinates of any size come back as 32 bytes.
TEST_F(EnvelopeTest, Sm2CoordinatesAreWrittenAsMinimalIntegersAndRecoveredFullWidth)
{
    const struct
    {
        QByteArray xPrefix;
        int integerLen;
        char firstOctet;
    } rows[] = {
        {QByteArray("\x80", 1), 33, '\x00'},
        {QByteArray("\xFF", 1), 33, '\x00'},
        {QByteArray("\x7F", 1), 32, '\x7F'},
        {QByteArray("\x00\x7F", 2), 31, '\x7F'},
        {QByteArray("\x00\x80", 2), 32, '\x00'},
        {QByteArray("\x00\x00\x01", 3), 30, '\x01'},
        {QByteArray(32, '\0'), 1, '\x00'},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.xPrefix.toHex().toStdString());
        const QByteArray raw = rawSm2(row.xPrefix);
        kDigtEnvelopeData env;
        ASSERT_TRUE(env.addRecipient(bytes(sm2Cert), sm2Cert.size(), bytes(raw), raw.size(), kSm2Alg));
        const QByteArray seq = env.recipient(0)->encryptedKey;
        EXPECT_TRUE(strictDer(seq));
        kAsn doc;
        ASSERT_TRUE(doc.open(seq));
        ASSERT_EQ(doc.childCount(), 4);
        const QByteArray x = doc.listChild.at(0)->toByteArray();
        EXPECT_EQ(x.size(), row.integerLen);
        EXPECT_EQ(x.at(0), row.firstOctet);
        EXPECT_EQ(env.recoverEncryptedKey(0), raw);
    }
}

TEST_F(EnvelopeTest, RecoverRefusesWhatIsNotAnSm2CiphertextOrAKnownAlgorithm)
{
    const QByteArray x = Kit::tlv(0x02, QByteArray(32, '\x21'));
    const QByteArray y = Kit::tlv(0x02, QByteArray(32, '\x22'));
    const QByteArray hash = Kit::tlv(0x04, QByteArray(32, '\x23'));
    const QByteArray cipher = Kit::tlv(0x04, QByteArray(16, '\x24'));
    const struct
    {
        const char* name;
        const char* algorithm;
        QByteArray key;
        bool recovers;
    } rows[] = {
        {"well formed", kSm2Alg, Kit::tlv(0x30, x + y + hash + cipher), true},
        {"X too wide", kSm2Alg,
         Kit::tlv(0x30, Kit::tlv(0x02, "\x01" + QByteArray(32, '\x21')) + y + hash + cipher), false},
        {"empty X", kSm2Alg, Kit::tlv(0x30, Kit::tlv(0x02, {}) + y + hash + cipher), false},
        {"short hash", kSm2Alg,
         Kit::tlv(0x30, x + y + Kit::tlv(0x04, QByteArray(31, '\x23')) + cipher), false},
        {"no cipher", kSm2Alg, Kit::tlv(0x30, x + y + hash), false},
        {"empty cipher", kSm2Alg, Kit::tlv(0x30, x + y + hash + Kit::tlv(0x04, {})), false},
        {"hash as INTEGER", kSm2Alg, Kit::tlv(0x30, x + y + Kit::tlv(0x02, QByteArray(32, 1)) + cipher),
         false},
        {"not DER", kSm2Alg, QByteArray(112, '\x30'), false},
        {"RSA keeps bytes", "1.2.840.113549.1.1.7", QByteArray(256, '\x01'), true},
        {"other algorithm", "1.2.156.10197.1.301", QByteArray(112, '\x01'), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kDigtEnvelopeData::Recipient r;
        r.keyAlgorithm = row.algorithm;
        r.encryptedKey = row.key;
        const QByteArray raw = kDigtEnvelopeData::recoverEncryptedKey(r);
        EXPECT_EQ(!raw.isEmpty(), row.recovers);
        if (row.recovers && r.keyAlgorithm == kSm2Alg) {
            EXPECT_EQ(raw, QByteArray(32, '\x21') + QByteArray(32, '\x22') + QByteArray(32, '\x23') +
                               QByteArray(16, '\x24'));
        }
    }
}

// Issuer and serial are found after the optional [0] version, so a v1 certificate names its
// issuer, not its validity.
TEST_F(EnvelopeTest, RecipientNamesIssuerAndSerialOfVersion1AndVersion3Certificates)
{
    const QByteArray key(256, '\x01');
    for (const QByteArray& cert : {rsaV1Cert, rsaCert, sm2Cert}) {
        kDigtEnvelopeData env;
        ASSERT_TRUE(env.addRecipient(bytes(cert), cert.size(), bytes(key), key.size(), kRsaAlg));
        EXPECT_EQ(env.recipient(0)->issuer, Kit::issuerDer(cert));
        EXPECT_EQ(env.recipient(0)->serial, Kit::serialDer(cert));
        EXPECT_EQ(env.findRecipient(bytes(cert), cert.size()), 0);
    }
}

TEST_F(EnvelopeTest, AddRecipientRefusesBadInputAndAppendsNothing)
{
    const QByteArray raw = rawSm2({});
    const QByteArray garbage("\x30\x03\x02\x01\x01", 5);
    const struct
    {
        const char* name;
        QByteArray cert;
        QByteArray key;
        int keyLen;
        const char* algorithm;
    } rows[] = {
        {"no certificate", {}, raw, raw.size(), kSm2Alg},
        {"not a certificate", garbage, raw, raw.size(), kSm2Alg},
        {"truncated certificate", sm2Cert.left(sm2Cert.size() / 2), raw, raw.size(), kSm2Alg},
        {"SM2 key without cipher", sm2Cert, raw.left(96), 96, kSm2Alg},
        {"empty key", sm2Cert, raw, 0, kRsaAlg},
        {"negative key length", sm2Cert, raw, -1, kRsaAlg},
        {"algorithm not an OID", sm2Cert, raw, raw.size(), "1.2.x"},
        {"empty algorithm", sm2Cert, raw, raw.size(), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kDigtEnvelopeData env;
        EXPECT_FALSE(env.addRecipient(row.cert.isEmpty() ? nullptr : bytes(row.cert), row.cert.size(),
                                      bytes(row.key), row.keyLen, row.algorithm));
        EXPECT_EQ(env.recipientCount(), 0);
    }
}

TEST_F(EnvelopeTest, BuildChecksCapacityAndRequiresRecipientsAndContent)
{
    const QByteArray key(256, '\x01');
    const QByteArray content(32, '\x02');
    kDigtEnvelopeData env;
    int len = 4096;
    QByteArray out(4096, '\xEE');
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    EXPECT_FALSE(env.buildEnvelope(o, &len, kAes128Ecb, false)) << "no recipient";
    ASSERT_TRUE(env.addRecipient(bytes(rsaCert), rsaCert.size(), bytes(key), key.size(), kRsaAlg));
    EXPECT_FALSE(env.buildEnvelope(o, &len, kAes128Ecb, false)) << "no content";
    env.setContent(bytes(content), static_cast<uint32_t>(content.size()));
    EXPECT_FALSE(env.buildEnvelope(o, &len, "aes", false)) << "algorithm not an OID";
    EXPECT_FALSE(env.buildEnvelope(o, nullptr, kAes128Ecb, false)) << "no length";

    int size = 0;
    ASSERT_TRUE(env.buildEnvelope(nullptr, &size, kAes128Ecb, false));
    ASSERT_GT(size, content.size() + key.size());

    len = size - 1;
    EXPECT_FALSE(env.buildEnvelope(o, &len, kAes128Ecb, false));
    EXPECT_EQ(len, size) << "a short buffer learns the size it needs";
    EXPECT_EQ(out, QByteArray(4096, '\xEE')) << "nothing written into a short buffer";

    len = out.size();
    ASSERT_TRUE(env.buildEnvelope(o, &len, kAes128Ecb, false));
    EXPECT_EQ(len, size);
    EXPECT_EQ(out.left(size), env.buildEnvelope(kAes128Ecb, false));
    EXPECT_EQ(env.contentAlgorithm(), kAes128Ecb);

    env.clear();
    EXPECT_EQ(env.recipientCount(), 0);
    EXPECT_TRUE(env.contentAlgorithm().empty());
    EXPECT_EQ(env.content(), nullptr);
}

// Content encrypted straight into its place: sized from the length alone, then built around
// content already where it goes, the envelope is byte for byte the one built from a copy, on
// both sides of every length-of-length edge of the six elements around the content.
TEST_F(EnvelopeTest, ContentInPlaceBuildsTheSameEnvelope)
{
    const QByteArray key(256, '\x01');
    std::vector<uint32_t> lengths;
    for (uint32_t len = 1; len <= 1200; ++len)
        lengths.push_back(len);
    for (uint32_t len = 65536 - 1100; len <= 65536 + 8; ++len)
        lengths.push_back(len);
    for (uint32_t len : {(1u << 24) - 1100, (1u << 24) - 16, (1u << 24) - 1, 1u << 24})
        lengths.push_back(len);
    QByteArray content;
    for (const uint32_t len : lengths) {
        SCOPED_TRACE(len);
        content.resize(static_cast<int>(len));
        for (uint32_t i = 0; i < len; i += 97)
            content[static_cast<int>(i)] = static_cast<char>(i ^ len);
        kDigtEnvelopeData copied;
        ASSERT_TRUE(copied.addRecipient(bytes(rsaCert), rsaCert.size(), bytes(key), key.size(), kRsaAlg));
        copied.setContent(bytes(content), len);
        const QByteArray expected = copied.buildEnvelope(kAes128Ecb, false);
        ASSERT_FALSE(expected.isEmpty());

        kDigtEnvelopeData inPlace;
        ASSERT_TRUE(inPlace.addRecipient(bytes(rsaCert), rsaCert.size(), bytes(key), key.size(), kRsaAlg));
        inPlace.setContent(nullptr, len);
        int size = 0;
        ASSERT_TRUE(inPlace.buildEnvelope(nullptr, &size, kAes128Ecb, false));
        ASSERT_EQ(size, expected.size());
        QByteArray out(size, '\xEE');
        auto* o = reinterpret_cast<uint8_t*>(out.data());
        int capacity = size;
        EXPECT_FALSE(inPlace.buildEnvelope(o, &capacity, kAes128Ecb, false)) << "a length alone writes nothing";
        std::memcpy(o + size - len, content.constData(), len);
        inPlace.setContent(o + size - len, len);
        capacity = size;
        ASSERT_TRUE(inPlace.buildEnvelope(o, &capacity, kAes128Ecb, false));
        EXPECT_EQ(capacity, size);
        if (out != expected)
            FAIL() << "differs";
    }
}

// Hand-made envelopes around one recipient: what the reader accepts and what it refuses.
class EnvelopeShapeTest : public EnvelopeTest
{
protected:
    QByteArray recipientInfo(const QByteArray& key = QByteArray(256, '\x09'))
    {
        return Kit::tlv(0x30, Kit::tlv(0x02, "\x01") +
                                  Kit::tlv(0x30, Kit::issuerDer(rsaCert) + Kit::serialDer(rsaCert)) +
                                  Kit::tlv(0x30, Kit::oid(kRsaAlg) + Kit::tlv(0x05, {})) +
                                  Kit::tlv(0x04, key));
    }
    QByteArray eci(const QByteArray& contentElement)
    {
        return Kit::tlv(0x30, Kit::oid("1.2.840.113549.1.7.1") +
                                  Kit::tlv(0x30, Kit::oid(kAes128Ecb)) + contentElement);
    }
    QByteArray envelope(const QByteArray& edBody, const char* type = "1.2.840.113549.1.7.3")
    {
        return Kit::tlv(0x30, Kit::oid(type) + Kit::tlv(0xA0, Kit::tlv(0x30, edBody)));
    }
};

TEST_F(EnvelopeShapeTest, ReaderTakesTheKnownShapesAndRefusesTheRest)
{
    const QByteArray version = Kit::tlv(0x02, "\x00");
    const QByteArray content(32, '\x42');
    const QByteArray wrapped = Kit::tlv(0xA0, Kit::tlv(0x04, content));
    const QByteArray implicit = Kit::tlv(0x80, content);
    const QByteArray set = Kit::tlv(0x31, recipientInfo());
    const QByteArray skiRecipient = Kit::tlv(
        0x30, Kit::tlv(0x02, "\x02") + Kit::tlv(0x80, QByteArray(20, '\x01')) +
                  Kit::tlv(0x30, Kit::oid(kRsaAlg) + Kit::tlv(0x05, {})) + Kit::tlv(0x04, "k"));
    const QByteArray kari = Kit::tlv(0xA1, Kit::tlv(0x02, "\x03"));
    const struct
    {
        const char* name;
        QByteArray der;
        int recipients; // -1: the open fails
    } rows[] = {
        {"constructed [0] content", envelope(version + set + eci(wrapped)), 1},
        {"implicit [0] content", envelope(version + set + eci(implicit)), 1},
        {"GM content type", envelope(version + set + eci(implicit), "1.2.156.10197.6.1.4.2.3"), 1},
        {"originatorInfo before recipients", envelope(version + Kit::tlv(0xA0, {}) + set + eci(wrapped)),
         1},
        {"key-identifier and agreement recipients skipped",
         envelope(version + Kit::tlv(0x31, skiRecipient + recipientInfo() + kari) + eci(wrapped)), 1},
        {"two recipients", envelope(version + Kit::tlv(0x31, recipientInfo() + recipientInfo()) +
                                    eci(implicit)),
         2},
        {"data content type", envelope(version + set + eci(wrapped), "1.2.840.113549.1.7.1"), -1},
        {"signed-data content type", envelope(version + set + eci(wrapped), "1.2.840.113549.1.7.2"), -1},
        {"root is a SET", Kit::tlv(0x31, Kit::oid("1.2.840.113549.1.7.3")), -1},
        {"no [0]", Kit::tlv(0x30, Kit::oid("1.2.840.113549.1.7.3")), -1},
        {"no version", envelope(set + eci(wrapped)), -1},
        {"no recipient set", envelope(version + eci(wrapped)), -1},
        {"empty recipient set", envelope(version + Kit::tlv(0x31, {}) + eci(wrapped)), -1},
        {"only unusable recipients", envelope(version + Kit::tlv(0x31, skiRecipient) + eci(wrapped)), -1},
        {"key not an OCTET STRING",
         envelope(version +
                  Kit::tlv(0x31, Kit::tlv(0x30, Kit::tlv(0x02, "\x01") +
                                                    Kit::tlv(0x30, Kit::issuerDer(rsaCert) +
                                                                       Kit::serialDer(rsaCert)) +
                                                    Kit::tlv(0x30, Kit::oid(kRsaAlg)) +
                                                    Kit::tlv(0x02, "\x05"))) +
                  eci(wrapped)),
         -1},
        {"empty key", envelope(version + Kit::tlv(0x31, recipientInfo({})) + eci(wrapped)), -1},
        {"no content", envelope(version + set + eci({})), -1},
        {"empty content", envelope(version + set + eci(Kit::tlv(0x80, {}))), -1},
        {"content in two segments",
         envelope(version + set +
                  eci(Kit::tlv(0xA0, Kit::tlv(0x04, content) + Kit::tlv(0x04, content)))),
         -1},
        {"content as plain OCTET STRING", envelope(version + set + eci(Kit::tlv(0x04, content))), -1},
        {"no content algorithm",
         envelope(version + set +
                  Kit::tlv(0x30, Kit::oid("1.2.840.113549.1.7.1") + Kit::tlv(0x30, {}) + implicit)),
         -1},
        {"empty input", {}, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kDigtEnvelopeData env;
        // A reader that fails leaves nothing behind from an earlier open.
        const QByteArray good = envelope(version + set + eci(implicit));
        ASSERT_TRUE(env.openEnvelope(bytes(good), good.size()));
        const bool opened = env.openEnvelope(row.der.isEmpty() ? nullptr : bytes(row.der), row.der.size());
        EXPECT_EQ(opened, row.recipients >= 0);
        if (!opened) {
            EXPECT_EQ(env.recipientCount(), 0);
            EXPECT_EQ(env.content(), nullptr);
            continue;
        }
        EXPECT_EQ(env.recipientCount(), row.recipients);
        EXPECT_EQ(env.recipient(0)->encryptedKey, QByteArray(256, '\x09'));
        EXPECT_EQ(env.contentAlgorithm(), kAes128Ecb);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(env.content()),
                             static_cast<int>(env.contentLength())),
                  content);
    }
}

// Every prefix and every single-octet change of real envelopes and SignedData either reads or
// fails cleanly; a content pointer never leaves the input.
TEST_F(EnvelopeTest, DamagedInputReadsOrFailsCleanly)
{
    const Kit::Sealed gm = Kit::seal(sm2Cert, "damaged");
    const Kit::Sealed pk = Kit::seal(rsaCert, "damaged");
    const QByteArray signedData = kDigtEnvelopeData::buildDetachedSignedData(
        "1.2.840.113549.1.1.11", rsaCert, QByteArray(256, '\x44'),
        kDigtEnvelopeData::buildSignedAttributes(bytes(QByteArray(32, '\x01')), 32));
    ASSERT_FALSE(gm.envelope.isEmpty());
    ASSERT_FALSE(pk.envelope.isEmpty());
    ASSERT_FALSE(signedData.isEmpty());

    auto readEnvelope = [](const QByteArray& der) {
        kDigtEnvelopeData env;
        if (!env.openEnvelope(bytes(der), der.size()))
            return;
        ASSERT_GE(env.content(), bytes(der));
        ASSERT_LE(env.content() + env.contentLength(), bytes(der) + der.size());
        for (int i = 0; i < env.recipientCount(); ++i)
            (void)env.recoverEncryptedKey(i);
    };
    auto readSigned = [](const QByteArray& der) {
        kDigtEnvelopeData::SignedDataInfo info;
        (void)kDigtEnvelopeData::readSignedData(der, &info);
    };
    const std::pair<QByteArray, std::function<void(const QByteArray&)>> inputs[] = {
        {gm.envelope, readEnvelope}, {pk.envelope, readEnvelope}, {signedData, readSigned}};
    for (const auto& [der, read] : inputs) {
        for (int n = 0; n < der.size(); ++n)
            read(der.left(n));
        for (int i = 0; i < der.size(); ++i) {
            QByteArray changed = der;
            changed[i] = static_cast<char>(changed[i] ^ 0x81);
            read(changed);
        }
    }
}

TEST_F(EnvelopeTest, SignedAttributesAreContentTypeDataAndTheDigest)
{
    const QByteArray digest = Kit::sha256("signed text");
    const QByteArray expected = Kit::tlv(
        0x31, Kit::tlv(0x30, Kit::oid("1.2.840.113549.1.9.3") +
                                 Kit::tlv(0x31, Kit::oid("1.2.840.113549.1.7.1"))) +
                  Kit::tlv(0x30, Kit::oid("1.2.840.113549.1.9.4") +
                                     Kit::tlv(0x31, Kit::tlv(0x04, digest))));
    EXPECT_EQ(kDigtEnvelopeData::buildSignedAttributes(bytes(digest), digest.size()), expected);
    EXPECT_TRUE(kDigtEnvelopeData::buildSignedAttributes(nullptr, 32).isEmpty());
    EXPECT_TRUE(kDigtEnvelopeData::buildSignedAttributes(bytes(digest), 0).isEmpty());
}

TEST_F(EnvelopeTest, SignedDataBuildersReadBack)
{
    const QByteArray content("the signed content");
    const QByteArray digest = Kit::sha256(content);
    const QByteArray attrs = kDigtEnvelopeData::buildSignedAttributes(bytes(digest), digest.size());
    const QByteArray signature(256, '\x5C');
    const struct
    {
        const char* name;
        QByteArray cert;
        const char* signatureAlgorithm;
        bool detached;
        const char* digestOid;
        const char* digestName;
        const char* keyOid;
        const char* keyName;
    } rows[] = {
        {"RSA SHA-256 attached", rsaCert, "1.2.840.113549.1.1.11", false, "2.16.840.1.101.3.4.2.1",
         "2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.1", "RSA"},
        {"RSA SHA-256 detached", rsaCert, "1.2.840.113549.1.1.11", true, "2.16.840.1.101.3.4.2.1",
         "2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.1", "RSA"},
        {"RSA SHA-1, v1 certificate", rsaV1Cert, "1.2.840.113549.1.1.5", false, "1.3.14.3.2.29",
         "sha1RSA", "1.2.840.113549.1.1.1", "RSA"},
        {"SM2 key", sm2Cert, "1.2.156.10197.1.501", true, "1.3.14.3.2.29", "sha1RSA",
         "1.2.840.10045.2.1", "ECC"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray der =
            row.detached
                ? kDigtEnvelopeData::buildDetachedSignedData(row.signatureAlgorithm, row.cert, signature, attrs)
                : kDigtEnvelopeData::buildSignedData(row.signatureAlgorithm, row.cert, signature, content);
        ASSERT_FALSE(der.isEmpty());
        EXPECT_TRUE(strictDer(der));
        kDigtEnvelopeData::SignedDataInfo info;
        ASSERT_TRUE(kDigtEnvelopeData::readSignedData(der, &info));
        EXPECT_EQ(info.version, 1);
        EXPECT_EQ(info.digestAlgorithmOid, row.digestOid);
        EXPECT_EQ(info.digestAlgorithm, row.digestName);
        EXPECT_EQ(info.content, row.detached ? QByteArray() : content);
        EXPECT_EQ(info.certificate, row.cert);
        EXPECT_EQ(info.messageDigest, row.detached ? digest : QByteArray());
        EXPECT_EQ(info.signatureAlgorithmOid, row.keyOid);
        EXPECT_EQ(info.signatureAlgorithm, row.keyName);
        EXPECT_EQ(info.signature, signature);
    }
}

// Once a parse has met the certificate's [3] extensions, later OCTET STRINGs whose content is
// itself DER are held as nested elements; digest and signature must still read as their bytes.
TEST_F(EnvelopeTest, DigestAndSignatureThatAreThemselvesDerReadBackUnchanged)
{
    const QByteArray digest = Kit::tlv(0x04, QByteArray(30, '\x61'));
    const QByteArray signature = Kit::tlv(0x30, Kit::tlv(0x02, "\x01") + Kit::tlv(0x04, QByteArray(250, 'x')));
    ASSERT_EQ(digest.size(), 32);
    const QByteArray der = kDigtEnvelopeData::buildDetachedSignedData(
        "1.2.840.113549.1.1.11", rsaCert, signature,
        kDigtEnvelopeData::buildSignedAttributes(bytes(digest), digest.size()));
    kDigtEnvelopeData::SignedDataInfo info;
    ASSERT_TRUE(kDigtEnvelopeData::readSignedData(der, &info));
    EXPECT_EQ(info.messageDigest, digest);
    EXPECT_EQ(info.signature, signature);
}

TEST_F(EnvelopeTest, SignedDataBuildersRefuseMissingPieces)
{
    const QByteArray sig(256, '\x01');
    const QByteArray attrs = kDigtEnvelopeData::buildSignedAttributes(bytes(sig), 32);
    const char* alg = "1.2.840.113549.1.1.11";
    EXPECT_TRUE(kDigtEnvelopeData::buildSignedData(alg, {}, sig, "x").isEmpty());
    EXPECT_TRUE(kDigtEnvelopeData::buildSignedData(alg, "not a certificate", sig, "x").isEmpty());
    EXPECT_TRUE(kDigtEnvelopeData::buildSignedData(alg, rsaCert, {}, "x").isEmpty());
    EXPECT_TRUE(kDigtEnvelopeData::buildDetachedSignedData(alg, rsaCert, sig, {}).isEmpty());
    EXPECT_TRUE(kDigtEnvelopeData::buildDetachedSignedData(alg, rsaCert, sig, Kit::tlv(0x31, {})).isEmpty());
    EXPECT_TRUE(kDigtEnvelopeData::buildDetachedSignedData(alg, rsaCert, sig, Kit::tlv(0x30, attrs)).isEmpty());
    EXPECT_FALSE(kDigtEnvelopeData::buildSignedData(alg, rsaCert, sig, {}).isEmpty())
        << "empty content is still content";
}

TEST_F(EnvelopeTest, SignedDataReaderRefusesWhatIsNotSignedData)
{
    const QByteArray sig(256, '\x01');
    const QByteArray good = kDigtEnvelopeData::buildSignedData("1.2.840.113549.1.1.11", rsaCert, sig, "x");
    const QByteArray version = Kit::tlv(0x02, "\x01");
    const QByteArray digestAlgs = Kit::tlv(0x31, Kit::tlv(0x30, Kit::oid("2.16.840.1.101.3.4.2.1")));
    const QByteArray contentInfo = Kit::tlv(0x30, Kit::oid("1.2.840.113549.1.7.1"));
    const QByteArray certs = Kit::tlv(0xA0, rsaCert);
    const QByteArray sid = Kit::tlv(0x30, Kit::issuerDer(rsaCert) + Kit::serialDer(rsaCert));
    const QByteArray signerAlgs = Kit::tlv(0x30, Kit::oid("2.16.840.1.101.3.4.2.1"));
    const QByteArray sigAlg = Kit::tlv(0x30, Kit::oid("1.2.840.113549.1.1.1"));
    auto wrap = [](const QByteArray& body, const char* type = "1.2.840.113549.1.7.2") {
        return Kit::tlv(0x30, Kit::oid(type) + Kit::tlv(0xA0, Kit::tlv(0x30, body)));
    };
    auto signer = [&](const QByteArray& body) { return Kit::tlv(0x31, Kit::tlv(0x30, body)); };
    const QByteArray minimalSigner = signer(version + sid + signerAlgs + sigAlg + Kit::tlv(0x04, sig));
    const struct
    {
        const char* name;
        QByteArray der;
        bool reads;
    } rows[] = {
        {"built here", good, true},
        {"certificates and a CRL", wrap(version + digestAlgs + contentInfo + certs + Kit::tlv(0xA1, {}) + minimalSigner),
         true},
        {"no certificates, one CRL", wrap(version + digestAlgs + contentInfo + Kit::tlv(0xA1, {}) + minimalSigner),
         false},
        {"empty certificate set", wrap(version + digestAlgs + contentInfo + Kit::tlv(0xA0, {}) + minimalSigner),
         false},
        {"enveloped-data type", wrap(version + digestAlgs + contentInfo + minimalSigner, "1.2.840.113549.1.7.3"),
         false},
        {"no signer", wrap(version + digestAlgs + contentInfo + certs), false},
        {"empty signer set", wrap(version + digestAlgs + contentInfo + certs + Kit::tlv(0x31, {})), false},
        {"no digest algorithm", wrap(version + Kit::tlv(0x31, {}) + contentInfo + certs + minimalSigner), false},
        {"no version", wrap(digestAlgs + contentInfo + certs + minimalSigner), false},
        {"signer without signature",
         wrap(version + digestAlgs + contentInfo + certs + signer(version + sid + signerAlgs + sigAlg)), false},
        {"signature algorithm missing",
         wrap(version + digestAlgs + contentInfo + certs +
              signer(version + sid + signerAlgs + Kit::tlv(0x04, sig))),
         false},
        {"truncated", good.left(good.size() - 1), false},
        {"empty", {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kDigtEnvelopeData::SignedDataInfo info;
        info.version = 99;
        EXPECT_EQ(kDigtEnvelopeData::readSignedData(row.der, &info), row.reads);
        if (!row.reads) {
            EXPECT_EQ(info.version, 0) << "a failed read leaves no pieces behind";
        } else {
            EXPECT_EQ(info.signature, sig);
        }
    }
    EXPECT_FALSE(kDigtEnvelopeData::readSignedData(good, nullptr));

    // An empty signature OCTET STRING is read and answered as empty.
    kDigtEnvelopeData::SignedDataInfo info;
    ASSERT_TRUE(kDigtEnvelopeData::readSignedData(
        wrap(version + digestAlgs + contentInfo + certs +
             signer(version + sid + signerAlgs + sigAlg + Kit::tlv(0x04, {}))),
        &info));
    EXPECT_TRUE(info.signature.isEmpty());
    EXPECT_EQ(info.certificate, rsaCert);
}

} // namespace
