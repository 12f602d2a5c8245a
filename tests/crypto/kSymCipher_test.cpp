// The block modes of the symmetric cipher beside OpenSSL's EVP on the same bytes, and their
// length and padding rules. Envelope content and sealed messages are tested through the
// utility peer.
#include "kSymCipher.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;
using Block = kSymCipher::Block;

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kIv[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                               0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

const EVP_CIPHER* evp(Block b)
{
    return b == Block::Sm4Ecb ? EVP_sm4_ecb() : b == Block::Sm4Cbc ? EVP_sm4_cbc() : EVP_aes_128_ecb();
}

Bytes openssl(bool encrypt, Block b, bool padding, const Bytes& in)
{
    const kOssl<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    Bytes out(in.size() + 16);
    int len = 0;
    int tail = 0;
    if (EVP_CipherInit_ex(ctx.get(), evp(b), nullptr, kKey, kIv, encrypt ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1
        || EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), out.data() + len, &tail) != 1)
        return {};
    out.resize(static_cast<std::size_t>(len + tail));
    return out;
}

TEST(kSymCipher, BlockModesMatchOpenSslBothWays)
{
    kSymCipher cipher;
    ASSERT_TRUE(cipher.ready());
    for (const Block b : {Block::Sm4Ecb, Block::Sm4Cbc, Block::Aes128Ecb}) {
        for (const bool padding : {true, false}) {
            for (const std::size_t n : {0, 1, 15, 16, 17, 32, 1000}) {
                if (!padding && n % 16)
                    continue;
                SCOPED_TRACE(testing::Message() << int(b) << (padding ? " padded " : " whole blocks ") << n);
                Bytes plain(n);
                for (std::size_t i = 0; i < n; ++i)
                    plain[i] = static_cast<unsigned char>(i * 31);
                Bytes ours(padding ? kSymCipher::paddedLength(n) : n);
                std::size_t written = 0;
                ASSERT_TRUE(cipher.encryptBlocks(b, kKey, kIv, padding, plain.data(), n, ours.data(), &written));
                ASSERT_EQ(written, ours.size());
                EXPECT_EQ(ours, openssl(true, b, padding, plain));
                if (padding && n == 0)
                    continue;
                Bytes back(ours.size() + kSymCipher::kBlockLen);
                ASSERT_TRUE(cipher.decryptBlocks(b, kKey, kIv, padding, ours.data(), ours.size(), back.data(), &written));
                back.resize(written);
                EXPECT_EQ(back, plain);
            }
        }
    }
}

TEST(kSymCipher, BlockModesRefuseBadLengthsPaddingAndArguments)
{
    kSymCipher cipher;
    Bytes in(48, 0x5a);
    Bytes out(in.size() + 32);
    std::size_t written = 0;
    // Whole blocks of zeros under ECB decrypt to something whose last byte is no padding.
    Bytes badPadding = openssl(true, Block::Sm4Ecb, false, Bytes(16, 0x00));
    struct Row
    {
        const char* name;
        bool encrypt;
        Block b;
        const unsigned char* iv;
        bool padding;
        const Bytes& data;
        std::size_t n;
    } rows[] = {
        {"encrypt without padding, part of a block", true, Block::Sm4Ecb, nullptr, false, in, 15},
        {"decrypt without padding, part of a block", false, Block::Sm4Ecb, nullptr, false, in, 17},
        {"decrypt with padding, nothing", false, Block::Sm4Ecb, nullptr, true, in, 0},
        {"decrypt with padding, part of a block", false, Block::Aes128Ecb, nullptr, true, in, 31},
        {"decrypt with a wrong padding", false, Block::Sm4Ecb, nullptr, true, badPadding, 16},
        {"CBC without an IV", true, Block::Sm4Cbc, nullptr, true, in, 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool ok = row.encrypt
            ? cipher.encryptBlocks(row.b, kKey, row.iv, row.padding, row.data.data(), row.n, out.data(), &written)
            : cipher.decryptBlocks(row.b, kKey, row.iv, row.padding, row.data.data(), row.n, out.data(), &written);
        EXPECT_FALSE(ok);
    }
    EXPECT_FALSE(cipher.encryptBlocks(Block::Sm4Ecb, nullptr, nullptr, true, in.data(), 16, out.data(), &written));
    EXPECT_FALSE(cipher.encryptBlocks(Block::Sm4Ecb, kKey, nullptr, true, nullptr, 16, out.data(), &written));
    // The object stays usable after a refusal.
    EXPECT_TRUE(cipher.encryptBlocks(Block::Sm4Ecb, kKey, nullptr, true, in.data(), 16, out.data(), &written));
}

} // namespace
