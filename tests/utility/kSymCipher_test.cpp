// Symmetric encryption through the utility peer: envelope content (ECB) and sealed
// transport messages.
#include <gtest/gtest.h>

#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>

#include "kUtilityPlugin.h"
#include "kUtilityTestKit.h"

using namespace kUtilityTestKit;

namespace {

using EncryptFn = int (kUtilityPlugin::*)(const unsigned char*, int, const unsigned char*, int,
                                          unsigned char*, int*);

struct ContentAlg
{
    const char* name;
    EncryptFn fn;
    const char* openssl;
};

const ContentAlg kContentAlgs[] = {
    {"SM4", &kUtilityPlugin::sm4EncryptContent, "SM4-ECB"},
    {"AES", &kUtilityPlugin::aesEncryptContent, "AES-128-ECB"},
};

Bytes opensslDecrypt(const char* cipherName, const Bytes& key, const Bytes& in)
{
    kOssl<EVP_CIPHER> cipher(EVP_CIPHER_fetch(nullptr, cipherName, nullptr));
    kOssl<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    Bytes out(in.size() + 16);
    int a = 0, b = 0;
    if (EVP_DecryptInit_ex2(ctx.get(), cipher.get(), key.data(), nullptr, nullptr) <= 0
        || EVP_DecryptUpdate(ctx.get(), out.data(), &a, in.data(), static_cast<int>(in.size()))
            <= 0
        || EVP_DecryptFinal_ex(ctx.get(), out.data() + a, &b) <= 0)
        return {bytesOf("<decrypt failed>")};
    out.resize(static_cast<std::size_t>(a + b));
    return out;
}

const Bytes kKey = fromHex("000102030405060708090a0b0c0d0e0f");

} // namespace

TEST(kSymCipher, ContentKnownAnswers)
{
    const struct
    {
        EncryptFn fn;
        const char* key;
        const char* plain;
        const char* firstBlock;
        const char* what;
    } cases[] = {
        {&kUtilityPlugin::sm4EncryptContent, "0123456789abcdeffedcba9876543210",
         "0123456789abcdeffedcba9876543210", "681edf34d206965e86b3e94f536e4246",
         "SM4 standard example"},
        {&kUtilityPlugin::aesEncryptContent, "000102030405060708090a0b0c0d0e0f",
         "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a",
         "FIPS-197 C.1"},
    };
    kUtilityPlugin util;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes key = fromHex(c.key), plain = fromHex(c.plain);
        Bytes out(48, 0xEE);
        int len = static_cast<int>(out.size());
        ASSERT_NE((util.*c.fn)(key.data(), 16, plain.data(), 16, out.data(), &len), 0);
        ASSERT_EQ(len, 32); // a whole block of padding follows
        EXPECT_EQ(toHex(Bytes(out.begin(), out.begin() + 16)), c.firstBlock);
        EXPECT_EQ(out[32], 0xEE);
    }
}

TEST(kSymCipher, ContentRoundTripsThroughOpenSsl)
{
    kUtilityPlugin util;
    for (const ContentAlg& alg : kContentAlgs) {
        for (std::size_t n : {0, 1, 15, 16, 17, 31, 32, 1000}) {
            SCOPED_TRACE(std::string(alg.name) + " " + std::to_string(n));
            Bytes plain(n);
            for (std::size_t i = 0; i < n; ++i)
                plain[i] = static_cast<unsigned char>(i * 31 + 7);
            const std::size_t padded = (n / 16 + 1) * 16;
            Bytes out(padded);
            int len = static_cast<int>(padded);
            static const unsigned char empty = 0;
            ASSERT_NE((util.*alg.fn)(kKey.data(), 16, n ? plain.data() : &empty,
                                     static_cast<int>(n), out.data(), &len),
                      0);
            ASSERT_EQ(static_cast<std::size_t>(len), padded);
            EXPECT_EQ(opensslDecrypt(alg.openssl, kKey, out), plain);
        }
    }
}

