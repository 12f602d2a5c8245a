// SM2 encryption: OpenSSL as the other party both ways, damaged ciphertexts, and the reader of
// OpenSSL's DER form at its limits.
#include "kSm2Cipher.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kSm2Crypto.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes plainOf(std::size_t n)
{
    Bytes p(n);
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<unsigned char>(i * 7 + 1);
    return p;
}

TEST(kSm2Cipher, OpenSslDecryptsOursAndWeDecryptOpenSsls)
{
    const kOssl<EVP_PKEY> key = kSm2Crypto::generate();
    ASSERT_TRUE(key);
    for (const std::size_t n : {std::size_t(1), std::size_t(16), kSm2Cipher::kMaxPlainLen}) {
        SCOPED_TRACE(n);
        const Bytes plain = plainOf(n);
        Bytes raw(n + kSm2Cipher::kOverhead);
        ASSERT_TRUE(kSm2Cipher::encrypt(key.get(), plain.data(), n, raw.data()));
        EXPECT_EQ(raw[0], 0x04);
        const std::string der = kSm2Cipher::derFromRaw(raw.data(), raw.size());
        const kOssl<EVP_PKEY_CTX> dec(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        Bytes back(n + 8);
        std::size_t len = back.size();
        ASSERT_EQ(EVP_PKEY_decrypt_init(dec.get()), 1);
        ASSERT_EQ(EVP_PKEY_decrypt(dec.get(), back.data(), &len, reinterpret_cast<const unsigned char*>(der.data()),
                                   der.size()),
                  1);
        back.resize(len);
        EXPECT_EQ(back, plain);

        const kOssl<EVP_PKEY_CTX> enc(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        Bytes theirs(n + 200);
        len = theirs.size();
        ASSERT_EQ(EVP_PKEY_encrypt_init(enc.get()), 1);
        ASSERT_EQ(EVP_PKEY_encrypt(enc.get(), theirs.data(), &len, plain.data(), n), 1);
        ASSERT_TRUE(kSm2Cipher::rawFromDer(theirs.data(), len, n, raw.data()));
        kSecureBytes opened;
        ASSERT_TRUE(kSm2Cipher::decrypt(key.get(), raw.data(), raw.size(), opened));
        EXPECT_EQ(Bytes(opened.data(), opened.data() + opened.size()), plain);
    }
}

TEST(kSm2Cipher, RefusesDamagedCiphertextsWrongKeysAndSizes)
{
    const kOssl<EVP_PKEY> key = kSm2Crypto::generate();
    const kOssl<EVP_PKEY> other = kSm2Crypto::generate();
    const Bytes plain = plainOf(16);
    Bytes raw(16 + kSm2Cipher::kOverhead);
    ASSERT_TRUE(kSm2Cipher::encrypt(key.get(), plain.data(), plain.size(), raw.data()));
    kSecureBytes out;
    EXPECT_FALSE(kSm2Cipher::decrypt(other.get(), raw.data(), raw.size(), out));
    for (const std::size_t i : {std::size_t(0), std::size_t(1), std::size_t(64), std::size_t(65), std::size_t(96),
                                std::size_t(97), raw.size() - 1}) {
        SCOPED_TRACE(i);
        Bytes bad = raw;
        bad[i] ^= 0x01;
        EXPECT_FALSE(kSm2Cipher::decrypt(key.get(), bad.data(), bad.size(), out));
        EXPECT_TRUE(out.empty());
    }
    EXPECT_FALSE(kSm2Cipher::decrypt(key.get(), raw.data(), kSm2Cipher::kOverhead, out));
    Bytes big(kSm2Cipher::kMaxPlainLen + 1);
    Bytes room(big.size() + kSm2Cipher::kOverhead);
    EXPECT_FALSE(kSm2Cipher::encrypt(key.get(), big.data(), big.size(), room.data()));
    EXPECT_FALSE(kSm2Cipher::encrypt(key.get(), plain.data(), 0, room.data()));
    EXPECT_FALSE(kSm2Cipher::decrypt(key.get(), room.data(), room.size(), out));
}

TEST(kSm2Cipher, DerReaderAtItsLimits)
{
    const auto tlv = [](unsigned char tag, Bytes content) {
        Bytes out{tag, static_cast<unsigned char>(content.size())};
        out.insert(out.end(), content.begin(), content.end());
        return out;
    };
    const auto seq = [&](std::initializer_list<Bytes> parts) {
        Bytes body;
        for (const Bytes& p : parts)
            body.insert(body.end(), p.begin(), p.end());
        return tlv(0x30, body);
    };
    const Bytes x = tlv(0x02, Bytes(32, 0x11));
    const Bytes y = tlv(0x02, Bytes(32, 0x22));
    const Bytes c3 = tlv(0x04, Bytes(32, 0x33));
    const Bytes c2 = tlv(0x04, Bytes(16, 0x44));
    const Bytes good = seq({x, y, c3, c2});
    Bytes raw(16 + kSm2Cipher::kOverhead);
    ASSERT_TRUE(kSm2Cipher::rawFromDer(good.data(), good.size(), 16, raw.data()));
    EXPECT_EQ(raw[0], 0x04);
    EXPECT_EQ(raw[1], 0x11);
    EXPECT_EQ(raw[33], 0x22);
    EXPECT_EQ(raw[65], 0x33);
    EXPECT_EQ(raw[97], 0x44);
    EXPECT_EQ(kSm2Cipher::derFromRaw(raw.data(), raw.size()), std::string(good.begin(), good.end()));

    Bytes negative(32, 0x11);
    negative[0] = 0x91;
    Bytes trailing = good;
    trailing.push_back(0);
    struct Row
    {
        const char* name;
        Bytes der;
    } rows[] = {
        {"C2 one byte short", seq({x, y, c3, tlv(0x04, Bytes(15, 0x44))})},
        {"C2 one byte long", seq({x, y, c3, tlv(0x04, Bytes(17, 0x44))})},
        {"C3 of 31 bytes", seq({x, y, tlv(0x04, Bytes(31, 0x33)), c2})},
        {"negative x", seq({tlv(0x02, negative), y, c3, c2})},
        {"x of 33 significant bytes", seq({tlv(0x02, Bytes(33, 0x11)), y, c3, c2})},
        {"C3 before y", seq({x, c3, y, c2})},
        {"three elements", seq({x, y, c3})},
        {"five elements", seq({x, y, c3, c2, c2})},
        {"trailing byte", trailing},
        {"cut", Bytes(good.begin(), good.end() - 1)},
        {"empty", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(kSm2Cipher::rawFromDer(row.der.data(), row.der.size(), 16, raw.data()));
    }
}

} // namespace
