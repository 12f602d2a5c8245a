// The one element-header reader: every length form under each set of rules, at its limits.
#include <gtest/gtest.h>

#include "kAsnTestKit.h"
#include "kDerReader.h"

namespace {

// Views the QByteArray's bytes as unsigned octets without copying, so the QByteArray must outlive
// any reader built on the pointer.
const uint8_t* bytes(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

enum Rules { Strict, Engine, Definite };

// Strict and Engine map to their own factories, and every other value falls through to the
// definite rules.
kDerRules rulesOf(Rules r)
{
    return r == Strict ? kDerRules::strict() : r == Engine ? kDerRules::engine() : kDerRules::definite();
}

} // namespace

TEST(kDerReader, HeadersUnderEachRuleSet)
{
    const struct
    {
        const char* name;
        const char* input;
        Rules rules;
        // Set to -1 for a refused header; the remaining fields of such a row are never compared.
        int length; // -1: refused
        uint32_t headerSize;
        // The strict flag the header must carry when the read succeeds; rows that are refused just
        // fill it with true.
        bool strict;
    } cases[] = {
        {"short form", "04 02 41 42", Strict, 2, 2, true},
        {"zero length", "05 00", Strict, 0, 2, true},
        {"short form 7F", "04 7F", Strict, -1, 0, true},
        {"long form 80", "04 81 80", Strict, -1, 0, true},
        {"long form 81 of 7F refused by DER", "04 81 7F", Strict, -1, 0, true},
        {"long form 81 of 01 read by the engine", "04 81 01 41", Engine, 1, 3, false},
        {"leading zero octet refused by DER", "04 82 00 01 41", Strict, -1, 0, true},
        {"leading zero octet read as definite", "04 82 00 01 41", Definite, 1, 4, false},
        {"four octets", "04 84 00 00 00 00", Engine, 0, 6, false},
        {"five octets", "04 85 00 00 00 00 00", Engine, -1, 0, true},
        {"indefinite refused by DER", "30 80 00 00", Strict, -1, 0, true},
        {"indefinite refused as definite", "30 80 00 00", Definite, -1, 0, true},
        {"indefinite read as 0 by the engine", "30 80 00 00", Engine, 0, 2, false},
        {"content one past the end", "04 03 41 42", Engine, -1, 0, true},
        {"content exactly to the end", "04 03 41 42 43", Strict, 3, 2, true},
        {"huge length", "04 84 FF FF FF FF 00", Engine, -1, 0, true},
        {"length octets cut", "04 82 01", Engine, -1, 0, true},
        {"tag only", "04", Engine, -1, 0, true},
        {"multi-octet tag", "1F 01 00", Engine, -1, 0, true},
        {"empty", "", Engine, -1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray in = hex(c.input);
        kDerReader r(bytes(in), static_cast<size_t>(in.size()));
        kDerHeader h;
        kDerReader content;
        // Reads one whole element (header plus content) from the start of the input under the
        // row's rules.
        const bool ok = r.readAny(&h, &content, rulesOf(c.rules));
        // Uses ASSERT because a failed read leaves h and content unset, and the checks below would
        // read them.
        ASSERT_EQ(ok, c.length >= 0);
        if (!ok) {
            // A refused read must not move the reader: remaining still equals the full input size.
            EXPECT_EQ(r.remaining(), static_cast<size_t>(in.size()));
            continue;
        }
        EXPECT_EQ(h.length, static_cast<uint32_t>(c.length));
        EXPECT_EQ(h.headerSize, c.headerSize);
        EXPECT_EQ(h.strict, c.strict);
        // The content reader views the bytes right after the header inside the same buffer; for
        // "04 81 01 41" under Engine the header is 3 octets, so it starts at in + 3 and holds the
        // single byte 41.
        EXPECT_EQ(content.remaining(), h.length);
        EXPECT_EQ(content.data(), bytes(in) + h.headerSize);
        // The outer reader has moved past header and content; for "04 03 41 42 43" that leaves 5 -
        // 2 - 3 = 0 bytes.
        EXPECT_EQ(r.remaining(), in.size() - h.headerSize - h.length);
    }
}

TEST(kDerReader, ReadElementChecksTheTagAndStaysPut)
{
    const QByteArray in = hex("02 01 05 04 00");
    kDerReader r(bytes(in), static_cast<size_t>(in.size()));
    kDerReader content;
    // The input starts with an INTEGER (02), so asking for an OCTET STRING (04) fails and all 5
    // bytes stay unread.
    EXPECT_FALSE(r.readElement(0x04, &content, kDerRules::strict()));
    EXPECT_EQ(r.remaining(), 5u);
    // "02 01 05" is taken whole, which leaves "04 00" for the next call.
    ASSERT_TRUE(r.readElement(0x02, &content, kDerRules::strict()));
    EXPECT_EQ(content.remaining(), 1u);
    // A zero-length OCTET STRING gives empty content and uses up the rest of the input.
    ASSERT_TRUE(r.readElement(0x04, &content, kDerRules::strict()));
    EXPECT_TRUE(content.empty());
    EXPECT_TRUE(r.empty());
    // On an exhausted reader readAny returns false even when both output pointers are null.
    EXPECT_FALSE(r.readAny(nullptr, nullptr, kDerRules::engine()));
    // A null pointer with a non-zero length gives an empty reader.
    EXPECT_TRUE(kDerReader(nullptr, 5).empty());
}
