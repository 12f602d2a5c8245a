// RSA through the utility peer: PKCS#1 v1.5 signature checks and key transport.
#include <gtest/gtest.h>

#include "kUtilityPlugin.h"
#include "kUtilityTestKit.h"

using namespace kUtilityTestKit;

namespace {

// Fetches the digest by name from the default library context and shrinks the buffer from the
// maximum digest size to the real length, for example 32 bytes for SHA2-256; a failed digest is
// recorded but the test goes on.
Bytes digestOf(const char* name, const Bytes& data)
{
    kOssl<EVP_MD> md(EVP_MD_fetch(nullptr, name, nullptr));
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EXPECT_GT(EVP_Digest(data.data(), data.size(), out.data(), &len, md.get(), nullptr), 0);
    out.resize(len);
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each test gets its own plugin, a certificate self-signed with rsaKey, and one fixed message to
// sign.
class RsaTest : public ::testing::Test
{
protected:
    kUtilityPlugin util;
    Bytes cert = selfSignedCert(rsaKey());
    Bytes data = bytesOf("version-2 seal to be signed");

    // Forwards certificate, signed data and signature with their sizes cast to int; the tests
    // treat any non-zero result as a pass and 0 as a refusal.
    int verify(const Bytes& sig, const Bytes& signed_, const Bytes& signer)
    {
        return util.rsaVerify(signer.data(), static_cast<int>(signer.size()), signed_.data(),
                              static_cast<int>(signed_.size()), sig.data(),
                              static_cast<int>(sig.size()));
    }
    int verify(const Bytes& sig) { return verify(sig, data, cert); }
};

} // namespace

TEST_F(RsaTest, VerifiesWithTheDigestTheSignatureNames)
{
    for (const char* md : {"SHA1", "SHA2-224", "SHA2-256", "SHA2-384", "SHA2-512"}) {
        SCOPED_TRACE(md);
        EXPECT_NE(verify(rsaSign(rsaKey(), data, md)), 0);
    }
    // OpenSSL 3.0 does not sign RSA with SM3 itself; the DigestInfo is made by hand.
    const Bytes sm3Info = cat({fromHex("3030300c06082a811ccf550183110500" "0420"),
                               digestOf("SM3", data)});
    // A signature over the hand-built SM3 DigestInfo must pass, so the verifier has to recognise
    // that digest identifier as well as those OpenSSL signs with.
    EXPECT_NE(verify(rsaSignRaw(rsaKey(), sm3Info)), 0);
}

TEST_F(RsaTest, FailsForChangedBitsDataOrKey)
{
    for (const char* md : {"SHA1", "SHA2-256"}) {
        SCOPED_TRACE(md);
        const Bytes sig = rsaSign(rsaKey(), data, md);
        // Flips one bit in every 13 across the whole signature; each damaged copy must be refused,
        // and ASSERT stops at the first one that is not.
        for (std::size_t bit = 0; bit < sig.size() * 8; bit += 13) {
            Bytes bad = sig;
            bad[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
            ASSERT_EQ(verify(bad), 0) << "bit " << bit;
        }
        Bytes changed = data;
        changed[0] ^= 1;
        EXPECT_EQ(verify(sig, changed, cert), 0);
        EXPECT_EQ(verify(sig, data, selfSignedCert(otherRsaKey())), 0);
    }
}

TEST_F(RsaTest, AcceptsOnlyCanonicalDigestInfo)
{
    // Lengths follow from the parts: with NULL parameters the inner sequence is 13 plus 2 bytes
    // (0x0d) and the whole is 15 plus 2 plus 34 = 49 (0x31); without them the whole is 47 (0x2f).
    // Only these two exact encodings may verify.
    const Bytes sha256Oid = fromHex("0609608648016503040201");
    const Bytes h = digestOf("SHA2-256", data);
    const Bytes octets = cat({{0x04, 0x20}, h});
    const struct
    {
        Bytes digestInfo;
        int expected;
        const char* what;
    } cases[] = {
        {cat({{0x30, 0x31, 0x30, 0x0d}, sha256Oid, {0x05, 0x00}, octets}), 1, "NULL parameters"},
        {cat({{0x30, 0x2f, 0x30, 0x0b}, sha256Oid, octets}), 1, "absent parameters"},
        {cat({{0x30, 0x81, 0x31, 0x30, 0x0d}, sha256Oid, {0x05, 0x00}, octets}), 0,
         "long-form length"},
        {cat({{0x30, 0x31, 0x30, 0x0d}, sha256Oid, {0x04, 0x00}, octets}), 0,
         "parameters that are not NULL"},
        {cat({{0x30, 0x31, 0x30, 0x0d}, sha256Oid, {0x05, 0x00}, octets, {0x00}}), 0,
         "trailing byte"},
        {cat({{0x30, 0x30, 0x30, 0x0d}, sha256Oid, {0x05, 0x00, 0x04, 0x1f},
              Bytes(h.begin(), h.end() - 1)}),
         0, "digest one byte short"},
        {cat({fromHex("3020300c06082a864886f70d020505000410"), digestOf("MD5", data)}), 0,
         "MD5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(verify(rsaSignRaw(rsaKey(), c.digestInfo)), c.expected);
    }
}

// A signer must be a complete certificate with no trailing bytes; a bare public key is refused.
// The signature must have its exact length, with neither a missing nor an added leading zero byte.
TEST_F(RsaTest, RefusesBrokenCertificatesAndArguments)
{
    const Bytes sig = rsaSign(rsaKey(), data, "SHA2-256");
    ASSERT_NE(verify(sig), 0);
    Bytes trailing = cert;
    trailing.push_back(0);
    const struct
    {
        Bytes signer;
        const char* what;
    } certs[] = {
        {Bytes(cert.begin(), cert.end() - 1), "cut certificate"},
        {trailing, "trailing byte"},
        {spki(rsaKey()), "bare public key"},
        {Bytes(300, 0x30), "garbage"},
    };
    for (const auto& c : certs) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(verify(sig, data, c.signer), 0);
    }
    EXPECT_EQ(verify(Bytes(sig.begin() + 1, sig.end())), 0);
    EXPECT_EQ(verify(cat({{0x00}, sig})), 0);
    const int cl = static_cast<int>(cert.size()), dl = static_cast<int>(data.size()),
              sl = static_cast<int>(sig.size());
    // Null pointers, negative lengths and an empty signature are refused with 0.
    EXPECT_EQ(util.rsaVerify(nullptr, cl, data.data(), dl, sig.data(), sl), 0);
    EXPECT_EQ(util.rsaVerify(cert.data(), -cl, data.data(), dl, sig.data(), sl), 0);
    EXPECT_EQ(util.rsaVerify(cert.data(), cl, nullptr, dl, sig.data(), sl), 0);
    EXPECT_EQ(util.rsaVerify(cert.data(), cl, data.data(), -1, sig.data(), sl), 0);
    EXPECT_EQ(util.rsaVerify(cert.data(), cl, data.data(), dl, nullptr, sl), 0);
    EXPECT_EQ(util.rsaVerify(cert.data(), cl, data.data(), dl, sig.data(), 0), 0);
}

// The 16-byte content key is encrypted under the public key given either as RSAPublicKey or as
// SPKI; both the return value and len report 256 bytes, the size of the modulus of rsaKey, and the
// private key must recover the same content key.
TEST_F(RsaTest, EncryptedKeyDecryptsWithThePrivateKey)
{
    const Bytes contentKey = fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    const struct
    {
        Bytes pub;
        const char* what;
    } forms[] = {{rsaPublicKeyDer(rsaKey()), "RSAPublicKey"}, {spki(rsaKey()), "SPKI"}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.what);
        Bytes out(1024);
        int len = 1024;
        const int rc = util.rsaEncryptKey(f.pub.data(), static_cast<int>(f.pub.size()),
                                          contentKey.data(), 16, out.data(), &len);
        ASSERT_EQ(rc, 256);
        ASSERT_EQ(len, 256);
        out.resize(256);
        EXPECT_EQ(rsaDecrypt(rsaKey(), out), contentKey);
    }
}

TEST_F(RsaTest, EncryptKeyRefusesBadInput)
{
    const Bytes pub = rsaPublicKeyDer(rsaKey());
    const Bytes key(16, 7);
    kOssl<EVP_PKEY> sm2 = makeSm2Key();
    const Bytes sm2Spki = spki(sm2.get());
    // Fills the output with 0xEE and checks that len is written back equal to the return value, so
    // a refusal also sets len to 0.
    const auto run = [&](const Bytes& p, const unsigned char* k, int kl, int capacity) {
        Bytes out(1024, 0xEE);
        int len = capacity;
        const int rc = util.rsaEncryptKey(p.data(), static_cast<int>(p.size()), k, kl,
                                          out.data(), &len);
        EXPECT_EQ(len, rc);
        return rc;
    };
    // A capacity of 255 is one byte short of the 256 needed and is refused; exactly 256 is enough.
    EXPECT_EQ(run(pub, key.data(), 16, 255), 0);
    EXPECT_EQ(run(pub, key.data(), 16, 256), 256);
    // A 15-byte key, a null key, an SM2 public key, a truncated key and garbage are each refused.
    EXPECT_EQ(run(pub, key.data(), 15, 1024), 0);
    EXPECT_EQ(run(pub, nullptr, 16, 1024), 0);
    EXPECT_EQ(run(sm2Spki, key.data(), 16, 1024), 0);
    EXPECT_EQ(run(Bytes(pub.begin(), pub.end() - 1), key.data(), 16, 1024), 0);
    EXPECT_EQ(run(Bytes(40, 0x30), key.data(), 16, 1024), 0);
    Bytes out(1024);
    // A null length pointer or a null output buffer also yields 0.
    EXPECT_EQ(util.rsaEncryptKey(pub.data(), static_cast<int>(pub.size()), key.data(), 16,
                                 out.data(), nullptr),
              0);
    int len = 1024;
    EXPECT_EQ(util.rsaEncryptKey(pub.data(), static_cast<int>(pub.size()), key.data(), 16,
                                 nullptr, &len),
              0);
}
