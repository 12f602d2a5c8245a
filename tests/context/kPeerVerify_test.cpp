// SM2 and RSA checks through the context's crypto peer, against OpenSSL-made signatures.
#include <QFile>

#include <gtest/gtest.h>

#include "kPeerVerify.h"
#include "kReaderContext.h"
#include "kSm2TestSigner.h"
#include "kUtilityPlugin.h"

namespace {

using Result = kPeerVerify::Sm2Result;

QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(KSEAL_SOURCE_DIR "/tests/fixtures/certs/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

class PeerVerify : public ::testing::Test
{
protected:
    kUtilityPlugin peer;
    kSm2TestSigner signer;
    const QByteArray data = "the signed bytes";
};

// A value made under any ID the context lists verifies, in every form issuers write it; one made
// under an unlisted ID, or over other bytes, does not.
TEST_F(PeerVerify, Sm2UnderEachListedIdInEachForm)
{
    const QByteArray configured = kSm2TestSigner::kSystemId;
    const QByteArray gm = kSm2TestSigner::kDefaultId;
    const QByteArray other = "1111111111111111";
    const kReaderContext context = kReaderContext().setCrypto(&peer).setSm2UserIds({configured});
    const struct
    {
        const char* name;
        QByteArray signedUnder;
        int form; // 0 DER, 1 raw r||s, 2 DER without the 00 pads
        QByteArray over;
        Result expected;
    } cases[] = {
        {"configured ID, DER", configured, 0, data, Result::Ok},
        {"configured ID, raw", configured, 1, data, Result::Ok},
        {"configured ID, unpadded DER", configured, 2, data, Result::Ok},
        {"GM/T 0009 ID, DER", gm, 0, data, Result::Ok},
        {"GM/T 0009 ID, raw", gm, 1, data, Result::Ok},
        {"an ID not listed", other, 0, data, Result::Failed},
        {"other bytes", configured, 0, "other bytes", Result::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray raw = signer.signRaw(c.over, c.signedUnder);
        const QByteArray value = c.form == 1 ? raw
            : c.form == 2                    ? kSm2TestSigner::rawToUnpaddedDer(raw)
                                             : kSm2TestSigner::rawToDer(raw);
        kPeerVerify::Sm2Lengths lengths;
        EXPECT_EQ(kPeerVerify::sm2(context, signer.publicKey(), data, value, &lengths), c.expected);
        EXPECT_EQ(lengths.signature, value.size());
        EXPECT_GT(lengths.converted, 0);
    }
    // The ID the context lists decides: under the other ID alone the configured one's value fails.
    const QByteArray value = signer.sign(data, configured);
    EXPECT_EQ(kPeerVerify::sm2(kReaderContext().setCrypto(&peer).setSm2UserIds({other}), signer.publicKey(), data, value),
              Result::Failed);
}

TEST_F(PeerVerify, Sm2RefusesWhatItCannotCheck)
{
    const kReaderContext context = kReaderContext().setCrypto(&peer);
    const QByteArray key = signer.publicKey();
    const QByteArray value = signer.sign(data, kSm2TestSigner::kDefaultId);
    EXPECT_EQ(kPeerVerify::sm2(context, key.left(63), data, value), Result::Refused);
    EXPECT_EQ(kPeerVerify::sm2(context, key + '\0', data, value), Result::Refused);
    EXPECT_EQ(kPeerVerify::sm2(context, key, QByteArray(), value), Result::Refused);
    EXPECT_EQ(kPeerVerify::sm2(kReaderContext(), key, data, value), Result::NoDigest);
    EXPECT_EQ(kPeerVerify::sm2(context, key, data, QByteArray()), Result::SignatureEmpty);
    EXPECT_EQ(kPeerVerify::sm2(context, key, data, QByteArray("\x30\x02\x02\x00", 4)), Result::Failed);
    EXPECT_EQ(peer.heldBuffers(), 0u) << "every buffer handed out is given back";
}

TEST_F(PeerVerify, RsaAgainstTheCertificatesKey)
{
    const QByteArray cert = fixture("rsa_ee_sha256.der");
    const QByteArray value = kSm2TestSigner::rsaSign(fixture("testkey_rsa_ee.pem"), data);
    ASSERT_FALSE(value.isEmpty());
    const kReaderContext context = kReaderContext().setCrypto(&peer);
    EXPECT_TRUE(kPeerVerify::rsa(context, cert, data, value));
    EXPECT_FALSE(kPeerVerify::rsa(context, cert, "other bytes", value));
    EXPECT_FALSE(kPeerVerify::rsa(context, fixture("rsa_ca.der"), data, value));
    EXPECT_FALSE(kPeerVerify::rsa(kReaderContext(), cert, data, value));
    EXPECT_FALSE(kPeerVerify::rsa(context, QByteArray(), data, value));
    EXPECT_FALSE(kPeerVerify::rsa(context, cert, QByteArray(), value));
    EXPECT_FALSE(kPeerVerify::rsa(context, cert, data, QByteArray()));
    EXPECT_EQ(peer.heldBuffers(), 0u);
}

TEST(PeerVerifyKeyBlock, BitLengthThenRightAlignedCoordinates)
{
    QByteArray key;
    for (int i = 0; i < 64; ++i)
        key += static_cast<char>(i + 1);
    const QByteArray block = kPeerVerify::sm2KeyBlock(key);
    ASSERT_EQ(block.size(), 132);
    EXPECT_EQ(block.left(4), QByteArray("\x00\x01\x00\x00", 4));
    EXPECT_EQ(block.mid(4, 32), QByteArray(32, '\0'));
    EXPECT_EQ(block.mid(36, 32), key.left(32));
    EXPECT_EQ(block.mid(68, 32), QByteArray(32, '\0'));
    EXPECT_EQ(block.mid(100, 32), key.mid(32));
    EXPECT_TRUE(kPeerVerify::sm2KeyBlock(key.left(63)).isEmpty());
}

} // namespace
