// Limits of the bounded DER reader the crypto peer parses signatures and ciphertexts with.
#include <gtest/gtest.h>

#include <string>

#include "kDerCursor.h"
#include "kUtilityTestKit.h"

using namespace kUtilityTestKit;

// Each case parses a fresh cursor over the hex input; content is the expected body length, and
// left is what the outer cursor still holds afterwards. In every refused case left equals the
// whole input, so a failed read leaves the cursor where it was. A successful read consumes tag,
// length and body, as in the last case: five bytes in, three consumed, two left.
TEST(kDerCursor, ReadElementAtItsLimits)
{
    const struct
    {
        const char* name;
        const char* input;
        unsigned char tag;
        int content; // -1: refused
        std::size_t left;
    } cases[] = {
        {"short form", "04020102", 0x04, 2, 0},
        {"zero length", "0400", 0x04, 0, 0},
        {"short-form length past the end", "047f", 0x04, -1, 2},
        {"long form one octet", "048101ff", 0x04, 1, 0},
        {"non-minimal long form read", "04820001ff", 0x04, 1, 0},
        {"four length octets", "048400000001ff", 0x04, 1, 0},
        {"five length octets refused", "04850000000001ff", 0x04, -1, 8},
        {"indefinite length refused", "30800000", 0x30, -1, 4},
        {"indefinite length with nothing after", "3080", 0x30, -1, 2},
        {"length one past the end", "040301ff", 0x04, -1, 4},
        {"long-form length one past the end", "048102ff", 0x04, -1, 4},
        {"huge length", "0484ffffffff00", 0x04, -1, 7},
        {"length octets truncated", "048201", 0x04, -1, 3},
        {"no length octet", "04", 0x04, -1, 1},
        {"other tag", "0500", 0x04, -1, 2},
        {"empty", "", 0x04, -1, 0},
        {"bytes after the element stay", "0401aa0500", 0x04, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes in = fromHex(c.input);
        kDerCursor cur(in.data(), in.size());
        kDerCursor content;
        const bool ok = cur.readElement(c.tag, &content);
        // Success must match exactly the cases with a non-negative expected length, and only then
        // is the body size checked.
        EXPECT_EQ(ok, c.content >= 0);
        if (ok) {
            EXPECT_EQ(content.remaining(), static_cast<std::size_t>(c.content));
        }
        EXPECT_EQ(cur.remaining(), c.left);
    }
}

// A take larger than what remains fails without consuming anything, while a take of zero succeeds
// even on an empty cursor.
TEST(kDerCursor, TakeNeverPassesTheEnd)
{
    const Bytes in = fromHex("010203");
    kDerCursor cur(in.data(), in.size());
    const unsigned char* p = nullptr;
    EXPECT_FALSE(cur.take(4, &p));
    EXPECT_EQ(cur.remaining(), 3u);
    ASSERT_TRUE(cur.take(3, &p));
    EXPECT_EQ(p, in.data());
    EXPECT_TRUE(cur.empty());
    EXPECT_TRUE(cur.take(0, &p));
    EXPECT_FALSE(cur.take(1, &p));
    // A null buffer with a non-zero length counts as empty.
    kDerCursor none(nullptr, 10);
    EXPECT_TRUE(none.empty());
}