TEST(kSymCipher, ContentRefusesSmallBuffersAndBadArguments)
{
    kUtilityPlugin util;
    const Bytes plain(33, 0x42);
    for (const ContentAlg& alg : kContentAlgs) {
        SCOPED_TRACE(alg.name);
        const auto run = [&](const unsigned char* key, int keyLen, const unsigned char* in,
                             int inLen, unsigned char* out, int capacity) {
            int len = capacity;
            const int rc = (util.*alg.fn)(key, keyLen, in, inLen, out, &len);
            EXPECT_EQ(len, rc ? 48 : 0);
            return rc;
        };
        Bytes out(64, 0xEE);
        EXPECT_EQ(run(kKey.data(), 16, plain.data(), 33, out.data(), 47), 0);
        EXPECT_EQ(out, Bytes(64, 0xEE)) << "refused call wrote into the buffer";
        EXPECT_EQ(run(kKey.data(), 16, plain.data(), 33, out.data(), -1), 0);
        EXPECT_EQ(run(kKey.data(), 15, plain.data(), 33, out.data(), 64), 0);
        EXPECT_EQ(run(kKey.data(), 17, plain.data(), 33, out.data(), 64), 0);
        EXPECT_EQ(run(nullptr, 16, plain.data(), 33, out.data(), 64), 0);
        EXPECT_EQ(run(kKey.data(), 16, nullptr, 33, out.data(), 64), 0);
        EXPECT_EQ(run(kKey.data(), 16, plain.data(), -1, out.data(), 64), 0);
        EXPECT_EQ(run(kKey.data(), 16, plain.data(), 33, nullptr, 64), 0);
        EXPECT_EQ((util.*alg.fn)(kKey.data(), 16, plain.data(), 33, out.data(), nullptr), 0);
        EXPECT_NE(run(kKey.data(), 16, plain.data(), 33, out.data(), 48), 0);
    }
}

class SealedTest : public ::testing::Test
{
protected:
    kUtilityPlugin util;

    Bytes seal(const Bytes& plain, const Bytes& key = kKey)
    {
        static const unsigned char empty = 0;
        int len = -1;
        const unsigned char* out = util.symEncrypt(key.data(), 16, plain.empty() ? &empty : plain.data(),
                                                   static_cast<int>(plain.size()), &len);
        EXPECT_NE(out, nullptr);
        return out ? Bytes(out, out + len) : Bytes();
    }
    // Null when the peer refuses.
    const unsigned char* open(const Bytes& sealed, int* len, const Bytes& key = kKey)
    {
        return util.symDecrypt(key.data(), 16, sealed.data(), static_cast<int>(sealed.size()),
                               len);
    }
};

TEST_F(SealedTest, RoundTripsAndAddsFortyNineBytes)
{
    for (std::size_t n : {0, 1, 15, 16, 17, 1000, 70000}) {
        SCOPED_TRACE(n);
        Bytes plain(n);
        for (std::size_t i = 0; i < n; ++i)
            plain[i] = static_cast<unsigned char>(i ^ (i >> 8));
        const Bytes sealed = seal(plain);
        ASSERT_EQ(sealed.size(), n + 49);
        EXPECT_EQ(sealed[0], 0x01);
        int len = -1;
        const unsigned char* out = open(sealed, &len);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(Bytes(out, out + len), plain);
        util.releaseBuffers();
    }
    EXPECT_NE(seal(bytesOf("same")), seal(bytesOf("same"))) << "IV must be fresh each time";
}

