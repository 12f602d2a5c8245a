// SM2 keys, the Z value and signatures: the standard's worked example, OpenSSL's own SM2 both
// ways, and the readers of key and signature forms at their limits. ctest runs every case under
// each engine (kseal_add_test ENGINES).
#include "kSm2Crypto.h"

#include <cstring>
#include <string>
#include <vector>

#include <QByteArray>
#include <gtest/gtest.h>
#include <openssl/core_names.h>

#include "kSm2.h"
#include "kSm2TestSigner.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes unhex(const char* hex)
{
    const QByteArray b = QByteArray::fromHex(hex);
    return Bytes(b.begin(), b.end());
}

QByteArray q(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size())); }
Bytes bytesOf(const QByteArray& a) { return Bytes(a.begin(), a.end()); }

Bytes pointOf(EVP_PKEY* key)
{
    Bytes xy(kSm2Crypto::kPointLen);
    EXPECT_TRUE(kSm2Crypto::pointOf(key, xy.data()));
    return xy;
}

// The worked signature example of GM/T 0003 on the recommended curve: user ID 1234567812345678,
// message "message digest".
struct Example
{
    Bytes d = unhex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
    Bytes xy = unhex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
                     "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
    std::string id = "1234567812345678";
    std::string message = "message digest";
    Bytes z = unhex("B2E14C5C79C6DF5B85F4FE7ED8DB7A262B9DA7E07CCB0EA9F4747B8CCDA8A4F3");
    Bytes e = unhex("F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640");
    Bytes rs = unhex("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
                     "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA");
    const unsigned char* msg() const { return reinterpret_cast<const unsigned char*>(message.data()); }
};

TEST(kSm2Crypto, StandardExampleGivesItsZDigestAndSignature)
{
    const Example x;
    kSm2Point xy;
    kSm2Digest z, e;
    std::memcpy(xy.data(), x.xy.data(), xy.size());
    const auto* id = reinterpret_cast<const unsigned char*>(x.id.data());
    ASSERT_TRUE(kSm2::zValue(xy, id, x.id.size(), z));
    EXPECT_EQ(Bytes(z.begin(), z.end()), x.z);
    ASSERT_TRUE(kSm2::digest(xy, id, x.id.size(), x.msg(), x.message.size(), e));
    EXPECT_EQ(Bytes(e.begin(), e.end()), x.e);
    EXPECT_EQ(kSm2Crypto::verifyDigest(x.xy.data(), x.e.data(), x.rs.data()), 1);
    EXPECT_EQ(kSm2Crypto::verifyMessage(x.xy.data(), x.id.data(), x.id.size(), x.msg(), x.message.size(), x.rs.data()),
              1);
    // The example's private key belongs to its point, and what it signs verifies there.
    const kOssl<EVP_PKEY> pair = kSm2Crypto::keyPair(x.d.data(), x.xy.data());
    ASSERT_TRUE(pair);
    EXPECT_EQ(pointOf(pair.get()), x.xy);
    Bytes rs(64);
    ASSERT_TRUE(kSm2Crypto::signMessage(pair.get(), x.id.data(), x.id.size(), x.msg(), x.message.size(), rs.data()));
    EXPECT_EQ(kSm2Crypto::verifyMessage(x.xy.data(), x.id.data(), x.id.size(), x.msg(), x.message.size(), rs.data()), 1);
    // OpenSSL, given the same ID, takes the example's signature as well.
    unsigned char strict[kSm2Crypto::kMaxDerSignatureLen];
    const std::size_t n = kSm2Crypto::signatureToDer(x.rs.data(), strict);
    EXPECT_TRUE(kSm2TestSigner::verify(q(x.xy), QByteArray::fromStdString(x.message),
                                       QByteArray(reinterpret_cast<const char*>(strict), static_cast<int>(n)),
                                       QByteArray::fromStdString(x.id)));
}

// The Z here and OpenSSL's (EVP_PKEY_CTX_set1_id, EVP_DigestSign) are one value: each side's
// signature verifies on the other under the same ID and under no other.
TEST(kSm2Crypto, SignaturesAgreeWithOpenSslUnderEveryId)
{
    kSm2TestSigner signer;
    const Bytes xy = bytesOf(signer.publicKey());
    const QByteArray message = "the bytes of a seal to be signed";
    const auto* m = reinterpret_cast<const unsigned char*>(message.constData());
    // OpenSSL takes IDs one byte shorter than ENTL allows (8190), so that is the longest here.
    const std::string ids[] = {"", kSm2Crypto::kDefaultUserId, kSm2TestSigner::kSystemId, "ALICE123@YAHOO.COM",
                               std::string(kSm2Crypto::kMaxUserIdLen - 1, 'i')};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id.size());
        const std::string other = id + "x";
        Bytes rs(64);
        ASSERT_TRUE(kSm2Crypto::signMessage(signer.key(), id.data(), id.size(), m, message.size(), rs.data()));
        const QByteArray ours = kSm2TestSigner::rawToDer(q(rs));
        EXPECT_TRUE(kSm2TestSigner::verify(q(xy), message, ours, QByteArray::fromStdString(id)));
        EXPECT_FALSE(kSm2TestSigner::verify(q(xy), message, ours, QByteArray::fromStdString(other)));

        const Bytes theirs = bytesOf(kSm2TestSigner::derToRaw(signer.sign(message, QByteArray::fromStdString(id))));
        ASSERT_EQ(theirs.size(), 64u);
        EXPECT_EQ(kSm2Crypto::verifyMessage(xy.data(), id.data(), id.size(), m, message.size(), theirs.data()), 1);
        EXPECT_EQ(kSm2Crypto::verifyMessage(xy.data(), other.data(), other.size(), m, message.size(), theirs.data()), 0);
    }
}

