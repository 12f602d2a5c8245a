// The signature factory: version dispatch, refusals, ownership of the seal, diagnostics.
#include "kSignatureTestKit.h"

#include "eSeal.h"
#include "eSignatureGMv2.h"
#include "eSignatureGMv4.h"
#include "kLogging.h"
#include "kTestDer.h"

namespace {
using Parts = kTestSignatureMaker::SignatureParts;
using D = kTestDer;
} // namespace

// Empty fixture. The kit supplies m_maker, parse, the recorded log lines in s_lines and the logged
// check used below.
class SignatureFactory : public kSignatureTestKit
{
};

// The layout of the bytes picks the reader; the version only has to be one issuers write.
TEST_F(SignatureFactory, PicksTheClassByTheLayoutOfTheBytes)
{
    // One row holds the byte layout to build, the version written into it, whether an object is
    // expected, its sign type, and a log line that must appear.
    struct Row
    {
        int layout;
        int version;
        bool made;
        int signType;
        const char* line;
    };
    // Versions 1, 2, 4 and 5 are accepted under either layout; 0, 3 and 6 are refused with a line
    // naming the version. The class follows the layout, so layout 2 with version 4 still gives
    // eSignatureGMv2, and the "signVersion" line reports the layout.
    const Row rows[] = {
        {2, 1, true, ESIGN_TYPE_V2, "signVersion == 2"},
        {2, 2, true, ESIGN_TYPE_V2, "signVersion == 2"},
        {4, 4, true, ESIGN_TYPE_V4, "signVersion == 4"},
        {4, 5, true, ESIGN_TYPE_V4, "signVersion == 4"},
        {4, 1, true, ESIGN_TYPE_V4, "signVersion == 4"},
        {2, 5, true, ESIGN_TYPE_V2, "signVersion == 2"},
        {2, 4, true, ESIGN_TYPE_V2, "signVersion == 2"},
        {4, 2, true, ESIGN_TYPE_V4, "signVersion == 4"},
        {4, 3, false, 0, "Error: ESealGM::createSignatureByData() fail, not support verion:3"},
        {2, 0, false, 0, "Error: ESealGM::createSignatureByData() fail, not support verion:0"},
        {4, 6, false, 0, "Error: ESealGM::createSignatureByData() fail, not support verion:6"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "version " << row.version);
        // Earlier rows' lines are dropped so logged sees only this row's output.
        s_lines.clear();
        Parts parts;
        parts.layout = row.layout;
        parts.version = row.version;
        auto sign = parse(m_maker.make(parts).der);
        EXPECT_TRUE(logged(QString::fromLatin1(row.line))) << s_lines.join('\n').toStdString();
        // A mismatch ends the test rather than the row, since later checks would go through a null
        // pointer.
        ASSERT_EQ(sign != nullptr, row.made);
        if (!sign)
            continue;
        // getVersion reports the number written in the bytes, not the layout that was chosen.
        EXPECT_EQ(sign->getVersion(), row.version);
        EXPECT_EQ(sign->getSignType(), row.signType);
        EXPECT_EQ(dynamic_cast<eSignatureGMv2*>(sign.get()) != nullptr, row.layout == 2);
        EXPECT_EQ(dynamic_cast<eSignatureGMv4*>(sign.get()) != nullptr, row.layout == 4);
        EXPECT_TRUE(sign->verify());
    }
}

// Each row opens as DER but matches neither layout, so parsing stops with the "no known layout"
// line rather than the DER error.
TEST_F(SignatureFactory, RefusesShapesThatFitNoLayout)
{
    Parts four;
    const auto v4 = m_maker.make(four);
    Parts two;
    two.layout = 2;
    const auto v2 = m_maker.make(two);
    // The pieces come from real layout-4 and layout-2 signatures, so only the arrangement of
    // elements is wrong.
    const QByteArray cert = D::octets(m_maker.signerCert()), algo = D::oid("1.2.156.10197.1.501"),
                     value = D::bits(v4.value);
    const struct
    {
        const char* name;
        QByteArray der;
    } rows[] = {
        {"no certificate", D::sequence({v4.toSign, algo, value})},
        {"certificate as a SEQUENCE", D::sequence({v4.toSign, D::sequence({cert}), algo, value})},
        {"value as an INTEGER", D::sequence({v2.toSign, D::integer(7)})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        s_lines.clear();
        EXPECT_EQ(parse(row.der), nullptr);
        EXPECT_TRUE(logged(QStringLiteral("Error: ESealGM::createSignatureByData() fail, no known layout")))
            << s_lines.join('\n').toStdString();
    }
}

// Inputs that fail at the DER opening step: nothing, plain text, a header with five length octets,
// and a lone tag byte. Each gets the "asn open fail" line.
TEST_F(SignatureFactory, RefusesBytesThatAreNotDer)
{
    const QByteArray rows[] = {
        QByteArray(),
        QByteArray("not a signature"),
        QByteArray::fromHex("3085010000000002"), // five length octets
        QByteArray::fromHex("30"),
    };
    for (const QByteArray& bytes : rows) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        s_lines.clear();
        EXPECT_EQ(parse(bytes), nullptr);
        EXPECT_TRUE(logged(QStringLiteral("Error: ESealGM::createSignatureByData() fail, asn open fail!")));
    }
}

