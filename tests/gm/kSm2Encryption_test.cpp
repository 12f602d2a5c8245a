// SM2 encryption on our engine: the standard's worked example, OpenSSL's point arithmetic and SM3
// as the reference for scalars at the edges of the windows and the order, and ciphertexts that
// must not decrypt.
#include "kSm2Encryption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kGmCpu.h"
#include "kGmTestKit.h"
#include "kSm2PrivateKey.h"

using gmtest::hex;

namespace {

using Bytes = std::vector<unsigned char>;

kSm2Scalar small(unsigned v)
{
    kSm2Scalar a{};
    a[31] = static_cast<unsigned char>(v);
    a[30] = static_cast<unsigned char>(v >> 8);
    return a;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Both field variants the processor has.
class Sm2Encryption : public ::testing::TestWithParam<kGmCpu::Field>
{
protected:
    void SetUp() override
    {
        if (!kGmCpu::supported(GetParam()))
            GTEST_SKIP() << "this processor lacks the field variant";
        m_saved = kGmCpu::field();
        kGmCpu::setField(GetParam());
    }
    void TearDown() override { kGmCpu::setField(m_saved); }

private:
    kGmCpu::Field m_saved = kGmCpu::Field::Portable;
};

INSTANTIATE_TEST_SUITE_P(Fields, Sm2Encryption,
                         ::testing::Values(kGmCpu::Field::Adx, kGmCpu::Field::Portable),
                         [](const ::testing::TestParamInfo<kGmCpu::Field>& p) {
                             return std::string(p.param == kGmCpu::Field::Adx ? "adx" : "portable");
                         });

// GM/T 0003.5 (GB/T 32918.5) encryption example on the recommended curve: the key and nonce of
// the signature example, message "encryption standard".
TEST_P(Sm2Encryption, StandardExample)
{
    const kSm2Scalar d = hex<32>("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
    const kSm2Point xy = hex<64>("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
                                 "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
    const kSm2Scalar k = hex<32>("59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21");
    const Bytes message = bytesOf("encryption standard");
    const Bytes expected = gmtest::hexBytes(
        "04 04EBFC718E8D1798620432268E77FEB6415E2EDE0E073C0F4F640ECD2E149A73"
        "E858F9D81E5430A57B36DAAB8F950A3C64E6EE6A63094D99283AFF767E124DF0"
        "59983C18F809E262923C53AEC295D30383B54E39D609D160AFCB1908D0BD8766"
        "21886CA989CA9C7D58087307CA93092D651EFA");
    Bytes out(message.size() + kSm2Encryption::kOverhead);
    ASSERT_TRUE(kSm2Encryption::encryptWithNonce(xy, k, message.data(), message.size(), out.data()));
    EXPECT_EQ(gmtest::toHex(out.data(), out.size()), gmtest::toHex(expected.data(), expected.size()));
    kSm2PrivateKey key;
    ASSERT_TRUE(key.assign(d, kGmEngine::Ours));
    Bytes back(message.size());
    ASSERT_TRUE(kSm2Encryption::decrypt(key, expected.data(), expected.size(), back.data()));
    EXPECT_EQ(back, message);
}

// k*P against OpenSSL for nonces at both ends of the range, where the windows of k meet their
// exceptional cases (a sum equal to or opposite the entry added), at window edges and at random,
// to points at the edges too; every length of a key stream block around the KDF's 32 bytes.
TEST_P(Sm2Encryption, AgreesWithOpenSslAtTheEdges)
{
    const kSm2Point negBase = hex<64>("32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
                                      "43C8C95C0B098863A642311C9496DEAC2F56788239D5B8C0FD20CD1ADEC60F5F");
    kSm2Point random{};
    ASSERT_TRUE(kSm2::publicFromPrivate(gmtest::randomArray<32>(), random, kGmEngine::OpenSsl));
    std::vector<kSm2Scalar> nonces;
    for (unsigned j = 1; j <= 40; ++j) {
        nonces.push_back(small(j));
        nonces.push_back(gmtest::subModN(gmtest::kOrder, small(j)));
    }
    for (unsigned bit : {5u, 31u, 32u, 63u, 64u, 127u, 128u, 255u}) {
        kSm2Scalar k{};
        k[31 - bit / 8] = static_cast<unsigned char>(1u << (bit % 8));
        nonces.push_back(k);
        nonces.push_back(gmtest::subModN(k, small(1)));
    }
    for (int i = 0; i < 8; ++i)
        nonces.push_back(gmtest::randomArray<32>());
    std::size_t length = 1;
    for (const kSm2Point& p : {gmtest::kBase, negBase, random}) {
        for (const kSm2Scalar& k : nonces) {
            SCOPED_TRACE(gmtest::toHex(k) + " to " + gmtest::toHex(p).substr(0, 16));
            const Bytes plain = gmtest::randomBytes(length);
            length = length % 70 + 1;
            const Bytes expected = gmtest::sm2EncryptReference(p, k, plain);
            Bytes out(plain.size() + kSm2Encryption::kOverhead);
            const bool ok = kSm2Encryption::encryptWithNonce(p, k, plain.data(), plain.size(), out.data());
            // k = n - 1 would be refused by the reference only if k*P were infinity; it is not.
            ASSERT_EQ(ok, !expected.empty());
            EXPECT_EQ(gmtest::toHex(out.data(), out.size()), gmtest::toHex(expected.data(), expected.size()));
        }
    }
}

// Fresh nonces: two encryptions of one message differ, and both decrypt, for keys at the ends of
// their range; a key that is not the recipient's decrypts nothing.
TEST_P(Sm2Encryption, RoundTripsUnderFreshNonces)
{
    const kSm2Scalar nMinus2 = gmtest::subModN(gmtest::kOrder, small(2));
    for (const kSm2Scalar& d : {small(1), nMinus2, gmtest::randomArray<32>()}) {
        SCOPED_TRACE(gmtest::toHex(d));
        kSm2PrivateKey key, other;
        ASSERT_TRUE(key.assign(d, kGmEngine::Ours));
        ASSERT_TRUE(other.generate(kGmEngine::Ours));
        for (std::size_t n : {std::size_t(1), std::size_t(16), std::size_t(32), std::size_t(33), std::size_t(1024)}) {
            SCOPED_TRACE(n);
            const Bytes plain = gmtest::randomBytes(n);
            Bytes a(n + kSm2Encryption::kOverhead), b(a.size()), back(n);
            ASSERT_TRUE(kSm2Encryption::encrypt(key.publicPoint(), plain.data(), n, a.data()));
            ASSERT_TRUE(kSm2Encryption::encrypt(key.publicPoint(), plain.data(), n, b.data()));
            EXPECT_NE(a, b);
            for (const Bytes* c : {&a, &b}) {
                ASSERT_TRUE(kSm2Encryption::decrypt(key, c->data(), c->size(), back.data()));
                EXPECT_EQ(back, plain);
            }
            EXPECT_FALSE(kSm2Encryption::decrypt(other, a.data(), a.size(), back.data()));
            EXPECT_EQ(back, Bytes(n)) << "a refused plaintext is wiped";
        }
    }
}

// Every damaged or malformed ciphertext is refused, and so are bad arguments.
TEST_P(Sm2Encryption, RefusesWhatIsNotItsCiphertext)
{
    kSm2PrivateKey key;
    ASSERT_TRUE(key.generate(kGmEngine::Ours));
    const Bytes plain = gmtest::randomBytes(20);
    Bytes c(plain.size() + kSm2Encryption::kOverhead), back(plain.size());
    ASSERT_TRUE(kSm2Encryption::encrypt(key.publicPoint(), plain.data(), plain.size(), c.data()));
    const auto with = [&](std::size_t at, const Bytes& bytes) {
        Bytes d = c;
        std::copy(bytes.begin(), bytes.end(), d.begin() + static_cast<long>(at));
        return d;
    };
    Bytes flipped = c;
    struct Row
    {
        const char* name;
        Bytes cipher;
    } rows[] = {
        {"compressed marker", with(0, {0x02})},
        {"C1 at (0, 0)", with(1, Bytes(64, 0))},
        {"x1 = p", with(1, Bytes(gmtest::kPrime.begin(), gmtest::kPrime.end()))},
        {"C1 off the curve", with(64, {static_cast<unsigned char>(c[64] ^ 1)})},
        {"C3 changed", with(65, {static_cast<unsigned char>(c[65] ^ 0x80)})},
        {"C2 changed", with(c.size() - 1, {static_cast<unsigned char>(c.back() ^ 1)})},
        {"C2 cut short", Bytes(c.begin(), c.end() - 1)},
        {"no C2", Bytes(c.begin(), c.begin() + kSm2Encryption::kOverhead)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes out(row.cipher.size() > kSm2Encryption::kOverhead ? row.cipher.size() - kSm2Encryption::kOverhead : 1);
        EXPECT_FALSE(kSm2Encryption::decrypt(key, row.cipher.data(), row.cipher.size(), out.data()));
    }
    EXPECT_FALSE(kSm2Encryption::decrypt(kSm2PrivateKey(), c.data(), c.size(), back.data()));
    EXPECT_FALSE(kSm2Encryption::encrypt(key.publicPoint(), plain.data(), 0, c.data()));
    EXPECT_FALSE(kSm2Encryption::encrypt(key.publicPoint(), nullptr, 1, c.data()));
    kSm2Point off = key.publicPoint();
    off[63] ^= 1;
    EXPECT_FALSE(kSm2Encryption::encrypt(off, plain.data(), plain.size(), c.data()));
    EXPECT_FALSE(kSm2Encryption::encryptWithNonce(key.publicPoint(), kSm2Scalar{}, plain.data(), plain.size(), c.data()));
    EXPECT_FALSE(kSm2Encryption::encryptWithNonce(key.publicPoint(), gmtest::kOrder, plain.data(), plain.size(),
                                                  c.data()));
}

} // namespace
