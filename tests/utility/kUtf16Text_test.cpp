// BMPString text through the utility peer: UTF-16BE units to UTF-8, surrogates, capacity.
#include <gtest/gtest.h>

#include <string>

#include "kUtilityPlugin.h"
#include "kUtilityTestKit.h"

using namespace kUtilityTestKit;

namespace {

// Runs both conversions on BMPString content bytes placed at an odd address (DER content
// has no alignment); returns the bytes and checks nothing past them was touched.
std::string convert(kUtilityPlugin& util, const Bytes& be, int capacity, bool asString = false)
{
    Bytes storage(be.size() + 1);
    std::copy(be.begin(), be.end(), storage.begin() + 1);
    const auto* text = reinterpret_cast<const unsigned short*>(storage.data() + 1);
    std::string out(static_cast<std::size_t>(capacity) + 8, '\xEE');
    const int count = static_cast<int>(be.size() / 2);
    const int n = asString ? util.bmpToString(text, count, out.data(), capacity)
                           : util.bmpToBytes(text, count, out.data(), capacity);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, capacity);
    for (std::size_t i = static_cast<std::size_t>(n); i < out.size(); ++i)
        EXPECT_EQ(out[i], '\xEE') << "byte " << i << " written past the result";
    return out.substr(0, static_cast<std::size_t>(n));
}

} // namespace

TEST(kUtf16Text, ConvertsUnitsReadHighByteFirst)
{
    const struct
    {
        const char* units;
        const char* utf8;
        const char* what;
    } cases[] = {
        {"0041", "41", "ASCII"},
        {"00e9", "c3a9", "two-byte sequence"},
        {"4e2d6587", "e4b8ade69687", "CJK, three bytes each"},
        {"20ac", "e282ac", "euro sign"},
        {"ffff", "efbfbf", "last BMP code point"},
        {"0000", "00", "U+0000 kept as a byte"},
        {"d83dde00", "f09f9880", "surrogate pair"},
        {"d83d", "efbfbd", "lone high surrogate at the end"},
        {"d83d0041", "efbfbd41", "high surrogate before a non-surrogate"},
        {"de00", "efbfbd", "lone low surrogate"},
        {"d83dd83dde00", "efbfbdf09f9880", "high surrogate before a pair"},
        {"dbffdfff", "f48fbfbf", "highest code point"},
        {"00414e2dd83dde00", "41e4b8adf09f9880", "mixed"},
    };
    kUtilityPlugin util;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes be = fromHex(c.units);
        EXPECT_EQ(toHex(bytesOf(convert(util, be, 64))), c.utf8);
        EXPECT_EQ(toHex(bytesOf(convert(util, be, 64, true))), c.utf8);
    }
}

TEST(kUtf16Text, StopsBeforeACharacterThatDoesNotFit)
{
    // "A中😀": 1 + 3 + 4 bytes of UTF-8.
    const Bytes be = fromHex("00414e2dd83dde00");
    const struct
    {
        int capacity;
        const char* utf8;
    } cases[] = {{1, "41"},       {2, "41"},       {3, "41"},
                 {4, "41e4b8ad"}, {7, "41e4b8ad"}, {8, "41e4b8adf09f9880"},
                 {9, "41e4b8adf09f9880"}};
    kUtilityPlugin util;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        EXPECT_EQ(toHex(bytesOf(convert(util, be, c.capacity))), c.utf8);
    }
    // The caller's usual capacity of twice the unit count is too small for CJK text.
    EXPECT_EQ(toHex(bytesOf(convert(util, fromHex("4e2d6587"), 4))), "e4b8ad");
}

TEST(kUtf16Text, RefusesBadArguments)
{
    kUtilityPlugin util;
    const unsigned short text[2] = {0x4100, 0x4200};
    char out[8] = {};
    EXPECT_EQ(util.bmpToBytes(nullptr, 2, out, 8), 0);
    EXPECT_EQ(util.bmpToBytes(text, -1, out, 8), 0);
    EXPECT_EQ(util.bmpToBytes(text, 0, out, 8), 0);
    EXPECT_EQ(util.bmpToBytes(text, 2, nullptr, 8), 0);
    EXPECT_EQ(util.bmpToBytes(text, 2, out, -1), 0);
    EXPECT_EQ(util.bmpToString(text, 2, out, 0), 0);
    EXPECT_EQ(out[0], 0);
}