TEST_F(SealedTest, RefusesEveryFlippedBitWrongKeyAndCutMessage)
{
    const Bytes sealed = seal(bytesOf("{\"code\":0,\"msg\":\"ok\"}"));
    int len = 7;
    for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        Bytes bad = sealed;
        bad[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        ASSERT_EQ(open(bad, &len), nullptr) << "bit " << bit;
        ASSERT_EQ(len, 0);
    }
    Bytes wrongKey = kKey;
    wrongKey[15] ^= 0x80;
    EXPECT_EQ(open(sealed, &len, wrongKey), nullptr);
    for (std::size_t n = 0; n < sealed.size(); ++n)
        ASSERT_EQ(open(Bytes(sealed.begin(), sealed.begin() + n), &len), nullptr) << n;
    Bytes longer = sealed;
    longer.push_back(0);
    EXPECT_EQ(open(longer, &len), nullptr);
    EXPECT_EQ(util.heldBuffers(), 1u) << "only the sealed message is held";
}

// Pins the wire layout, which the seal server side has to reproduce.
TEST_F(SealedTest, LayoutIsHkdfSm3KeysSm4CtrAndHmacSm3)
{
    const Bytes plain = bytesOf("transport body");
    const Bytes sealed = seal(plain);
    ASSERT_EQ(sealed.size(), plain.size() + 49);

    unsigned char okm[48];
    kOssl<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    kOssl<EVP_KDF_CTX> kctx(EVP_KDF_CTX_new(kdf.get()));
    char sm3Name[] = "SM3";
    char info[] = "kUtility sealed v1";
    OSSL_PARAM kp[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, sm3Name, 0),
                       OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                                         const_cast<unsigned char*>(kKey.data()),
                                                         16),
                       OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info,
                                                         sizeof info - 1),
                       OSSL_PARAM_construct_end()};
    ASSERT_GT(EVP_KDF_derive(kctx.get(), okm, sizeof okm, kp), 0);

    unsigned char tag[32];
    std::size_t tagLen = 0;
    ASSERT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, "SM3", nullptr, okm + 16, 32, sealed.data(),
                        sealed.size() - 32, tag, sizeof tag, &tagLen),
              nullptr);
    EXPECT_EQ(toHex(Bytes(tag, tag + 32)), toHex(Bytes(sealed.end() - 32, sealed.end())));

    kOssl<EVP_CIPHER> ctr(EVP_CIPHER_fetch(nullptr, "SM4-CTR", nullptr));
    kOssl<EVP_CIPHER_CTX> cctx(EVP_CIPHER_CTX_new());
    Bytes out(plain.size());
    int n = 0;
    ASSERT_GT(EVP_DecryptInit_ex2(cctx.get(), ctr.get(), okm, sealed.data() + 1, nullptr), 0);
    ASSERT_GT(EVP_DecryptUpdate(cctx.get(), out.data(), &n, sealed.data() + 17,
                                static_cast<int>(plain.size())),
              0);
    EXPECT_EQ(out, plain);
}

TEST_F(SealedTest, RefusesBadArguments)
{
    const Bytes sealed = seal(bytesOf("x"));
    const Bytes plain = bytesOf("x");
    int len = 3;
    EXPECT_EQ(util.symEncrypt(nullptr, 16, plain.data(), 1, &len), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(util.symEncrypt(kKey.data(), 15, plain.data(), 1, &len), nullptr);
    EXPECT_EQ(util.symEncrypt(kKey.data(), 16, nullptr, 1, &len), nullptr);
    EXPECT_EQ(util.symEncrypt(kKey.data(), 16, plain.data(), -1, &len), nullptr);
    EXPECT_EQ(util.symEncrypt(kKey.data(), 16, plain.data(), 1, nullptr), nullptr);
    EXPECT_EQ(util.symDecrypt(kKey.data(), 17, sealed.data(), 50, &len), nullptr);
    EXPECT_EQ(util.symDecrypt(kKey.data(), 16, nullptr, 50, &len), nullptr);
    EXPECT_EQ(util.symDecrypt(kKey.data(), 16, sealed.data(), -50, &len), nullptr);
    EXPECT_EQ(util.symDecrypt(kKey.data(), 16, sealed.data(), 50, nullptr), nullptr);
    ASSERT_NE(util.symDecrypt(kKey.data(), 16, sealed.data(), 50, &len), nullptr);
    EXPECT_EQ(len, 1);
}
