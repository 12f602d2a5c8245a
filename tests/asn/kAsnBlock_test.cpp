// Tests of the DER block layer: content rules, text forms, times, child handling and traces.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include "kAsn.h"
#include "kAsnHooks.h"
#include "kAsnTestKit.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"

namespace {

// A document holding one primitive element.
struct Leaf
{
    // The block comes from doc.addSample, and every test here uses it only while the Leaf that
    // holds doc is alive.
    kAsn doc;
    kAsnBlock* block = nullptr;
    // Builds an empty SEQUENCE root and adds one primitive child with the given tag. If the add
    // fails, block stays null and the first use in the test fails.
    explicit Leaf(uint8_t tag)
    {
        EXPECT_TRUE(doc.create(ASN_TAG_TYPE_SEQUENCE));
        block = doc.addSample(tag);
        EXPECT_NE(block, nullptr);
    }
    // Returns the stored content as hex through getData, or the literal "null" when getData gives
    // no pointer. An empty content ("") and a missing one therefore compare differently.
    std::string content() const
    {
        int len = 0;
        const uint8_t* p = block->getData(&len);
        return p ? toHex(p, static_cast<uint32_t>(len)) : std::string("null");
    }
};

// setData prepares its input by tag. An INTEGER whose first octet has the top bit set gets a
// leading 00 (80 01 becomes 00 80 01, while 7F 01 stays). Dotted OID text becomes encoded arcs,
// and BIT STRING content gets a 00 octet in front. setDataEx leaves the INTEGER 80 01 as given but
// still converts OID text and still adds the BIT STRING 00. Text that is not a dotted OID, such as
// 1.2.x, is stored as its own ASCII bytes.
TEST(kAsnBlockSetData, IntegerOidAndBitStringPreparation)
{
    enum Method { Data, DataEx };
    // Worked OID case, 2.999.1: the first two arcs merge to 2*40+999 = 1079 = 0x437. Written base
    // 128 with the continuation bit on the first octet, that is 88 37, followed by arc 1 as 01.
    const struct
    {
        Method method;
        uint8_t tag;
        QByteArray input;
        // Expected content in upper-case hex, compared with Leaf::content.
        const char* stored;
    } cases[] = {
        {Data, ASN_TAG_TYPE_INTEGER, hex("80 01"), "008001"},
        {Data, ASN_TAG_TYPE_INTEGER, hex("FF"), "00FF"},
        {Data, ASN_TAG_TYPE_INTEGER, hex("7F 01"), "7F01"},
        {Data, ASN_TAG_TYPE_INTEGER, QByteArray(), ""},
        {DataEx, ASN_TAG_TYPE_INTEGER, hex("80 01"), "8001"},
        {Data, ASN_TAG_TYPE_OID, "1.2.156.10197.1.301", "2A811CCF5501822D"},
        {Data, ASN_TAG_TYPE_OID, "2.5.29.32.0", "551D2000"},
        {Data, ASN_TAG_TYPE_OID, "2.999.1", "883701"},
        {DataEx, ASN_TAG_TYPE_OID, "2.5.29.32.0", "551D2000"},
        {Data, ASN_TAG_TYPE_OID, "1.2.x", "312E322E78"},
        {Data, ASN_TAG_TYPE_BIT_STRING, hex("AB CD"), "00ABCD"},
        {DataEx, ASN_TAG_TYPE_BIT_STRING, hex("AB"), "00AB"},
        {Data, ASN_TAG_TYPE_OCTET_STRING, hex("80"), "80"},
    };
    for (const auto& c : cases) {
        // Labels each failure with the input and the setter, since several rows share a tag.
        SCOPED_TRACE(toHex(c.input) + (c.method == Data ? " setData" : " setDataEx"));
        Leaf leaf(c.tag);
        // The empty INTEGER row expects "", not "null", so getData must return a non-null pointer
        // with length 0 there.
        ASSERT_TRUE(c.method == Data ? leaf.block->setData(c.input) : leaf.block->setDataEx(c.input));
        EXPECT_EQ(leaf.content(), c.stored);
    }
}

// The OCTET STRING that follows [3] is expected to parse as constructed, with a nested child.
// setData must make it primitive, drop its child list and link head, and the rebuilt document must
// carry only the new bytes.
TEST(kAsnBlockSetData, OctetStringBecomesPlainAndTraces)
{
    // The host collects trace lines; the last three assertions read them from host.log.
    kTestHost host;
    host.install();
    kAsn doc;
    // An encapsulating OCTET STRING (after [3]) given content is written from that content.
    ASSERT_TRUE(doc.open(hex("30 08 A3 00 04 04 30 02 05 00")));
    kAsnBlock* octets = doc.getChild(1, ASN_TAG_TYPE_OCTET_STRING);
    ASSERT_TRUE(octets);
    ASSERT_EQ(octets->node->primitive, 0);
    // The nested child is fetched before setData to prove that a child existed and was then
    // removed.
    kAsnBlock* nested = octets->getChild(0);
    ASSERT_TRUE(nested);
    ASSERT_TRUE(octets->setData(QByteArray("hi")));
    EXPECT_EQ(octets->node->primitive, 1);
    EXPECT_EQ(octets->childCount(), 0);
    EXPECT_EQ(octets->node->head, nullptr);
    EXPECT_EQ(octets->toByteArray(), QByteArray("hi"));
    // update has to run before build so the root length reflects the shorter content; BuildForms
    // shows that build refuses a stale root.
    doc.update();
    // The root length drops from 08 to 06: A3 00 is two octets and 04 02 68 69 is four.
    EXPECT_EQ(toHex(doc.build()), "3006A30004026869");
    // setData writes at least four trace lines, with exactly one start and one end for its OCTET
    // STRING branch.
    EXPECT_TRUE(host.log.filter(QStringLiteral(":kAsnBlock::setData:")).size() >= 4);
    EXPECT_EQ(host.log.filter(QStringLiteral("] set data ASN_TAG_TYPE_OCTET_STRING start")).size(), 1);
    EXPECT_EQ(host.log.filter(QStringLiteral("] set data ASN_TAG_TYPE_OCTET_STRING end")).size(), 1);
}

// setDataRef keeps the caller's pointer: getData returns mine itself, and the node is flagged as
// borrowed. Because build later reads those bytes, mine has to stay alive until then. A negative
// length is refused.
TEST(kAsnBlockSetData, ReferenceIsNeitherCopiedNorFreed)
{
    Leaf leaf(ASN_TAG_TYPE_INTEGER);
    uint8_t mine[2] = {0x80, 0x01};
    ASSERT_TRUE(leaf.block->setDataRef(mine, 2));
    int len = 0;
    EXPECT_EQ(leaf.block->getData(&len), mine);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(leaf.block->node->borrowed, 1u);
    EXPECT_FALSE(leaf.block->setDataRef(mine, -1));
    leaf.doc.update();
    // The INTEGER is written as 02 02 80 01, with no leading 00, unlike what setData would store.
    EXPECT_EQ(toHex(leaf.doc.build()), "300402028001");
}

// A block with no node refuses every setter, update and pointer build, and its readers give null,
// empty or 0.
TEST(kAsnBlockSetData, RefusedWithoutNode)
{
    kAsnBlock empty;
    EXPECT_FALSE(empty.setData(QByteArray("x")));
    EXPECT_FALSE(empty.setDataEx(QByteArray("x")));
    EXPECT_FALSE(empty.setDataRef(nullptr, 0));
    EXPECT_EQ(empty.getData(nullptr), nullptr);
    EXPECT_TRUE(empty.toByteArray().isEmpty());
    EXPECT_EQ(empty.toInt(), 0);
    EXPECT_FALSE(empty.update());
    EXPECT_TRUE(empty.build().isEmpty());
    // Starts at -1 so that any write by the refused build would show.
    int len = -1;
    EXPECT_FALSE(empty.build(nullptr, &len));
}

// toInt reads content big-endian into an int. 80 gives 128, so there is no sign extension, and FF
// FF FF FF wraps to -1. The rows give values only for one, two or four octets; three or five
// octets, empty content or a non-INTEGER tag give 0.
TEST(kAsnBlockRead, ToIntReadsBigEndian)
{
    const struct
    {
        uint8_t tag;
        const char* content;
        int value;
    } cases[] = {
        {ASN_TAG_TYPE_INTEGER, "05", 5},
        {ASN_TAG_TYPE_INTEGER, "80", 128},
        {ASN_TAG_TYPE_INTEGER, "FF", 255},
        {ASN_TAG_TYPE_INTEGER, "01 00", 256},
        {ASN_TAG_TYPE_INTEGER, "FF FF", 65535},
        {ASN_TAG_TYPE_INTEGER, "00 01 00 00", 65536},
        {ASN_TAG_TYPE_INTEGER, "12 34 56 78", 0x12345678},
        {ASN_TAG_TYPE_INTEGER, "FF FF FF FF", -1},
        {ASN_TAG_TYPE_INTEGER, "01 00 00", 0},
        {ASN_TAG_TYPE_INTEGER, "01 00 00 00 00", 0},
        {ASN_TAG_TYPE_INTEGER, "", 0},
        {ASN_TAG_TYPE_OCTET_STRING, "05", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Leaf leaf(c.tag);
        // setDataEx stores the rows as written, so the single octet 80 is not widened to 00 80.
        ASSERT_TRUE(leaf.block->setDataEx(hex(c.content)));
        EXPECT_EQ(leaf.block->toInt(), c.value);
    }
}

// toByteArray returns the content, except that a BIT STRING drops its leading 00 (00 AB CD gives
// AB CD). toString gives dotted text for an OID, or "" for the lone 2A. toDisplayString spaces
// PrintableString, 0x86 and printable 0x82 content character by character ("ABC" gives "A B C").
// UTF8 and IA5 text is shown whole. 0x82 content with non-printing bytes, INTEGER and
// GeneralizedTime are shown as hex pairs.
TEST(kAsnBlockRead, ByteArrayStringAndDisplayForms)
{
    const struct
    {
        uint8_t tag;
        const char* content;
        const char* bytes;
        std::string text;
        std::string display;
    } cases[] = {
        {ASN_TAG_TYPE_OID, "2A 81 1C CF 55 01 82 2D", "2A811CCF5501822D", "1.2.156.10197.1.301",
         "1.2.156.10197.1.301"},
        {ASN_TAG_TYPE_OID, "2A", "2A", "", ""},
        {ASN_TAG_TYPE_BIT_STRING, "00 AB CD", "ABCD", "\xAB\xCD", "AB CD"},
        {ASN_TAG_TYPE_UTF8_STRING, "E5 90 8D", "E5908D", "\xE5\x90\x8D", "\xE5\x90\x8D"},
        {ASN_TAG_TYPE_PRINTABLE_STRING, "41 42 43", "414243", "ABC", "A B C"},
        {ASN_TAG_TYPE_IA5_STRING, "61", "61", "a", "a"},
        {0x86, "68 74", "6874", "ht", "h t"},
        {0x82, "0A 00 01", "0A0001", std::string("\x0A\x00\x01", 3), "0A 00 01"},
        {0x82, "61 2E 63 6E", "612E636E", "a.cn", "a . c n"},
        {ASN_TAG_TYPE_UTC_TIME, "34 39 5A", "34395A", "49Z", "49Z "},
        {ASN_TAG_TYPE_GENERALIZED_TIME, "32 30", "3230", "20", "32 30"},
        {ASN_TAG_TYPE_INTEGER, "01 FF", "01FF", "\x01\xFF", "01 FF"},
        {ASN_TAG_TYPE_OCTET_STRING, "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Leaf leaf(c.tag);
        const QByteArray content = hex(c.content);
        // asn_set_data stores the bytes exactly as given, skipping the preparation done by setData
        // and setDataEx. This is why the BIT STRING row keeps its 00 octet.
        ASSERT_EQ(asn_set_data(leaf.block->node, reinterpret_cast<const uint8_t*>(content.constData()),
                               static_cast<uint32_t>(content.size())),
                  1);
        EXPECT_EQ(toHex(leaf.block->toByteArray()), c.bytes);
        EXPECT_EQ(leaf.block->toString(), c.text);
        EXPECT_EQ(leaf.block->toDisplayString(), c.display);
    }
    // Constructed blocks have no content of their own.
    kAsn doc;
    // The root is a SEQUENCE holding one INTEGER; as a constructed block it has no data, no byte
    // content and toInt 0.
    ASSERT_TRUE(doc.open(hex("30 03 02 01 05")));
    EXPECT_TRUE(doc.toByteArray().isEmpty());
    EXPECT_EQ(doc.getData(nullptr), nullptr);
    EXPECT_EQ(doc.toInt(), 0);
}

// Character strings come out as UTF-8 whatever bytes the issuer wrote: UTF-8 as it stands, at the
// exact edges of RFC 3629, anything else read as GB18030 (GBK names); other tags stay bytes.
TEST(kAsnBlockRead, CharacterStringsAreAlwaysUtf8)
{
    const std::string seal = QStringLiteral("\u6d4b\u8bd5\u5370\u7ae0").toUtf8().toStdString(); // GBK B2E2 CAD4 D3A1 D5C2
    const struct
    {
        uint8_t tag;
        const char* content;
        std::string text;
        const char* why;
    } cases[] = {
        {ASN_TAG_TYPE_UTF8_STRING, "B2 E2 CA D4 D3 A1 D5 C2", seal, "GBK name in a UTF8String"},
        {ASN_TAG_TYPE_IA5_STRING, "B2 E2 CA D4 D3 A1 D5 C2", seal, "GBK in an IA5String"},
        {ASN_TAG_TYPE_PRINTABLE_STRING, "41 B2 E2", "A" + seal.substr(0, 3), "GBK in a PrintableString"},
        {0x14, "B2 E2", seal.substr(0, 3), "GBK in a T61String"},
        {ASN_TAG_TYPE_UTF8_STRING, "E6 B5 8B E8 AF 95", seal.substr(0, 6), "UTF-8 stays"},
        {ASN_TAG_TYPE_UTF8_STRING, "7F", "\x7F", "last one-byte form"},
        {ASN_TAG_TYPE_UTF8_STRING, "C2 80", "\xC2\x80", "first two-byte form"},
        {ASN_TAG_TYPE_UTF8_STRING, "E0 A0 80", "\xE0\xA0\x80", "first three-byte form"},
        {ASN_TAG_TYPE_UTF8_STRING, "ED 9F BF", "\xED\x9F\xBF", "last code point below the surrogates"},
        {ASN_TAG_TYPE_UTF8_STRING, "F0 90 80 80", "\xF0\x90\x80\x80", "first four-byte form"},
        {ASN_TAG_TYPE_UTF8_STRING, "F4 8F BF BF", "\xF4\x8F\xBF\xBF", "U+10FFFF"},
        {ASN_TAG_TYPE_UTF8_STRING, "C1 BF", "\xE9\x87\x8F", "overlong UTF-8 is not UTF-8: the GBK character U+91CF"},
        {ASN_TAG_TYPE_OCTET_STRING, "B2 E2", "\xB2\xE2", "an OCTET STRING stays bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Leaf leaf(c.tag);
        const QByteArray content = hex(c.content);
        // setDataEx stores the raw bytes, so any conversion happens only on reading.
        ASSERT_TRUE(leaf.block->setDataEx(content));
        EXPECT_EQ(leaf.block->toString(), c.text);
        EXPECT_EQ(leaf.block->toByteArray(), content) << "stored bytes are untouched";
    }
    // Just past each edge: the bytes are not UTF-8, so they are read as GB18030, never kept raw.
    for (const char* notUtf8 : {"C0 80", "ED A0 80", "F4 90 80 80", "F5 80 80 80", "E6 B5", "80"}) {
        SCOPED_TRACE(notUtf8);
        Leaf leaf(ASN_TAG_TYPE_UTF8_STRING);
        const QByteArray content = hex(notUtf8);
        ASSERT_TRUE(leaf.block->setDataEx(content));
        const QByteArray text = QByteArray::fromStdString(leaf.block->toString());
        // Comparing with QString::fromUtf8 and back catches invalid UTF-8, because any bad
        // sequence would come back as U+FFFD and change the bytes.
        EXPECT_NE(text, content);
        EXPECT_EQ(QString::fromUtf8(text).toUtf8(), text) << "the answer is valid UTF-8";
    }
}

// Without a peer, BMP reading gives empty results. Once kUtilityPlugin is added to the host, all
// three readers give UTF-8 with the surrogate pair joined into one character.
TEST(kAsnBlockRead, BmpStringGoesThroughTheUtilityPeer)
{
    Leaf leaf(ASN_TAG_TYPE_BMP_STRING);
    // "A", U+540D, U+79F0, then a surrogate pair for U+1F600: three UTF-8 octets for most units.
    ASSERT_TRUE(leaf.block->setDataEx(hex("00 41 54 0D 79 F0 D8 3D DE 00")));
    const QByteArray utf8 = QStringLiteral("A\u540D\u79F0\U0001F600").toUtf8();
    {
        // No peer: empty results, no crash.
        kTestHost host;
        host.install();
        EXPECT_TRUE(leaf.block->toByteArray().isEmpty());
        EXPECT_EQ(leaf.block->toString(), "");
    }
    kUtilityPlugin utility;
    kTestHost host;
    host.add(&utility);
    host.install();
    EXPECT_EQ(leaf.block->toByteArray(), utf8);
    EXPECT_EQ(leaf.block->toString(), utf8.toStdString());
    EXPECT_EQ(leaf.block->toDisplayString(), utf8.toStdString());
    // Content as stored is untouched by the conversion.
    EXPECT_EQ(leaf.content(), "0041540D79F0D83DDE00");
}

// builtinBmp reads big-endian 16-bit units and joins surrogate pairs. A high surrogate that is not
// followed by a low one becomes U+FFFD (EF BF BD), and an odd last octet is ignored. The Bytes and
// String forms give the same UTF-8 for every row.
TEST(kAsnBlockRead, BuiltInBmpConversionWithoutAPlugIn)
{
    const struct
    {
        const char* content;
        QByteArray utf8;
    } cases[] = {
        {"00 41 54 0D 79 F0 D8 3D DE 00", QStringLiteral("A\u540D\u79F0\U0001F600").toUtf8()},
        {"D8 3D 00 41", QByteArray("\xEF\xBF\xBD" "A")}, // lone high surrogate
        {"00 41 00", QByteArray("A")},                    // odd last byte dropped
        {"", QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // Comparing as hex makes a failure print readable octets.
        EXPECT_EQ(kAsnHooks::builtinBmp(hex(c.content), kAsnHooks::BmpForm::Bytes).toHex(), c.utf8.toHex());
        EXPECT_EQ(kAsnHooks::builtinBmp(hex(c.content), kAsnHooks::BmpForm::String).toHex(), c.utf8.toHex());
    }
}

// The rows show UTCTime years 59 and below read as 20xx (59 gives 2059) and 60 and above read as
// 19xx. A +0800 suffix does not shift the time, and a fraction of a second is dropped. BIT STRING
// content is parsed by its length, 12 or 14 digits. A PrintableString parses as 14 digits without
// Z but not as 12 digits with Z. A bad month, a short text, non-digit seconds or an INTEGER give
// no time.
TEST(kAsnBlockRead, TimeValues)
{
    const struct
    {
        uint8_t tag;
        const char* text;
        const char* utc; // null: no time
    } cases[] = {
        {ASN_TAG_TYPE_UTC_TIME, "491231235959Z", "2049-12-31 23:59:59"},
        {ASN_TAG_TYPE_UTC_TIME, "600101000000Z", "1960-01-01 00:00:00"},
        {ASN_TAG_TYPE_UTC_TIME, "590630120000Z", "2059-06-30 12:00:00"},
        {ASN_TAG_TYPE_UTC_TIME, "991231235959+0800", "1999-12-31 23:59:59"},
        {ASN_TAG_TYPE_GENERALIZED_TIME, "20240229120000Z", "2024-02-29 12:00:00"},
        {ASN_TAG_TYPE_GENERALIZED_TIME, "20240229120000.5Z", "2024-02-29 12:00:00"},
        {ASN_TAG_TYPE_BIT_STRING, "250101000000Z", "2025-01-01 00:00:00"},
        {ASN_TAG_TYPE_BIT_STRING, "20250101000000Z", "2025-01-01 00:00:00"},
        {ASN_TAG_TYPE_PRINTABLE_STRING, "20300102030405", "2030-01-02 03:04:05"},
        {ASN_TAG_TYPE_PRINTABLE_STRING, "300102030405Z", nullptr},
        {ASN_TAG_TYPE_UTC_TIME, "491331235959Z", nullptr},
        {ASN_TAG_TYPE_UTC_TIME, "4912312359Z", nullptr},
        {ASN_TAG_TYPE_UTC_TIME, "4912312359xxZ", nullptr},
        {ASN_TAG_TYPE_GENERALIZED_TIME, "2024", nullptr},
        {ASN_TAG_TYPE_INTEGER, "05", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Leaf leaf(c.tag);
        ASSERT_TRUE(leaf.block->setDataEx(QByteArray(c.text)));
        // Uses the block's conversion to QDateTime; an invalid value means no time was read.
        const QDateTime t = *leaf.block;
        if (!c.utc) {
            EXPECT_FALSE(t.isValid());
            continue;
        }
        ASSERT_TRUE(t.isValid());
        // The value comes back as local time, so it is compared through toUTC to give the same
        // result in any time zone.
        EXPECT_EQ(t.timeSpec(), Qt::LocalTime);
        EXPECT_EQ(t.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString(), c.utc);
    }
}

// Each test starts from SEQUENCE { INTEGER 1, SEQUENCE { PrintableString "A" }, NULL }.
class kAsnBlockChildren : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.install();
        ASSERT_TRUE(doc.open(hex("30 0A 02 01 01 30 03 13 01 41 05 00")));
        ASSERT_EQ(doc.childCount(), 3);
        // Clearing the log after open leaves only the lines written by the test body.
        host.log.clear();
    }
    kTestHost host;
    kAsn doc;
};

// The debug messages of the kseal.asn category are captured. The three refusals by index,
// including the one on a block without a node, each print one range line, and the tag mismatch
// prints one checkTag line. The host trace also gets a listChild count line for each index
// refusal.
TEST_F(kAsnBlockChildren, GetChildRefusals)
{
    QLoggingCategory::setFilterRules(QStringLiteral("kseal.asn.debug=true"));
    // Static, because the captureless lambda given to qInstallMessageHandler cannot reach a local.
    static QStringList printed;
    printed.clear();
    // The old handler is kept and restored before the checks, so later tests get normal output
    // again.
    const QtMessageHandler old = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
            if (QByteArray(ctx.category) == "kseal.asn")
                printed << msg;
        });

    EXPECT_EQ(doc.getChild(5), nullptr);
    EXPECT_EQ(doc.getChild(-1), nullptr);
    EXPECT_EQ(doc.getChild(0, ASN_TAG_TYPE_SEQUENCE), nullptr);
    EXPECT_EQ(doc.getChild(1, ASN_TAG_TYPE_SEQUENCE), doc.listChild.at(1));
    EXPECT_EQ(doc.getChild(2), doc.listChild.at(2));
    kAsnBlock empty;
    EXPECT_EQ(empty.getChild(0), nullptr);

    qInstallMessageHandler(old);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(printed.filter(QStringLiteral("(!node || index < 0 || index >= listChild.count()) fail"))
                  .size(),
              3);
    EXPECT_EQ(printed.filter(QStringLiteral("!block->checkTag(checkType) fail")).size(), 1);
    EXPECT_EQ(host.log.filter(QStringLiteral(":kAsnBlock::getChild:")).filter("]listChild count = 3,")
                  .size(),
              2);
    EXPECT_EQ(host.log.filter(QStringLiteral("]listChild count = 0,")).size(), 1);
}

// childOf writes no trace lines. It returns null for a null parent, a parent without a node, a
// primitive parent, a bad index or a tag mismatch, and a tag of 0 skips the tag check. Because it
// accepts a null parent, calls can be nested without checks in between.
TEST_F(kAsnBlockChildren, ChildOfIsQuietAndChains)
{
    kAsnBlock empty;
    const struct
    {
        const char* name;
        const kAsnBlock* parent;
        int index;
        uint8_t tag;
        const kAsnBlock* expected;
    } cases[] = {
        {"first", &doc, 0, 0, doc.listChild.at(0)},
        {"last with its tag", &doc, 2, ASN_TAG_TYPE_NULL, doc.listChild.at(2)},
        {"other tag", &doc, 0, ASN_TAG_TYPE_SEQUENCE, nullptr},
        {"one past the end", &doc, 3, 0, nullptr},
        {"negative", &doc, -1, 0, nullptr},
        {"null parent", nullptr, 0, 0, nullptr},
        {"parent without node", &empty, 0, 0, nullptr},
        {"grandchild", doc.listChild.at(1), 0, ASN_TAG_TYPE_PRINTABLE_STRING,
         doc.listChild.at(1)->listChild.at(0)},
        {"below a primitive", doc.listChild.at(0), 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kAsnBlock::childOf(c.parent, c.index, c.tag), c.expected);
    }
    // The inner call returns null for index 7, and the outer call passes that null through.
    EXPECT_EQ(kAsnBlock::childOf(kAsnBlock::childOf(&doc, 7), 0), nullptr);
    EXPECT_TRUE(host.log.isEmpty());
}

// addSample adds only primitive tags, and addStruct adds only constructed tags. Both need a
// constructed parent, and each refusal leaves the child count at 3.
TEST_F(kAsnBlockChildren, AddSampleAndAddStructRefusals)
{
    kAsnBlock* integer = doc.getChild(0);
    EXPECT_EQ(integer->addSample(ASN_TAG_TYPE_NULL), nullptr);
    EXPECT_EQ(host.log.filter(QStringLiteral(":kAsnBlock::addSample:")).filter(
                  "] !ASN_TAG_IS_STRUCT_TYPE(type())").size(),
              1);
    EXPECT_EQ(doc.addSample(ASN_TAG_TYPE_SET), nullptr);
    EXPECT_EQ(integer->addStruct(ASN_TAG_TYPE_SET), nullptr);
    EXPECT_EQ(doc.addStruct(ASN_TAG_TYPE_NULL), nullptr);
    EXPECT_EQ(doc.childCount(), 3);

    kAsnBlock* set = doc.addStruct(ASN_TAG_TYPE_SET);
    ASSERT_TRUE(set);
    kAsnBlock* n = set->addSample(ASN_TAG_TYPE_NULL);
    ASSERT_TRUE(n);
    EXPECT_EQ(doc.getChild(3, ASN_TAG_TYPE_SET), set);
    doc.update();
    // The root length grows from 0A to 0E by the four octets 31 02 05 00 of the new SET.
    EXPECT_EQ(toHex(doc.build()), "300E0201013003130141050031020500");
}

TEST_F(kAsnBlockChildren, AddEncodedAndRemove)
{
    // Refuses empty input, the unsupported tag 0B, and a primitive parent.
    EXPECT_FALSE(doc.addEncoded(QByteArray()));
    EXPECT_FALSE(doc.addEncoded(hex("0B 00")));
    EXPECT_FALSE(doc.getChild(0)->addEncoded(hex("05 00")));
    EXPECT_EQ(doc.childCount(), 3);

    // Each parse starts with the encapsulation switch off, whatever the document saw before.
    ASSERT_TRUE(doc.addEncoded(hex("30 06 A3 00 04 02 05 00")));
    ASSERT_TRUE(doc.addEncoded(hex("04 02 05 00 FF")));
    EXPECT_EQ(doc.getChild(3)->getChild(1)->childCount(), 1);
    EXPECT_EQ(doc.getChild(4)->childCount(), 0);
    EXPECT_EQ(doc.getChild(4)->toByteArray(), hex("05 00"));

    EXPECT_FALSE(doc.remove(5));
    EXPECT_FALSE(doc.remove(-1));
    // Indexes shift after a removal: from five children, removing 1 moves the plain OCTET STRING
    // from 4 to 3, and remove(3) then takes it.
    EXPECT_TRUE(doc.remove(1));
    EXPECT_TRUE(doc.remove(3));
    EXPECT_EQ(doc.childCount(), 3);
    doc.update();
    EXPECT_EQ(toHex(doc.build()), "300D0201010500" "3006A30004020500");
}

// With a null buffer and a length pointer, build reports the size, 12. With both null it still
// succeeds. Given a buffer of that size, it writes the same bytes as build().
TEST_F(kAsnBlockChildren, BuildForms)
{
    int len = 0;
    EXPECT_TRUE(doc.build(nullptr, &len));
    EXPECT_EQ(len, 12);
    EXPECT_TRUE(doc.build(nullptr, nullptr));
    QByteArray out(len, '\0');
    int written = 0;
    ASSERT_TRUE(doc.build(reinterpret_cast<uint8_t*>(out.data()), &written));
    EXPECT_EQ(written, 12);
    EXPECT_EQ(out, doc.build());
    EXPECT_EQ(toHex(doc.getChild(1)->build()), "3003130141");
    EXPECT_GE(host.log.filter(QStringLiteral(":kAsnBlock::build:")).size(), 8);

    // A child changed without updating the root: build refuses instead of writing a lie.
    ASSERT_TRUE(doc.getChild(1)->getChild(0)->setData(QByteArray("ABC")));
    doc.getChild(1)->update();
    EXPECT_TRUE(doc.build().isEmpty());
    doc.update();
    // The root grows from 0A to 0C because the PrintableString gains the two octets of "BC".
    EXPECT_EQ(toHex(doc.build()), "300C020101300513034142430500");
}

// Leaf texts come out in document order. The depth variable is given back unchanged. Leaves under
// the root are counted at depth+1 and the grandchild at depth+2, while a leaf asked directly
// reports the depth it was given.
TEST_F(kAsnBlockChildren, LeafCollectors)
{
    std::vector<std::string> texts;
    doc.collectLeafTexts(texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"01", "A", ""}));

    std::vector<std::pair<std::string, int>> withDepth;
    int depth = 10;
    doc.collectLeafTextsWithDepth(withDepth, depth);
    EXPECT_EQ(depth, 10);
    const std::vector<std::pair<std::string, int>> expected{{"01", 11}, {"A", 12}, {"", 11}};
    EXPECT_EQ(withDepth, expected);

    withDepth.clear();
    doc.getChild(0)->collectLeafTextsWithDepth(withDepth, depth);
    EXPECT_EQ(withDepth, (std::vector<std::pair<std::string, int>>{{"01", 10}}));
}

} // namespace
