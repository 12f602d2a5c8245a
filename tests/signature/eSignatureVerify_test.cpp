// Verification: value forms, user IDs, every flipped bit, exact signed bytes, trace lines.
#include "kSignatureTestKit.h"

#include "eSignatureGMv2.h"
#include "eSignatureGMv4.h"
#include "kAsn.h"
#include "kRuntime.h"
#include "kTestDer.h"

namespace {
using Parts = kTestSignatureMaker::SignatureParts;
using Form = kTestSignatureMaker::ValueForm;
using D = kTestDer;

// Opens the DER with kAsn, runs update and builds it again, giving empty bytes if opening or
// updating fails. Callers compare the result with the input to show that the engine writes it back
// unchanged.
QByteArray roundTrip(const QByteArray& der)
{
    kAsn asn;
    if (!asn.open(der) || !asn.update())
        return QByteArray();
    return asn.build();
}
} // namespace

// Empty fixture over the shared signature test kit.
class SignatureVerify : public kSignatureTestKit
{
};

// Two layouts, three value forms and two user IDs give 12 combinations, and each must verify.
TEST_F(SignatureVerify, EveryValueFormUnderEitherUserIdVerifies)
{
    const Form forms[] = {Form::Der, Form::Raw, Form::UnpaddedDer};
    const QByteArray ids[] = {kSm2TestSigner::kSystemId, kSm2TestSigner::kDefaultId};
    for (int layout : {2, 4})
        for (Form form : forms)
            for (const QByteArray& id : ids) {
                SCOPED_TRACE(testing::Message() << "layout " << layout << " form "
                                                << static_cast<int>(form) << " id " << id.constData());
                Parts parts;
                parts.layout = layout;
                parts.form = form;
                parts.userId = id;
                const auto made = m_maker.make(parts);
                // The reference check over exactly the bytes that were signed.
                EXPECT_TRUE(openSslAccepts(made.toSign, made.value, id));
                // Only the Raw form is exactly 64 bytes, r then s; the DER forms wrap the INTEGERs
                // in headers.
                EXPECT_EQ(made.value.size() == 64, form == Form::Raw);
                // What the tests build is DER that the engine writes back unchanged.
                EXPECT_EQ(roundTrip(made.der), made.der);
                auto sign = parse(made.der);
                ASSERT_NE(sign, nullptr);
                // The parser must report as the signed block exactly the bytes the maker signed.
                EXPECT_EQ(static_cast<eSignatureGM*>(sign.get())->getToSignData(), made.toSign);
                EXPECT_TRUE(sign->verify());
            }
}

// Sixteen '0' characters sign correctly under the reference check, but verify accepts only the
// user IDs it is set up for, as the neighbouring tests show.
TEST_F(SignatureVerify, AnotherUserIdFails)
{
    Parts parts;
    parts.userId = "0000000000000000";
    const auto made = m_maker.make(parts);
    EXPECT_TRUE(openSslAccepts(made.toSign, made.value, parts.userId));
    auto sign = parse(made.der);
    ASSERT_NE(sign, nullptr);
    EXPECT_FALSE(sign->verify());
}

