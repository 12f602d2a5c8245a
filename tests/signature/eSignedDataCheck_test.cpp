// Signed-data signature values (GM/T 0010 and PKCS#7, SM2 and RSA) through the real utility peer.
#include "kSignatureTestKit.h"

#include <functional>

#include "eSignedDataCheck.h"
#include "kRuntime.h"
#include "kSignedDataReader.h"
#include "kTestSignedData.h"

// Adds a kTestSignedData maker to the shared kit. Each test runs with the utility peer installed
// in the host, and the signature debug lines are captured by SetUp.
class SignedDataCheck : public kSignatureTestKit
{
protected:
    // The parse failure is recorded as a non-fatal expectation, and the reader is still returned
    // so that the loop can go on to report the remaining combinations.
    static kSignedDataReader read(const QByteArray& der)
    {
        kSignedDataReader r;
        EXPECT_TRUE(r.read(der));
        return r;
    }
    kTestSignedData m_kit;
};

TEST_F(SignedDataCheck, EveryFormVerifiesUnderEitherUserId)
{
    // The nested loops cover 2 × 2 × 2 × 2 × 2 = 32 combinations: GM or PKCS#7 form, attached or
    // detached, with or without signed attributes, each user ID, and a raw or DER-stored value.
    for (bool gm : {true, false})
        for (bool attached : {true, false})
            for (bool attributes : {true, false})
                for (const char* id : {kSm2TestSigner::kSystemId, kSm2TestSigner::kDefaultId})
                    for (bool raw : {false, true}) {
                        SCOPED_TRACE(testing::Message() << "gm " << gm << " attached " << attached << " attributes "
                                                        << attributes << " id " << id << " raw " << raw);
                        kTestSignedData::Parts parts;
                        parts.gm = gm;
                        parts.attached = attached;
                        parts.attributes = attributes;
                        parts.userId = id;
                        parts.rawValue = raw;
                        // The made signature carries the DER, the exact bytes that were signed,
                        // and the stored value, so the reader's result can be compared against
                        // what the maker signed.
                        const auto made = m_kit.make(parts);
                        // The reference check over exactly what was signed.
                        ASSERT_TRUE(kSm2TestSigner::verify(m_kit.signer().publicKey(), made.signedBytes,
                                                           raw ? kSm2TestSigner::rawToDer(made.value) : made.value, id));
                        const kSignedDataReader r = read(made.der);
                        // A detached signature must be checked against the content handed in
                        // separately. An attached one gets an empty document, so the content
                        // embedded in the DER is used.
                        const QByteArray document = attached ? QByteArray() : parts.content;
                        // Index 0 selects the single signer. The bytes that eSignedDataCheck
                        // rebuilds must match the signed bytes exactly, not just verify.
                        EXPECT_EQ(eSignedDataCheck::signedBytes(r, 0, document), made.signedBytes);
                        EXPECT_TRUE(eSignedDataCheck::verifyValue(r, 0, document));
                    }
}

TEST_F(SignedDataCheck, TamperingAndOtherIdsAreCaught)
{
    struct Case
    {
        const char* name;
        bool attributes;
        QByteArray userId;
        std::function<QByteArray(const kTestSignedData::Made&)> tamper;
        QByteArray detached;
    };
    // Flips the low bit of the middle byte of the first occurrence of part. For the 26-byte
    // content text, that is the byte at offset 13 from where the text starts.
    const auto flipIn = [](const QByteArray& der, const QByteArray& part) {
        QByteArray out = der;
        const int at = out.indexOf(part);
        out[at + part.size() / 2] = static_cast<char>(out[at + part.size() / 2] ^ 0x01);
        return out;
    };
    // Every case must make verifyValue fail: flipped content, a flipped digest inside the signed
    // attributes, a flipped bit in the value's last 8 bytes, a user ID other than the two the
    // first test uses, or a different detached document.
    const Case cases[] = {
        {"content", false, kSm2TestSigner::kSystemId,
         [&](const kTestSignedData::Made& m) { return flipIn(m.der, "content signed by the test"); }, {}},
        {"signed attribute", true, kSm2TestSigner::kSystemId,
         [&](const kTestSignedData::Made& m) { return flipIn(m.der, m.contentDigest); }, {}},
        {"signature value", true, kSm2TestSigner::kSystemId,
         [&](const kTestSignedData::Made& m) { return flipIn(m.der, m.value.right(8)); }, {}},
        {"another user ID", false, "0000000000000000", [](const kTestSignedData::Made& m) { return m.der; }, {}},
        {"another detached document", false, kSm2TestSigner::kSystemId,
         [](const kTestSignedData::Made& m) { return m.der; }, "another document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kTestSignedData::Parts parts;
        parts.attributes = c.attributes;
        parts.userId = c.userId;
        // Only the case that supplies a detached document makes a detached signature; all other
        // cases are attached.
        parts.attached = c.detached.isEmpty();
        const auto made = m_kit.make(parts);
        kSignedDataReader r;
        ASSERT_TRUE(r.read(c.tamper(made)));
        EXPECT_FALSE(eSignedDataCheck::verifyValue(r, 0, c.detached));
    }
    // Detached without attributes and no document: nothing to check the value over.
    kTestSignedData::Parts parts;
    parts.attached = false;
    EXPECT_FALSE(eSignedDataCheck::verifyValue(read(m_kit.make(parts).der), 0));
    EXPECT_FALSE(eSignedDataCheck::verifyValue(read(m_kit.make(parts).der), 1));
}

TEST_F(SignedDataCheck, OpenSslRsaSignedDataVerifies)
{
    const QByteArray content = "a document signed by OpenSSL";
    // The signed data comes from OpenSSL's RSA signing, in all four combinations of detached
    // content and signed attributes.
    for (bool detached : {false, true})
        for (bool attributes : {true, false}) {
            SCOPED_TRACE(testing::Message() << "detached " << detached << " attributes " << attributes);
            const QByteArray der = kTestSignedData::opensslRsa(content, detached, attributes);
            const kSignedDataReader r = read(der);
            const QByteArray document = detached ? content : QByteArray();
            EXPECT_TRUE(eSignedDataCheck::verifyValue(r, 0, document));
            QByteArray tampered = der;
            // Flipping one bit 10 bytes before the end of the DER must make the same document fail
            // to verify, while the result still parses.
            tampered[tampered.size() - 10] = static_cast<char>(tampered[tampered.size() - 10] ^ 0x01);
            EXPECT_FALSE(eSignedDataCheck::verifyValue(read(tampered), 0, document));
        }
}
