// Tests of the DER node layer: parsing, limits, lengths, encoding, chains and OID conversion.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AsnNode.h"
#include "kAsnTestKit.h"

namespace {

const uint8_t* bytes(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

// Parses, recomputes lengths and encodes; empty when the parse fails.
QByteArray reencode(const QByteArray& in, AsnTree* keep = nullptr)
{
    // A null parent makes this the root. asn_parse copies the content, and asn_update must run
    // before asn_size and asn_encode so that the stored lengths match the children.
    AsnNode* n = asn_parse(nullptr, bytes(in), static_cast<uint32_t>(in.size()));
    if (!n)
        return QByteArray();
    AsnTree tree(n);
    EXPECT_EQ(asn_update(n), 1);
    QByteArray out(static_cast<int>(asn_size(n)), '\0');
    EXPECT_EQ(asn_encode(n, reinterpret_cast<uint8_t*>(out.data()), asn_size(n)), 1);
    // The caller's tree takes the parsed root, and the local tree takes whatever keep held before.
    if (keep)
        std::swap(keep->root, tree.root);
    return out;
}

struct ParseCase
{
    const char* name;
    const char* input;
    // When the parse fails, children is not checked.
    const char* rebuilt; // null: the parse fails
    // Counts only the direct children of the root.
    int children;
};

TEST(AsnNodeParse, TableOfForms)
{
    // Take "30 05 04 80 02 01 05": 0x80 is read as length 0, so the OCTET STRING ends at its
    // header and "02 01 05" becomes a second child. It is rebuilt as "04 00", and the outer length
    // stays 5. In the 0xFFFFFFFA case, the length plus the 6-octet header wraps to 0 in 32 bits.
    const ParseCase cases[] = {
        {"empty SEQUENCE", "30 00", "3000", 0},
        {"length form 0x85", "30 85 00 00 00 00 02 05 00", nullptr, 0},
        {"length form 0xFF", "04 FF 00", nullptr, 0},
        {"0x80 read as 0, next bytes are a sibling", "30 05 04 80 02 01 05", "30050400020105", 2},
        {"unsupported tag ends the child list", "30 09 02 01 01 02 01 02 81 01 03", "3006020101020102", 2},
        {"multi-octet tag ends the child list", "30 07 05 00 1F 81 01 01 00", "30020500", 1},
        {"unsupported outermost tag", "0B 00", nullptr, 0},
        {"context tag 0xA5 refused", "A5 00", nullptr, 0},
        {"accepted context tags", "30 0A A0 00 A4 00 80 00 82 00 86 00", "300AA000A400800082008600", 5},
        {"truncated header", "30", nullptr, 0},
        {"truncated long length", "04 82 01", nullptr, 0},
        {"length beyond what remains", "30 05 02 01", nullptr, 0},
        {"4-octet length 0xFFFFFFFF", "04 84 FF FF FF FF 00", nullptr, 0},
        {"4-octet length wraps with the header", "04 84 FF FF FF FA 00 00 00 00 00 00", nullptr, 0},
        {"child longer than its parent", "30 03 04 05 41 42 43 44 45", "3000", 0},
        {"trailing bytes ignored", "05 00 FF FF", "0500", 0},
        {"non-minimal lengths rewritten", "30 84 00 00 00 06 04 81 03 41 42 43", "30050403414243", 1},
        {"malformed grandchild keeps the partial child",
         "30 08 30 04 05 00 0B 00 05 00", "3006300205000500", 2},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        AsnTree tree;
        const QByteArray out = reencode(hex(c.input), &tree);
        // A failed parse shows up only as an empty re-encoding.
        if (!c.rebuilt) {
            EXPECT_TRUE(out.isEmpty());
            continue;
        }
        EXPECT_EQ(toHex(out), toHex(hex(c.rebuilt)));
        int count = 0;
        // Counts children by index until asn_get_child returns null.
        while (asn_get_child(tree.root, count))
            ++count;
        EXPECT_EQ(count, c.children);
    }
}

TEST(AsnNodeParse, NullAndEmptyInputFail)
{
    const uint8_t b[] = {0x05, 0x00};
    // Null data fails even when a length is given, and zero length fails even with valid bytes.
    EXPECT_EQ(asn_parse(nullptr, nullptr, 2), nullptr);
    EXPECT_EQ(asn_parse(nullptr, b, 0), nullptr);
    EXPECT_EQ(asn_parse_ref(nullptr, nullptr, 2), nullptr);
}

TEST(AsnNodeParse, PrimitiveParentRefused)
{
    AsnTree leaf(asn_new_sample(ASN_TAG_TYPE_INTEGER, nullptr));
    const uint8_t b[] = {0x05, 0x00};
    // A primitive node cannot take parsed children, so the parse returns null.
    EXPECT_EQ(asn_parse(leaf.root, b, sizeof b), nullptr);
}

TEST(AsnNodeParse, ParseRefBorrowsAndParseCopies)
{
    const QByteArray in = hex("30 05 04 03 41 42 43");
    AsnTree ref(asn_parse_ref(nullptr, bytes(in), static_cast<uint32_t>(in.size())));
    AsnTree copy(asn_parse(nullptr, bytes(in), static_cast<uint32_t>(in.size())));
    ASSERT_TRUE(ref.root && copy.root);
    const AsnNode* r = asn_get_child(ref.root, 0);
    const AsnNode* c = asn_get_child(copy.root, 0);
    // Offset 4 skips the "30 05" and "04 03" headers. The borrowed node points into the caller's
    // buffer, and the copy has its own.
    EXPECT_EQ(r->data, bytes(in) + 4);
    EXPECT_EQ(r->borrowed, 1u);
    EXPECT_NE(c->data, bytes(in) + 4);
    EXPECT_EQ(c->borrowed, 0u);
    EXPECT_EQ(toHex(c->data, c->dataLen), "414243");
}

// Nested SEQUENCE headers around one NULL: depth levels in all.
QByteArray nested(uint32_t depth)
{
    // Depth 1 is the NULL alone, and each pass wraps one SEQUENCE. Depth 3 gives "30 04 30 02 05
    // 00".
    QByteArray der = hex("05 00");
    for (uint32_t i = 1; i < depth; ++i)
        der = tlv(ASN_TAG_TYPE_SEQUENCE, der);
    return der;
}

TEST(AsnNodeLimits, DepthAtAndPastTheLimit)
{
    const struct
    {
        uint32_t depth;
        uint32_t kept;
    } cases[] = {
        {ASN_MAX_DEPTH - 1, ASN_MAX_DEPTH - 1},
        {ASN_MAX_DEPTH, ASN_MAX_DEPTH},
        // The element one level too deep is malformed: its parent keeps an empty child list.
        {ASN_MAX_DEPTH + 1, ASN_MAX_DEPTH},
        {ASN_MAX_DEPTH + 50, ASN_MAX_DEPTH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        const QByteArray der = nested(c.depth);
        AsnTree tree;
        const QByteArray out = reencode(der, &tree);
        ASSERT_TRUE(tree.root);
        EXPECT_EQ(treeDepth(tree.root), c.kept);
        // The output matches the input only when nothing was cut. A cut SEQUENCE re-encodes with
        // an empty child list, so its bytes differ.
        EXPECT_EQ(out == der, c.depth == c.kept);
    }
}

TEST(AsnNodeLimits, MegabytesOfNestedHeadersDoNotOverflowTheStack)
{
    // 4 MiB of "30 84 LL LL LL LL": each header announces exactly the rest.
    const uint32_t levels = (4u << 20) / 6;
    std::vector<uint8_t> der(static_cast<size_t>(levels) * 6);
    for (uint32_t i = 0; i < levels; ++i) {
        // For i = 0 this is 699049 * 6 bytes, and for the last header it is 0.
        const uint32_t rest = (levels - i - 1) * 6;
        uint8_t* h = &der[static_cast<size_t>(i) * 6];
        h[0] = 0x30;
        h[1] = 0x84;
        // Big-endian 4-octet length after the 0x84 long-form marker.
        h[2] = static_cast<uint8_t>(rest >> 24);
        h[3] = static_cast<uint8_t>(rest >> 16);
        h[4] = static_cast<uint8_t>(rest >> 8);
        h[5] = static_cast<uint8_t>(rest);
    }
    AsnTree tree(asn_parse(nullptr, der.data(), static_cast<uint32_t>(der.size())));
    ASSERT_TRUE(tree.root);
    EXPECT_EQ(treeDepth(tree.root), uint32_t{ASN_MAX_DEPTH});
    // The capped tree must still size up without failure.
    EXPECT_EQ(asn_update(tree.root), 1);
}

TEST(AsnNodeLimits, NodeCountAtAndPastTheLimit)
{
    // Primitive and constructed children are counted by separate checks: both are pinned.
    const struct
    {
        const char* child;
        uint32_t children;
        uint32_t kept;
    } cases[] = {
        {"05 00", ASN_MAX_NODES - 1, ASN_MAX_NODES - 1}, // with the SEQUENCE: exactly the limit
        {"05 00", ASN_MAX_NODES, ASN_MAX_NODES - 1},
        {"30 00", ASN_MAX_NODES - 1, ASN_MAX_NODES - 1},
        {"30 00", ASN_MAX_NODES, ASN_MAX_NODES - 1},
        {"30 00", ASN_MAX_NODES + 1, ASN_MAX_NODES - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.child) + " x " + std::to_string(c.children));
        const QByteArray one = hex(c.child);
        QByteArray content;
        content.reserve(static_cast<int>(c.children) * one.size());
        for (uint32_t i = 0; i < c.children; ++i)
            content += one;
        const QByteArray der = tlv(ASN_TAG_TYPE_SEQUENCE, content);
        AsnTree tree(asn_parse(nullptr, bytes(der), static_cast<uint32_t>(der.size())));
        ASSERT_TRUE(tree.root);
        // The + 1 counts the SEQUENCE root itself.
        EXPECT_EQ(nodeCount(tree.root), c.kept + 1);
    }
}

TEST(AsnNodeLimits, LimitsArePerParse)
{
    const QByteArray der = nested(ASN_MAX_DEPTH);
    AsnTree tree(asn_new_struct(ASN_TAG_TYPE_SEQUENCE, nullptr));
    // Each parse of a full-depth tree succeeds, so the depth and node counters start over for
    // every call.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(asn_parse(tree.root, bytes(der), static_cast<uint32_t>(der.size())));
    // Each nesting level is one node: the root plus three chains of ASN_MAX_DEPTH nodes.
    EXPECT_EQ(nodeCount(tree.root), 1 + 3 * uint32_t{ASN_MAX_DEPTH});
}

TEST(AsnNodeLength, BoundariesUseTheShortestForm)
{
    const struct
    {
        uint32_t len;
        const char* header;
    } cases[] = {
        {0, "0400"},           {127, "047F"},         {128, "048180"},
        {255, "0481FF"},       {256, "04820100"},     {65535, "0482FFFF"},
        {65536, "0483010000"}, {0xFFFFFF, "0483FFFFFF"}, {0x1000000, "048401000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        const QByteArray content(static_cast<int>(c.len), 'x');
        AsnTree n(asn_new_sample(ASN_TAG_TYPE_OCTET_STRING, nullptr));
        ASSERT_EQ(asn_set_data(n.root, bytes(content), c.len), 1);
        ASSERT_EQ(asn_update(n.root), 1);
        const QByteArray head = hex(c.header);
        EXPECT_EQ(asn_size(n.root), c.len + static_cast<uint32_t>(head.size()));
        QByteArray out(static_cast<int>(asn_size(n.root)), '\0');
        ASSERT_EQ(asn_encode(n.root, reinterpret_cast<uint8_t*>(out.data()), asn_size(n.root)), 1);
        EXPECT_EQ(toHex(out.left(head.size())), c.header);
        // asn_tlv_size reads the header back and must agree with asn_size, header plus content.
        EXPECT_EQ(asn_tlv_size(bytes(out), static_cast<uint32_t>(out.size())), asn_size(n.root));
    }
}

TEST(AsnNodeLength, TlvSize)
{
    const struct
    {
        const char* in;
        uint32_t size;
    } cases[] = {
        {"30 00", 2},
        {"04 80 41", 2},
        {"04 02 41 42", 4},
        {"04 02 41", 0},
        {"04 81 01 41", 4},
        {"04 85 00 00 00 00 01 41", 0},
        {"04 84 FF FF FF FF", 0},
        {"04", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const QByteArray in = hex(c.in);
        EXPECT_EQ(asn_tlv_size(bytes(in), static_cast<uint32_t>(in.size())), c.size);
    }
    EXPECT_EQ(asn_tlv_size(nullptr, 4), 0u);
}

TEST(AsnNodeEncode, RefusesSmallBuffersAndStaleSizes)
{
    AsnTree seq(asn_new_struct(ASN_TAG_TYPE_SEQUENCE, nullptr));
    AsnNode* leaf = asn_new_sample(ASN_TAG_TYPE_OCTET_STRING, seq.root);
    ASSERT_TRUE(leaf);
    ASSERT_EQ(asn_set_data(leaf, bytes(QByteArray("ab")), 2), 1);
    ASSERT_EQ(asn_update(seq.root), 1);
    uint8_t out[64] = {};
    // One octet short of asn_size is refused with 0.
    EXPECT_EQ(asn_encode(seq.root, out, asn_size(seq.root) - 1), 0);
    ASSERT_EQ(asn_encode(seq.root, out, sizeof out), 1);
    // Adjacent literals join as "300404026162": SEQUENCE length 4 around OCTET STRING "ab".
    EXPECT_EQ(toHex(out, asn_size(seq.root)), "30040402" "6162");

    // Grown content without an update: the stored sizes lie, so nothing may be written past them.
    const QByteArray big(40, 'z');
    // The stored sizes still say 6 octets while the content is now 40.
    ASSERT_EQ(asn_set_data(leaf, bytes(big), 40), 1);
    std::vector<uint8_t> exact(asn_size(seq.root));
    // The buffer matches the stale size, yet the encode fails rather than writing past it.
    EXPECT_EQ(asn_encode(seq.root, exact.data(), static_cast<uint32_t>(exact.size())), 0);
    ASSERT_EQ(asn_update(seq.root), 1);
    // After the update the tree is 44 octets, which fits in the 64-octet buffer.
    EXPECT_EQ(asn_encode(seq.root, out, sizeof out), 1);
}

TEST(AsnNodeChain, ConstructorsRefuseWrongTags)
{
    // asn_new_struct takes only constructed tags and asn_new_sample only primitive ones.
    EXPECT_EQ(asn_new_struct(ASN_TAG_TYPE_INTEGER, nullptr), nullptr);
    EXPECT_EQ(asn_new_sample(ASN_TAG_TYPE_SEQUENCE, nullptr), nullptr);
    AsnTree leaf(asn_new_sample(ASN_TAG_TYPE_INTEGER, nullptr));
    // Appending to a primitive node fails; the new node is freed (the leak checker would tell).
    EXPECT_EQ(asn_new_sample(ASN_TAG_TYPE_NULL, leaf.root), nullptr);
    EXPECT_EQ(asn_new_struct(ASN_TAG_TYPE_SET, leaf.root), nullptr);
    EXPECT_EQ(asn_get_child(leaf.root, 0), nullptr);
    EXPECT_EQ(asn_remove_child(leaf.root, 0), 0);
}

TEST(AsnNodeChain, RemoveKeepsHeadAndTailRight)
{
    AsnTree seq(asn_new_struct(ASN_TAG_TYPE_SEQUENCE, nullptr));
    for (uint8_t v = 1; v <= 4; ++v) {
        AsnNode* n = asn_new_sample(ASN_TAG_TYPE_INTEGER, seq.root);
        ASSERT_EQ(asn_set_data(n, &v, 1), 1);
    }
    // With four children, 4 and -1 are out of range and return 0.
    EXPECT_EQ(asn_remove_child(seq.root, 4), 0);
    EXPECT_EQ(asn_remove_child(seq.root, -1), 0);
    EXPECT_EQ(asn_remove_child(seq.root, 3), 1); // tail
    EXPECT_EQ(asn_remove_child(seq.root, 0), 1); // head
    const uint8_t five = 5;
    ASSERT_EQ(asn_set_data(asn_new_sample(ASN_TAG_TYPE_INTEGER, seq.root), &five, 1), 1);
    // The tail 4 and head 1 are gone, and 5 is appended, leaving 2, 3, 5. Removing index 1 drops
    // 3.
    EXPECT_EQ(asn_remove_child(seq.root, 1), 1); // middle
    ASSERT_EQ(asn_update(seq.root), 1);
    uint8_t out[16];
    ASSERT_EQ(asn_encode(seq.root, out, sizeof out), 1);
    // INTEGER 2 and INTEGER 5 in a SEQUENCE of length 6.
    EXPECT_EQ(toHex(out, asn_size(seq.root)), "3006020102020105");
    EXPECT_EQ(asn_remove_child(seq.root, 1), 1);
    EXPECT_EQ(asn_remove_child(seq.root, 0), 1);
    // Removing the last child must clear both ends of the chain, or a later append would link to a
    // removed node.
    EXPECT_EQ(seq.root->head, nullptr);
    EXPECT_EQ(seq.root->tail, nullptr);
    ASSERT_EQ(asn_update(seq.root), 1);
    // An empty SEQUENCE is "30 00".
    EXPECT_EQ(asn_size(seq.root), 2u);
}

TEST(AsnNodeContent, CopyReferenceAndBits)
{
    AsnTree n(asn_new_sample(ASN_TAG_TYPE_OCTET_STRING, nullptr));
    uint8_t mine[3] = {1, 2, 3};
    ASSERT_EQ(asn_set_data_ref(n.root, mine, 3), 1);
    EXPECT_EQ(n.root->data, mine);
    EXPECT_EQ(n.root->borrowed, 1u);
    // Replacing borrowed content must not free the caller's bytes (the sanitizer would tell).
    ASSERT_EQ(asn_set_data(n.root, mine, 3), 1);
    EXPECT_NE(n.root->data, mine);
    EXPECT_EQ(n.root->borrowed, 0u);
    // Null data gives empty content whatever length is passed.
    ASSERT_EQ(asn_set_data(n.root, nullptr, 5), 1);
    EXPECT_EQ(n.root->dataLen, 0u);
    EXPECT_EQ(asn_set_data(nullptr, mine, 3), 0);
    // asn_set_bits is refused on an OCTET STRING.
    EXPECT_EQ(asn_set_bits(n.root, mine, 3, 0), 0);

    AsnTree bits(asn_new_sample(ASN_TAG_TYPE_BIT_STRING, nullptr));
    ASSERT_EQ(asn_set_bits(bits.root, mine, 3, 4), 1);
    // The first content octet is the unused-bit count 4, then the three bytes.
    EXPECT_EQ(toHex(bits.root->data, bits.root->dataLen), "04010203");
}

struct OidCase
{
    const char* text;
    const char* der; // null: the text is refused
};

TEST(AsnNodeOid, TextToContentAndBack)
{
    // "2.5.29.32.0": 2*40+5 = 85 = 0x55, then 0x1D, 0x20, 0x00. "2.999.1": 80+999 = 1079 =
    // 8*128+55, giving "88 37". "2.48.5": 128 needs two octets, "81 00". 2^64-1 is the largest arc
    // accepted.
    const OidCase cases[] = {
        {"1.2.156.10197.1.301", "2A811CCF5501822D"},
        {"2.5.29.32.0", "551D2000"},
        {"1.2.840.113549.1.1.11", "2A864886F70D01010B"},
        {"2.999.1", "883701"},
        {"2.47.5", "7F05"},
        {"2.48.5", "810005"},
        {"0.0", "00"},
        {"2.25.18446744073709551615", "6981FFFFFFFFFFFFFFFF7F"},
        {"1.2a", nullptr},
        {"", nullptr},
        {"1", nullptr},
        {"1..2", nullptr},
        {"1.2.", nullptr},
        {".1.2", nullptr},
        {"1.2.18446744073709551616", nullptr},
        {" 1.2", nullptr},
    };
    for (const OidCase& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[256];
        int len = sizeof out;
        const bool ok = asn_oid_from_text(c.text, out, &len);
        ASSERT_EQ(ok, c.der != nullptr);
        if (!ok)
            continue;
        EXPECT_EQ(toHex(out, static_cast<uint32_t>(len)), c.der);
        // "0.0" encodes to one octet, which asn_oid_to_text refuses.
        if (len < 2)
            continue; // content below two octets has no text form
        char text[100];
        int textLen = sizeof text;
        ASSERT_TRUE(asn_oid_to_text(out, static_cast<uint32_t>(len), text, &textLen));
        EXPECT_EQ(std::string(text, static_cast<size_t>(textLen)), c.text);
    }
}

TEST(AsnNodeOid, BuffersAndOverloads)
{
    uint8_t small[3] = {0xEE, 0xEE, 0xEE};
    int len = 3;
    // Too small: nothing copied, still a success.
    EXPECT_TRUE(asn_oid_from_text("1.2.840.113549", small, &len));
    EXPECT_EQ(len, 3);
    EXPECT_EQ(small[0], 0xEE);
    unsigned int ulen = 0;
    // With a null output the unsigned overload still reports the needed length, 6.
    EXPECT_TRUE(asn_oid_from_text("1.2.840.113549", nullptr, &ulen));
    EXPECT_EQ(ulen, 6u);
    // A null length pointer with a null output also succeeds.
    EXPECT_TRUE(asn_oid_from_text("1.2", nullptr, static_cast<int*>(nullptr)));
    EXPECT_FALSE(asn_oid_from_text(nullptr, small, &len));

    // A result above 100 octets, and a number text above 99 digits, are refused.
    std::string longOid = "1.2";
    // 300 = 2*128+44 takes two octets, so this is 1 + 60*2 = 121 octets, above 100.
    for (int i = 0; i < 60; ++i)
        longOid += ".300";
    EXPECT_FALSE(asn_oid_from_text(longOid.c_str(), nullptr, &ulen));
    // A single arc of 100 zeros is over the 99-digit limit.
    const std::string manyDigits = "1.2." + std::string(100, '0');
    EXPECT_FALSE(asn_oid_from_text(manyDigits.c_str(), nullptr, &ulen));
}

TEST(AsnNodeOid, ContentRefusedAsText)
{
    const struct
    {
        const char* der;
        const char* why;
    } cases[] = {
        {"2A", "shorter than two octets"},
        {"2A 86", "last arc truncated"},
        {"2A 81 81 81 81 81 81 81 81 81 81 01", "arc above 64 bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const QByteArray in = hex(c.der);
        char text[100];
        int len = sizeof text;
        EXPECT_FALSE(asn_oid_to_text(bytes(in), static_cast<uint32_t>(in.size()), text, &len));
    }
    // Text longer than 99 characters.
    const QByteArray many = hex("2A") + QByteArray(60, '\x01');
    char text[200];
    int len = sizeof text;
    EXPECT_FALSE(asn_oid_to_text(bytes(many), static_cast<uint32_t>(many.size()), text, &len));
}

} // namespace