// Every prefix of a valid signature, from 0 to size-1 bytes, must be refused for both layouts.
// ASSERT stops at the first prefix that is accepted.
TEST_F(SignatureFactory, EveryTruncationIsRefusedWithoutACrash)
{
    for (int layout : {2, 4}) {
        Parts parts;
        parts.layout = layout;
        const QByteArray der = m_maker.make(parts).der;
        for (int n = 0; n < der.size(); ++n)
            ASSERT_EQ(parse(der.left(n)), nullptr) << "layout " << layout << " length " << n;
    }
}

// A SEQUENCE whose first child holds only an IA5String has no version INTEGER, and the factory
// then reports version 0.
TEST_F(SignatureFactory, MissingVersionReadsAsZero)
{
    s_lines.clear();
    EXPECT_EQ(parse(D::sequence({D::sequence({D::ia5("x")})})), nullptr);
    EXPECT_TRUE(logged(QStringLiteral("Error: ESealGM::createSignatureByData() fail, not support verion:0")));
}

TEST_F(SignatureFactory, SignatureFreesItsEmbeddedSeal)
{
    // Leak checking in the sanitizer build catches a seal that outlives its signature.
    const QByteArray der = m_maker.make(Parts()).der;
    // The signature owns the seal it read, so the seal must be freed together with it or replaced
    // on a later load.
    auto sign = parse(der);
    ASSERT_NE(sign, nullptr);
    ASSERT_NE(sign->getESeal(), nullptr);
    EXPECT_EQ(sign->getESeal()->getEsID(), "ES-TEST-0001");
    // Loading again drops the first seal and reads the new one.
    Parts other;
    other.layout = 4;
    // A second seal with a different ID proves that the seal was swapped, not kept.
    kTestSignatureMaker::SealParts seal;
    seal.esID = "ES-SECOND";
    other.seal = m_maker.makeSeal(seal);
    // load is called again on the same object, so it must release the first seal before taking the
    // new one.
    ASSERT_TRUE(sign->load(m_maker.make(other).der));
    ASSERT_NE(sign->getESeal(), nullptr);
    EXPECT_EQ(sign->getESeal()->getEsID(), "ES-SECOND");
    EXPECT_TRUE(sign->verify());
}

// A seal block that is only a SEQUENCE holding an IA5String does not read as a seal, yet the other
// fields still load. The reference check confirms the value itself is good, so the verify failure
// comes from the missing seal.
TEST_F(SignatureFactory, UnreadableSealStillLoadsButNeverVerifies)
{
    for (int layout : {2, 4}) {
        SCOPED_TRACE(layout);
        Parts parts;
        parts.layout = layout;
        parts.seal = D::sequence({D::ia5("no seal")});
        const auto made = m_maker.make(parts);
        auto sign = parse(made.der);
        ASSERT_NE(sign, nullptr);
        EXPECT_EQ(sign->getESeal(), nullptr);
        EXPECT_EQ(sign->getPropertyInfo(), "docId=42");
        EXPECT_TRUE(openSslAccepts(made.toSign, made.value));
        EXPECT_FALSE(sign->verify());
    }
}

// stdout is captured across a good parse and verify, a junk input, and a refused layout-2
// version-7 input, and must stay empty. The load traces must still reach the recorded lines.
TEST_F(SignatureFactory, DiagnosticsGoToTheQtCategoryNeverToStdout)
{
    testing::internal::CaptureStdout();
    {
        auto sign = parse(m_maker.make(Parts()).der);
        ASSERT_NE(sign, nullptr);
        EXPECT_TRUE(sign->verify());
        EXPECT_EQ(parse(QByteArray("junk")), nullptr);
        Parts rsa;
        rsa.layout = 2;
        rsa.version = 7;
        EXPECT_EQ(parse(m_maker.make(rsa).der), nullptr);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(logged(QStringLiteral("esign->load end")));
    EXPECT_TRUE(logged(QStringLiteral("ESignatureGMv4::load end")));

    // With the filter rules emptied, the category falls back to its own default, which must leave
    // debug output off.
    QLoggingCategory::setFilterRules(QString());
    EXPECT_FALSE(lcSignature().isDebugEnabled()) << "the category is off by default";
}
