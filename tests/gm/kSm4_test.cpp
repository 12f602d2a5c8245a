// SM4 through every path (each of our kernels forced in turn, and OpenSSL's): the standard's
// examples, and every mode against OpenSSL over all short lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kGmTestKit.h"
#include "kSm4.h"

using gmtest::hex;
using gmtest::toHex;

namespace {

using Bytes = std::vector<unsigned char>;

class Sm4 : public ::testing::TestWithParam<kSm4::Path>
{
protected:
    void SetUp() override
    {
        if (!kSm4::supported(GetParam()))
            GTEST_SKIP() << kSm4::name(GetParam()) << " is not supported by this processor";
    }
};

INSTANTIATE_TEST_SUITE_P(Paths, Sm4,
                         ::testing::Values(kSm4::Path::Avx512Gfni, kSm4::Path::Avx2Gfni,
                                           kSm4::Path::Avx2AesNi, kSm4::Path::AesNi,
                                           kSm4::Path::OpenSsl),
                         [](const ::testing::TestParamInfo<kSm4::Path>& param) {
                             std::string name = kSm4::name(param.param);
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

// GB/T 32907 appendix A: one encryption, and the same block encrypted 1,000,000 times.
TEST_P(Sm4, StandardExamples)
{
    struct Row
    {
        const char* name;
        const char* key;
        const char* plain;
        const char* cipher;
        int times;
    };
    const Row rows[] = {
        {"A.1", "0123456789ABCDEFFEDCBA9876543210", "0123456789ABCDEFFEDCBA9876543210",
         "681EDF34D206965E86B3E94F536E4246", 1},
        {"A.2", "0123456789ABCDEFFEDCBA9876543210", "0123456789ABCDEFFEDCBA9876543210",
         "595298C7C6FD271F0402F804C33D3F66", 1000000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kSm4 sm4;
        ASSERT_TRUE(sm4.setKey(hex<16>(row.key), GetParam()));
        EXPECT_EQ(sm4.path(), GetParam());
        kSm4::Block block = hex<16>(row.plain);
        for (int i = 0; i < row.times; ++i)
            ASSERT_TRUE(sm4.encryptEcb(block.data(), block.data(), 1));
        EXPECT_EQ(toHex(block), row.cipher);
        for (int i = 0; i < row.times; ++i)
            ASSERT_TRUE(sm4.decryptEcb(block.data(), block.data(), 1));
        EXPECT_EQ(toHex(block), row.plain);
    }
}

// Block counts 0..64 (every tail of every kernel width) and a few longer odd ones.
std::vector<std::size_t> blockCounts()
{
    std::vector<std::size_t> counts;
    for (std::size_t n = 0; n <= 64; ++n)
        counts.push_back(n);
    for (std::size_t n : {65, 127, 129, 255, 1000, 4099})
        counts.push_back(n);
    return counts;
}

TEST_P(Sm4, EcbMatchesOpenSsl)
{
    const kSm4::Key key = gmtest::randomArray<16>();
    kSm4 sm4;
    ASSERT_TRUE(sm4.setKey(key, GetParam()));
    for (std::size_t blocks : blockCounts()) {
        SCOPED_TRACE(blocks);
        const Bytes plain = gmtest::randomBytes(blocks * 16);
        const Bytes expected = gmtest::evpCipher("SM4-ECB", true, key.data(), nullptr, plain);
        Bytes out(plain.size());
        ASSERT_TRUE(sm4.encryptEcb(plain.data(), out.data(), blocks));
        EXPECT_EQ(out, expected);
        Bytes inPlace = out;
        ASSERT_TRUE(sm4.decryptEcb(inPlace.data(), inPlace.data(), blocks));
        EXPECT_EQ(inPlace, plain);
    }
}

// CBC in two pieces (the IV carries over) against OpenSSL's one pass.
TEST_P(Sm4, CbcMatchesOpenSsl)
{
    const kSm4::Key key = gmtest::randomArray<16>();
    const kSm4::Block iv = gmtest::randomArray<16>();
    kSm4 sm4;
    ASSERT_TRUE(sm4.setKey(key, GetParam()));
    for (std::size_t blocks : blockCounts()) {
        SCOPED_TRACE(blocks);
        const Bytes plain = gmtest::randomBytes(blocks * 16);
        const Bytes expected = gmtest::evpCipher("SM4-CBC", true, key.data(), iv.data(), plain);
        const std::size_t first = blocks / 3;
        Bytes out(plain.size());
        kSm4::Block chain = iv;
        ASSERT_TRUE(sm4.encryptCbc(chain, plain.data(), out.data(), first));
        ASSERT_TRUE(sm4.encryptCbc(chain, plain.data() + first * 16, out.data() + first * 16,
                                   blocks - first));
        EXPECT_EQ(out, expected);
        if (blocks) {
            EXPECT_EQ(std::memcmp(chain.data(), out.data() + out.size() - 16, 16), 0);
        }

        chain = iv;
        Bytes inPlace = out;
        ASSERT_TRUE(sm4.decryptCbc(chain, inPlace.data(), inPlace.data(), first));
        ASSERT_TRUE(sm4.decryptCbc(chain, inPlace.data() + first * 16, inPlace.data() + first * 16,
                                   blocks - first));
        EXPECT_EQ(inPlace, plain);
    }
}

// CTR over every length up to 100 bytes and some long odd ones, with counters whose low
// 64 bits and whole 128 bits wrap inside the message.
TEST_P(Sm4, CtrMatchesOpenSsl)
{
    const kSm4::Key key = gmtest::randomArray<16>();
    kSm4 sm4;
    ASSERT_TRUE(sm4.setKey(key, GetParam()));
    const kSm4::Block counters[] = {
        gmtest::randomArray<16>(),
        hex<16>("0000000000000000FFFFFFFFFFFFFFFE"),
        hex<16>("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD"),
    };
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 100; ++n)
        lengths.push_back(n);
    for (std::size_t n : {1023, 1024, 1025, 4099, 70001})
        lengths.push_back(n);
    for (const kSm4::Block& start : counters) {
        for (std::size_t len : lengths) {
            SCOPED_TRACE(toHex(start) + " " + std::to_string(len));
            const Bytes plain = gmtest::randomBytes(len);
            const Bytes expected = gmtest::evpCipher("SM4-CTR", true, key.data(), start.data(), plain);
            Bytes out = plain;
            kSm4::Block counter = start;
            ASSERT_TRUE(sm4.ctr(counter, out.data(), out.data(), len));
            EXPECT_EQ(out, expected);
            // The counter moved on by the blocks begun: a second call continues the stream.
            if (len % 16 == 0 && len) {
                const Bytes more = gmtest::randomBytes(32);
                Bytes next = more;
                ASSERT_TRUE(sm4.ctr(counter, next.data(), next.data(), next.size()));
                Bytes all = plain;
                all.insert(all.end(), more.begin(), more.end());
                const Bytes whole = gmtest::evpCipher("SM4-CTR", true, key.data(), start.data(), all);
                EXPECT_EQ(Bytes(whole.end() - 32, whole.end()), next);
            }
        }
    }
}

TEST(Sm4Object, WithoutKey)
{
    kSm4 sm4;
    unsigned char block[16] = {};
    kSm4::Block iv{};
    EXPECT_FALSE(sm4.ready());
    EXPECT_FALSE(sm4.encryptEcb(block, block, 1));
    EXPECT_FALSE(sm4.decryptCbc(iv, block, block, 1));
    EXPECT_FALSE(sm4.ctr(iv, block, block, 16));
    ASSERT_TRUE(sm4.setKey(kSm4::Key{}, kGmEngine::Ours));
    EXPECT_EQ(sm4.path(), kSm4::fastest());
    EXPECT_FALSE(sm4.encryptEcb(nullptr, block, 1));
    EXPECT_FALSE(sm4.encryptCbc(iv, block, nullptr, 1));
    EXPECT_FALSE(sm4.ctr(iv, nullptr, block, 1));
    EXPECT_TRUE(sm4.encryptEcb(nullptr, nullptr, 0));
    sm4.clear();
    EXPECT_FALSE(sm4.encryptEcb(block, block, 1));
    ASSERT_TRUE(sm4.setKey(kSm4::Key{}, kGmEngine::OpenSsl));
    EXPECT_EQ(sm4.path(), kSm4::Path::OpenSsl);
}

} // namespace