TEST(kSm2Crypto, DigestSignaturesAgreeWithOpenSslBothWays)
{
    const kOssl<EVP_PKEY> key = kSm2Crypto::generate();
    ASSERT_TRUE(key);
    const Bytes xy = pointOf(key.get());
    const Bytes e = unhex("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF");
    Bytes rs(64);
    ASSERT_TRUE(kSm2Crypto::signDigest(key.get(), e.data(), rs.data()));
    unsigned char der[kSm2Crypto::kMaxDerSignatureLen];
    const std::size_t n = kSm2Crypto::signatureToDer(rs.data(), der);
    const kOssl<EVP_PKEY_CTX> verify(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
    EXPECT_EQ(EVP_PKEY_verify(verify.get(), der, n, e.data(), e.size()), 1);

    const kOssl<EVP_PKEY_CTX> sign(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    unsigned char theirs[80];
    std::size_t len = sizeof theirs;
    ASSERT_EQ(EVP_PKEY_sign_init(sign.get()), 1);
    ASSERT_EQ(EVP_PKEY_sign(sign.get(), theirs, &len, e.data(), e.size()), 1);
    ASSERT_TRUE(kSm2Crypto::signatureFromDer(theirs, len, rs.data()));
    EXPECT_EQ(kSm2Crypto::verifyDigest(xy.data(), e.data(), rs.data()), 1);
    Bytes other = e;
    other[31] ^= 1;
    EXPECT_EQ(kSm2Crypto::verifyDigest(xy.data(), other.data(), rs.data()), 0);
    // A point off the curve is refused, not merely unverified.
    Bytes off = xy;
    off[63] ^= 1;
    EXPECT_EQ(kSm2Crypto::verifyDigest(off.data(), e.data(), rs.data()), -1);
}

TEST(kSm2Crypto, OnlySm2KeyPairsSign)
{
    const Example x;
    Bytes rs(64);
    const kOssl<EVP_PKEY> pub = kSm2Crypto::publicKey(x.xy.data());
    ASSERT_TRUE(pub);
    EXPECT_FALSE(kSm2Crypto::signDigest(pub.get(), x.e.data(), rs.data()));
    Bytes d(32);
    EXPECT_FALSE(kSm2Crypto::privateScalar(pub.get(), d.data()));
    // An EC key on the SM2 curve is an SM2 key by its point, but OpenSSL would sign ECDSA with it.
    const kOssl<EVP_PKEY> ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "SM2"));
    ASSERT_TRUE(ec);
    EXPECT_TRUE(kSm2Crypto::isSm2(ec.get()));
    EXPECT_EQ(pointOf(ec.get()).size(), 64u);
    EXPECT_FALSE(kSm2Crypto::signDigest(ec.get(), x.e.data(), rs.data()));
    const kOssl<EVP_PKEY> rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
    EXPECT_FALSE(kSm2Crypto::isSm2(rsa.get()));
    EXPECT_FALSE(kSm2Crypto::signDigest(rsa.get(), x.e.data(), rs.data()));
    // A scalar that is not the point's makes no pair.
    Bytes wrong = x.d;
    wrong[31] ^= 1;
    EXPECT_FALSE(kSm2Crypto::keyPair(wrong.data(), x.xy.data()));
    const kOssl<EVP_PKEY> pair = kSm2Crypto::keyPair(x.d.data(), x.xy.data());
    ASSERT_TRUE(kSm2Crypto::privateScalar(pair.get(), d.data()));
    EXPECT_EQ(d, x.d);
}

