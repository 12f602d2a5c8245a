// AES-256-GCM boxes: a box the software token wrote before, every damaged box refused.
#include "kGcmBox.h"

#include <string>

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

kSecureBytes key(unsigned char first)
{
    kSecureBytes k(kGcmBox::kKeyLen);
    for (std::size_t i = 0; i < k.size(); ++i)
        k.data()[i] = static_cast<unsigned char>(first + i);
    return k;
}

std::string text(const kSecureBytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// A container's signing key as the software token sealed it under the data key 00 01 .. 1f.
const std::string kAad = "kseal token key 0123456789abcdef sign";
const std::string kGolden = QByteArray::fromHex("525750149ea9aa2dadfffe1363e17045bf12b3df4d701631eacc60c1ce22a728dac9"
                                                "9b47d9f1f9701282518d4a5217a43bcb3f64")
                                .toStdString();

TEST(kGcmBox, BoxWrittenBeforeStillOpens)
{
    kSecureBytes out;
    ASSERT_TRUE(kGcmBox::open(key(0), kAad, kGolden, out));
    EXPECT_EQ(text(out), "stand-in private key DER");
}

TEST(kGcmBox, EveryDamagedBoxIsRefused)
{
    struct Row
    {
        std::string name;
        kSecureBytes key;
        std::string aad;
        std::string box;
    };
    std::vector<Row> rows;
    rows.push_back({"other key", key(1), kAad, kGolden});
    rows.push_back({"short key", kSecureBytes(31), kAad, kGolden});
    rows.push_back({"other additional data", key(0), kAad + " ", kGolden});
    rows.push_back({"no additional data", key(0), "", kGolden});
    rows.push_back({"box lengthened", key(0), kAad, kGolden + '\0'});
    for (std::size_t n = 0; n < kGolden.size(); ++n)
        rows.push_back({"cut to " + std::to_string(n), key(0), kAad, kGolden.substr(0, n)});
    for (std::size_t i = 0; i < kGolden.size(); ++i) {
        std::string box = kGolden;
        box[i] ^= 0x01;
        rows.push_back({"byte " + std::to_string(i) + " flipped", key(0), kAad, box});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kSecureBytes out(4);
        EXPECT_FALSE(kGcmBox::open(row.key, row.aad, row.box, out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(kGcmBox, SealsWithAFreshNonceEachTime)
{
    const std::string plain = "plain";
    const auto* p = reinterpret_cast<const unsigned char*>(plain.data());
    const std::string a = kGcmBox::seal(key(7), "aad", p, plain.size());
    const std::string b = kGcmBox::seal(key(7), "aad", p, plain.size());
    ASSERT_EQ(a.size(), plain.size() + kGcmBox::kOverhead);
    EXPECT_NE(a.substr(0, kGcmBox::kNonceLen), b.substr(0, kGcmBox::kNonceLen));
    kSecureBytes out;
    ASSERT_TRUE(kGcmBox::open(key(7), "aad", b, out));
    EXPECT_EQ(text(out), plain);
    EXPECT_TRUE(kGcmBox::seal(kSecureBytes(16), "aad", p, plain.size()).empty());
    EXPECT_TRUE(kGcmBox::seal(key(7), "aad", nullptr, 1).empty());
}

} // namespace
