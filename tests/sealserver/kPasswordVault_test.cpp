// Password hashes and the private key sealed under them.
#include <gtest/gtest.h>

#include "kPasswordVault.h"

namespace {

// The lowest count seal accepts, so each test stays quick.
constexpr int kCheap = kPasswordVault::kMinIterations;
// The explicit length 28 keeps the bytes after the embedded NUL. This checks that the secret is
// handled as bytes and not as a C string.
const QByteArray kSecret = QByteArray("private key bytes\0with a NUL", 28);

TEST(kPasswordVault, OpensOnlyWithItsPassword)
{
    kPasswordVault::Record record;
    ASSERT_TRUE(kPasswordVault::seal("right \"one\"", kSecret, record, kCheap));
    EXPECT_EQ(record.salt.size(), 16);
    EXPECT_EQ(record.verifier.size(), 32);
    // The box is a 12-byte nonce, then ciphertext as long as the secret, then a 16-byte tag.
    EXPECT_EQ(record.box.size(), 12 + kSecret.size() + 16);
    EXPECT_FALSE(record.box.contains(kSecret));
    QByteArray secret;
    ASSERT_TRUE(kPasswordVault::open("right \"one\"", record, secret));
    EXPECT_EQ(secret, kSecret);
    // Wrong passwords include the empty one, a prefix, a trailing space and a changed case. A
    // failed open must leave the output untouched.
    for (const char* wrong : {"", "right", "right \"one\" ", "Right \"one\""}) {
        SCOPED_TRACE(wrong);
        secret = "unchanged";
        EXPECT_FALSE(kPasswordVault::open(wrong, record, secret));
        EXPECT_EQ(secret, "unchanged");
    }
    // The same password twice gives unrelated records.
    kPasswordVault::Record again;
    ASSERT_TRUE(kPasswordVault::seal("right \"one\"", kSecret, again, kCheap));
    // A fresh random salt on each seal changes the verifier and the box as well.
    EXPECT_NE(again.salt, record.salt);
    EXPECT_NE(again.verifier, record.verifier);
    EXPECT_NE(again.box, record.box);
}

TEST(kPasswordVault, DamagedRecordsDoNotOpen)
{
    kPasswordVault::Record good;
    ASSERT_TRUE(kPasswordVault::seal("pw", kSecret, good, kCheap));
    struct Case
    {
        const char* name;
        kPasswordVault::Record record;
    } cases[] = {{"salt altered", good},     {"salt short", good},         {"iterations changed", good},
                 {"iterations below the minimum", good}, {"iterations above the maximum", good},
                 {"verifier altered", good}, {"verifier short", good},     {"nonce altered", good},
                 {"ciphertext altered", good}, {"tag altered", good},      {"box too short", good}};
    cases[0].record.salt[0] = static_cast<char>(cases[0].record.salt[0] ^ 1);
    cases[1].record.salt.chop(1);
    cases[2].record.iterations = kCheap + 1;
    cases[3].record.iterations = kPasswordVault::kMinIterations - 1;
    cases[4].record.iterations = kPasswordVault::kMaxIterations + 1;
    cases[5].record.verifier[31] = static_cast<char>(cases[5].record.verifier[31] ^ 1);
    cases[6].record.verifier.chop(1);
    cases[7].record.box[0] = static_cast<char>(cases[7].record.box[0] ^ 1);
    // Byte 14 lies in the ciphertext, since the nonce takes bytes 0 to 11. The last byte belongs
    // to the tag.
    cases[8].record.box[14] = static_cast<char>(cases[8].record.box[14] ^ 1);
    cases[9].record.box[cases[9].record.box.size() - 1] = static_cast<char>(cases[9].record.box.back() ^ 1);
    // 27 bytes is one short of 12 + 16, the size of a box even for an empty secret. Every failed
    // open leaves the secret empty.
    cases[10].record.box = cases[10].record.box.left(27);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray secret;
        EXPECT_FALSE(kPasswordVault::open("pw", c.record, secret));
        EXPECT_TRUE(secret.isEmpty());
    }
}

TEST(kPasswordVault, IterationsOutsideTheRangeAreRefused)
{
    kPasswordVault::Record record;
    // Both iteration bounds are inclusive. An empty secret seals, and opening it replaces "x" with
    // empty.
    EXPECT_FALSE(kPasswordVault::seal("pw", kSecret, record, kPasswordVault::kMinIterations - 1));
    EXPECT_FALSE(kPasswordVault::seal("pw", kSecret, record, kPasswordVault::kMaxIterations + 1));
    ASSERT_TRUE(kPasswordVault::seal("pw", QByteArray(), record, kPasswordVault::kMinIterations));
    QByteArray secret = "x";
    EXPECT_TRUE(kPasswordVault::open("pw", record, secret));
    EXPECT_TRUE(secret.isEmpty());
}

} // namespace
