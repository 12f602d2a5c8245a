// Base64 through the utility peer: known vectors, round trips, and strict refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "kUtilityPlugin.h"
#include "kUtilityTestKit.h"

using namespace kUtilityTestKit;

namespace {

std::string encode(kUtilityPlugin& util, const Bytes& data)
{
    static const unsigned char none = 0;
    const char* text = util.base64Encode(data.empty() ? &none : data.data(),
                                         static_cast<int>(data.size()));
    return text ? std::string(text) : std::string("<null>");
}

} // namespace

TEST(UtilityBase64, Rfc4648VectorsBothWays)
{
    const struct
    {
        const char* plain;
        const char* text;
    } cases[] = {{"f", "Zg=="},     {"fo", "Zm8="},     {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    kUtilityPlugin util;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(encode(util, bytesOf(c.plain)), c.text);
        int len = -1;
        const unsigned char* out =
            util.base64Decode(c.text, static_cast<int>(std::strlen(c.text)), &len);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(len)),
                  c.plain);
    }
    EXPECT_EQ(encode(util, {}), "");
}

TEST(UtilityBase64, RoundTripsEveryLengthAndByteValue)
{
    kUtilityPlugin util;
    std::mt19937 rng(7);
    for (std::size_t n = 1; n <= 300; ++n) {
        Bytes data(n);
        for (std::size_t i = 0; i < n; ++i)
            data[i] = static_cast<unsigned char>(i < 256 ? i : rng());
        const std::string text = encode(util, data);
        ASSERT_EQ(text.size(), (n + 2) / 3 * 4);
        ASSERT_EQ(text.find_first_of("\r\n"), std::string::npos);
        int len = 0;
        const unsigned char* out =
            util.base64Decode(text.data(), static_cast<int>(text.size()), &len);
        ASSERT_NE(out, nullptr) << n;
        ASSERT_EQ(Bytes(out, out + len), data) << n;
        util.releaseBuffers();
    }
}

TEST(UtilityBase64, RefusesMalformedText)
{
    const struct
    {
        std::string text;
        const char* why;
    } cases[] = {
        {"", "empty"},
        {"Zg=", "length not a multiple of 4"},
        {"Zm9vY", "length not a multiple of 4"},
        {"Zg===", "length not a multiple of 4"},
        {"Z===", "three pad characters"},
        {"====", "only padding"},
        {"Zg=a", "data after padding"},
        {"Z=g=", "padding inside the quantum"},
        {"Zg==Zg==", "padding before the last quantum"},
        {"Zh==", "non-zero bits under the padding (one byte)"},
        {"Zm9=", "non-zero bits under the padding (two bytes)"},
        {" \r\n\t", "blanks only"},
        {"Zm9 v\nZg=", "missing pad after a line break"},
        {"Zm9v\vZg==", "vertical tab is not a blank"},
        {std::string("Zm\0v", 4), "NUL"},
        {"Zm-v", "URL-safe alphabet"},
        {"Zm_v", "URL-safe alphabet"},
        {"Zm9\xC3", "byte above 0x7F"},
    };
    kUtilityPlugin util;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        int len = 123;
        EXPECT_EQ(util.base64Decode(c.text.data(), static_cast<int>(c.text.size()), &len),
                  nullptr);
        EXPECT_EQ(len, 0);
    }
    EXPECT_EQ(util.heldBuffers(), 0u);
}

// The peer reads wrapped text like every other reader of outside Base64.
TEST(UtilityBase64, IgnoresLineBreaksAndBlanks)
{
    const struct
    {
        std::string text;
        std::string data;
    } cases[] = {
        {"Zm9v\n", "foo"},
        {"Zm9v\r\nZg==", "foof"},
        {" Z m 9 v\t", "foo"},
        {"Zm9vYg=\n=\n", "foob"},
    };
    kUtilityPlugin util;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int len = 0;
        const unsigned char* out =
            util.base64Decode(c.text.data(), static_cast<int>(c.text.size()), &len);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(len)), c.data);
    }
}

TEST(UtilityBase64, RefusesBadArguments)
{
    kUtilityPlugin util;
    int len = 5;
    EXPECT_EQ(util.base64Decode(nullptr, 4, &len), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(util.base64Decode("Zm9v", -4, &len), nullptr);
    EXPECT_EQ(util.base64Decode("Zm9v", 4, nullptr), nullptr);
    EXPECT_EQ(util.base64Encode(nullptr, 3), nullptr);
    const unsigned char byte = 1;
    EXPECT_EQ(util.base64Encode(&byte, -1), nullptr);
    // Only the first four characters are read.
    ASSERT_NE(util.base64Decode("Zm9v!!!!", 4, &len), nullptr);
    EXPECT_EQ(len, 3);
}