// The strict reader takes exactly the one DER form; everything else, however close, is refused.
TEST(kSm2Crypto, StrictSignatureReaderAtItsLimits)
{
    const Bytes r = unhex("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3");
    const Bytes small = unhex("0000000000000000000000000000000000000000000000000000000000000017");
    const auto integer = [](Bytes content) {
        Bytes out{0x02, static_cast<unsigned char>(content.size())};
        out.insert(out.end(), content.begin(), content.end());
        return out;
    };
    const auto seq = [](std::initializer_list<Bytes> parts) {
        Bytes body;
        for (const Bytes& p : parts)
            body.insert(body.end(), p.begin(), p.end());
        Bytes out{0x30, static_cast<unsigned char>(body.size())};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    Bytes padded{0x00};
    padded.insert(padded.end(), r.begin(), r.end());
    Bytes longer{0x00};
    longer.insert(longer.end(), padded.begin(), padded.end());
    const Bytes good = seq({integer(padded), integer({0x17})});
    Bytes rs(64);
    ASSERT_TRUE(kSm2Crypto::signatureFromDer(good.data(), good.size(), rs.data()));
    EXPECT_EQ(Bytes(rs.begin(), rs.begin() + 32), r);
    EXPECT_EQ(Bytes(rs.begin() + 32, rs.end()), small);

    Bytes trailing = good;
    trailing.push_back(0);
    Bytes longForm = good;
    longForm.insert(longForm.begin() + 1, 0x81);
    Bytes indefinite = good;
    indefinite[1] = 0x80;
    indefinite.insert(indefinite.end(), {0, 0});
    Bytes set = good;
    set[0] = 0x31;
    Bytes over = r;
    over.insert(over.begin(), 0x01);
    struct Row
    {
        const char* name;
        Bytes der;
    } rows[] = {
        {"empty", {}},
        {"trailing byte", trailing},
        {"SEQUENCE length in long form", longForm},
        {"indefinite length", indefinite},
        {"SET instead of SEQUENCE", set},
        {"r without its 00 pad (negative)", seq({integer(r), integer({0x17})})},
        {"r with a redundant 00", seq({integer(longer), integer({0x17})})},
        {"s with a redundant 00", seq({integer(padded), integer({0x00, 0x17})})},
        {"r of 33 significant bytes", seq({integer(over), integer({0x17})})},
        {"empty INTEGER", seq({integer(padded), integer({})})},
        {"one INTEGER", seq({integer(padded)})},
        {"three INTEGERs", seq({integer(padded), integer({0x17}), integer({0x17})})},
        {"OCTET STRING for s", seq({integer(padded), Bytes{0x04, 0x01, 0x17}})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(kSm2Crypto::signatureFromDer(row.der.data(), row.der.size(), rs.data()));
    }
    for (std::size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(kSm2Crypto::signatureFromDer(good.data(), n, rs.data()));
    }
}

TEST(kSm2Crypto, KeyFormsAtTheirLimits)
{
    const Example x;
    Bytes block(kSm2Crypto::kKeyBlockLen, 0);
    block[1] = 0x01; // 256, little-endian
    std::memcpy(block.data() + 4 + 32, x.xy.data(), 32);
    std::memcpy(block.data() + 4 + 64 + 32, x.xy.data() + 32, 32);
    Bytes bigEndian = block;
    bigEndian[1] = 0;
    bigEndian[2] = 0x01;
    Bytes xy(64);
    ASSERT_TRUE(kSm2Crypto::pointFromBlock(block.data(), xy.data()));
    EXPECT_EQ(xy, x.xy);
    ASSERT_TRUE(kSm2Crypto::pointFromBlock(bigEndian.data(), xy.data()));
    EXPECT_EQ(xy, x.xy);
    for (const std::size_t i : {std::size_t(0), std::size_t(4), std::size_t(35), std::size_t(68), std::size_t(99)}) {
        SCOPED_TRACE(i);
        Bytes bad = block;
        bad[i] ^= 0x01;
        EXPECT_FALSE(kSm2Crypto::pointFromBlock(bad.data(), xy.data()));
    }

    const kOssl<EVP_PKEY> pub = kSm2Crypto::publicKey(x.xy.data());
    const std::string spki = kOsslDer(pub.get(), i2d_PUBKEY);
    Bytes encoded{0x04};
    encoded.insert(encoded.end(), x.xy.begin(), x.xy.end());
    const kOssl<EVP_PKEY> rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
    const std::string rsaSpki = kOsslDer(rsa.get(), i2d_PUBKEY);
    struct Row
    {
        const char* name;
        Bytes key;
        bool ok;
    } rows[] = {
        {"04 || X || Y", encoded, true},
        {"key block", block, true},
        {"SubjectPublicKeyInfo", Bytes(spki.begin(), spki.end()), true},
        {"SubjectPublicKeyInfo with a trailing byte", [&] { Bytes b(spki.begin(), spki.end()); b.push_back(0); return b; }(), false},
        {"compressed-point marker", [&] { Bytes b = encoded; b[0] = 0x02; return b; }(), false},
        {"point one byte short", Bytes(encoded.begin(), encoded.end() - 1), false},
        {"RSA SubjectPublicKeyInfo", Bytes(rsaSpki.begin(), rsaSpki.end()), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::fill(xy.begin(), xy.end(), 0);
        EXPECT_EQ(kSm2Crypto::pointFromRecipientKey(row.key.data(), row.key.size(), xy.data()), row.ok);
        if (row.ok) {
            EXPECT_EQ(xy, x.xy);
        }
    }
    Bytes off = x.xy;
    off[0] ^= 1;
    EXPECT_FALSE(kSm2Crypto::publicKey(off.data()));
}

} // namespace