TEST_F(SignatureVerify, ConfiguredUserIdIsHonoured)
{
    // The provider answers only the SM2UserId key; every other key gets an empty string.
    kRuntime::setSettingProvider([](const QString& key) {
        return key == QLatin1String("SM2UserId") ? QStringLiteral("1111222233334444") : QString();
    });
    struct Row
    {
        const char* id;
        bool verifies;
    };
    // With an ID configured, that ID and kDefaultId verify, while kSystemId no longer does.
    const Row rows[] = {{"1111222233334444", true}, {kSm2TestSigner::kDefaultId, true},
                        {kSm2TestSigner::kSystemId, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        Parts parts;
        parts.userId = row.id;
        auto sign = parse(m_maker.make(parts).der);
        ASSERT_NE(sign, nullptr);
        EXPECT_EQ(sign->verify(), row.verifies);
    }
    // The provider is cleared so later tests run with no configured ID.
    kRuntime::setSettingProvider(nullptr);
}

// Each byte of the signed block gets one bit flipped, cycling through bits 0 to 7 by index.
TEST_F(SignatureVerify, OneFlippedBitAnywhereInTheSignedPartFails)
{
    for (int layout : {2, 4}) {
        // A lean seal keeps the loop short; only the signer's certificate has to be real.
        kTestSignatureMaker::SealParts seal;
        seal.version = layout;
        // One certificate "c" and maker certificate "m" keep the signed block, and so the loop,
        // short.
        seal.certs = {QByteArray("c")};
        seal.makerCert = "m";
        Parts parts;
        parts.layout = layout;
        parts.seal = m_maker.makeSeal(seal);
        const auto made = m_maker.make(parts);
        // The signed block's offset in the full DER must be above zero, because the outer SEQUENCE
        // header comes first.
        const int from = made.der.indexOf(made.toSign);
        ASSERT_GT(from, 0);
        {
            // The untouched signature must verify, so every failure below comes from the flipped
            // bit.
            auto good = parse(made.der);
            ASSERT_NE(good, nullptr);
            ASSERT_TRUE(good->verify());
        }
        // Thousands of parses: keep the recorded lines from piling up.
        QLoggingCategory::setFilterRules(QString());
        for (int i = 0; i < made.toSign.size(); ++i) {
            // The host's log is emptied on every pass so it does not grow across the loop.
            m_host.log.clear();
            QByteArray bad = made.der;
            // For byte index 9 the mask is 1 << (9 % 8) = 0x02.
            bad[from + i] = static_cast<char>(bad.at(from + i) ^ (1 << (i % 8)));
            auto sign = parse(bad);
            // Either the structure no longer reads as a signature, or it does not verify.
            EXPECT_TRUE(!sign || !sign->verify()) << "layout " << layout << " byte " << i;
        }
    }
}

TEST_F(SignatureVerify, SignedBytesAreTakenAsTheyStand)
{
    // A signer that wrote long-form lengths signed those very bytes; re-encoding them would
    // change what is checked.
    const QByteArray head = D::integer(4) + m_maker.makeSeal(4)
                            + D::generalizedTime(kTestSignatureMaker::fixedTime())
                            + D::bits(QByteArray(32, '\x22')) + D::ia5("docId=7");
    // The value is made over these exact bytes, long-form length header included, so the parser
    // must keep the header as written.
    const QByteArray toSign = D::tlvLongLength(0x30, head, 4);
    const QByteArray value = m_maker.signer().sign(toSign);
    const QByteArray der = D::sequence({toSign, D::octets(m_maker.signerCert()),
                                        D::oid("1.2.156.10197.1.501"), D::bits(value)});
    auto sign = parse(der);
    ASSERT_NE(sign, nullptr);
    EXPECT_EQ(static_cast<eSignatureGM*>(sign.get())->getToSignData(), toSign);
    EXPECT_TRUE(sign->verify());
}

namespace {
// The trace lines written under one name, each reduced to its message.
QStringList traceMessages(const QStringList& log, const QString& name)
{
    QStringList out;
    // Keeps lines containing ":name:" and drops everything up to the first ']', leaving messages
    // such as " start".
    for (const QString& line : log)
        if (line.contains(QLatin1Char(':') + name + QLatin1Char(':')))
            out << line.mid(line.indexOf(QLatin1Char(']')) + 1);
    return out;
}
} // namespace

// Each call must write exactly two trace lines, " start" and one closing line whose text names the
// failed check. Only " end" means success.
TEST_F(SignatureVerify, VerifySignatureValueWritesOneClosingTraceLine)
{
    const auto made = m_maker.make(Parts());
    const QByteArray key = m_maker.signer().publicKey();
    struct Row
    {
        const char* name;
        QByteArray key;
        QByteArray data;
        QByteArray value;
        bool withUtility;
        const char* closing;
    };
    // The third row's SEQUENCE length 0x46 = 70 is two INTEGERs of 2 + 33 bytes each. The fourth
    // row's r runs 0x22 = 34 bytes and fails at sm2Verify.
    const Row rows[] = {
        {"good", key, made.toSign, made.value, true, " end"},
        {"raw value", key, made.toSign, rawOf(made.value), true, " end"},
        {"INTEGERs with a spare zero octet", key, made.toSign,
         QByteArray::fromHex("3046022100") + rawOf(made.value).left(32) + QByteArray::fromHex("022100")
             + rawOf(made.value).mid(32),
         true, " end"},
        {"INTEGER above 32 bytes", key, made.toSign,
         QByteArray::fromHex("3047022201") + QByteArray(33, '\x01') + QByteArray::fromHex("022100")
             + rawOf(made.value).mid(32),
         true, " end. sm2Verify error"},
        {"short key", key.left(63), made.toSign, made.value, true,
         " end. pubkey length error || rawData is empty"},
        {"no data", key, QByteArray(), made.value, true, " end. pubkey length error || rawData is empty"},
        {"no utility peer", key, made.toSign, made.value, false, " end. sm3_with_sm2 error"},
        {"empty value", key, made.toSign, QByteArray(), true, " end. signDataP1 is empty"},
        {"garbage value", key, made.toSign, QByteArray("garbage"), true, " end. sm2Verify error"},
        {"other data", key, made.toSign + "x", made.value, true, " end. sm2Verify error"},
    };
    for (int layout : {2, 4})
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "layout " << layout << ": " << row.name);
            // The bare host has no utility peer. m_host is installed again after the call so later
            // rows and tests keep the full host.
            kTestHost bare;
            kTestHost& host = row.withUtility ? m_host : bare;
            host.install();
            host.log.clear();
            bool ok = false;
            QString name;
            if (layout == 2) {
                ok = eSignatureGMv2().verifySignatureValue(row.key, row.data, row.value);
                name = QStringLiteral("eSignatureGMv2::verifySignatureValue");
            } else {
                ok = eSignatureGMv4().verifySignatureValue(row.key, row.data, row.value);
                name = QStringLiteral("eSignatureGMv4::verifySignatureValue");
            }
            m_host.install();
            // The call succeeds only for rows whose closing line is plain " end".
            EXPECT_EQ(ok, QByteArray(row.closing) == " end");
            const QStringList lines = traceMessages(host.log, name);
            ASSERT_EQ(lines.size(), 2) << host.log.join('\n').toStdString();
            EXPECT_EQ(lines[0], QStringLiteral(" start"));
            EXPECT_EQ(lines[1], QString::fromLatin1(row.closing));
            const QString file = layout == 2 ? QStringLiteral("[eSignatureGMv2.cpp:")
                                             : QStringLiteral("[eSignatureGMv4.cpp:");
            // The first line carrying the name must start with the source file tag of the layout
            // under test.
            EXPECT_TRUE(host.log.filter(name).first().startsWith(file));
        }
}
