// Limits of the signature family's byte readers: SM2 signature values, element paths, time texts.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>

#include "eSignatureDer_p.h"
#include "kTestDer.h"

namespace {

QByteArray h(const char* text) { return QByteArray::fromHex(QByteArray(text)); }

// n bytes of value v.
QByteArray fill(int n, char v) { return QByteArray(n, v); }

QByteArray tlv(unsigned char tag, const QByteArray& content) { return kTestDer::tlv(tag, content); }

QByteArray sig(const QByteArray& r, const QByteArray& s, const QByteArray& tail = QByteArray())
{
    return tlv(0x30, tlv(0x02, r) + tlv(0x02, s) + tail);
}

} // namespace

// Each expected raw value is 64 bytes, r then s, each left-padded with zeros to 32 bytes. For
// "short values are right-aligned", r = 01 becomes 31 zero bytes then 01, and s = 0203 becomes 30
// zero bytes then 0203. Leading zero octets do not count toward the limit, so 00 plus 32 bytes of
// 0x81 passes, but 33 nonzero bytes are refused.
TEST(eSignatureDer, Sm2SignatureAtItsLimits)
{
    const QByteArray r32 = fill(32, '\x11');
    const QByteArray s32 = fill(32, '\x22');
    // The 64-byte raw form expected when r and s are already exactly 32 bytes each.
    const QByteArray both = r32 + s32;
    const struct
    {
        const char* name;
        QByteArray der;
        QByteArray raw; // empty: refused
    } cases[] = {
        {"32-byte magnitudes", sig(r32, s32), both},
        {"00 pad before a high bit", sig(QByteArray(1, '\0') + fill(32, '\x81'), s32),
         fill(32, '\x81') + s32},
        {"extra leading zeros", sig(QByteArray(3, '\0') + r32, s32), both},
        {"short values are right-aligned", sig(h("01"), h("0203")),
         fill(31, '\0') + h("01") + fill(30, '\0') + h("0203")},
        {"zero value", sig(h("00"), s32), fill(32, '\0') + s32},
        {"33-byte r magnitude", sig(fill(33, '\x11'), s32), QByteArray()},
        {"33-byte s magnitude", sig(r32, fill(33, '\x22')), QByteArray()},
        {"empty r", sig(QByteArray(), s32), QByteArray()},
        {"empty s", sig(r32, QByteArray()), QByteArray()},
        {"trailing element inside the SEQUENCE", sig(r32, s32, h("0500")), QByteArray()},
        {"trailing byte inside the SEQUENCE", sig(r32, s32, h("00")), QByteArray()},
        {"trailing byte after the SEQUENCE", sig(r32, s32) + h("00"), QByteArray()},
        {"missing s", tlv(0x30, tlv(0x02, r32)), QByteArray()},
        {"SET instead of SEQUENCE", tlv(0x31, tlv(0x02, r32) + tlv(0x02, s32)), QByteArray()},
        {"OCTET STRING instead of INTEGER", tlv(0x30, tlv(0x04, r32) + tlv(0x02, s32)),
         QByteArray()},
        {"truncated", sig(r32, s32).left(60), QByteArray()},
        {"indefinite SEQUENCE", h("3080") + tlv(0x02, r32) + tlv(0x02, s32), QByteArray()},
        {"empty", QByteArray(), QByteArray()},
    };
    // Each case runs under its own name, so a failing row is identified in the test output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing hex strings makes a failure print both byte sequences readably, including the
        // empty result for a refused input.
        EXPECT_EQ(eSignatureDer::sm2SignatureToRaw(c.der).toHex(), c.raw.toHex());
    }
}

// elementAt follows a path of child indexes from the outer element. It returns the whole encoded
// child (tag, length and content), or empty bytes when a step runs past the children, goes
// negative, enters a primitive or leaves its parent's bounds.
TEST(eSignatureDer, ElementPathsStayInsideTheirParents)
{
    // SEQUENCE { SEQUENCE { INTEGER 1, NULL }, OCTET STRING 'ab' }
    const QByteArray inner = tlv(0x30, h("020101") + h("0500"));
    // doc is 13 bytes: 30 0b, then inner (30 05 02 01 01 05 00), then 04 02 ab cd.
    const QByteArray doc = tlv(0x30, inner + h("0402abcd"));
    const struct
    {
        const char* name;
        QByteArray der;
        // An empty path selects the outer element itself.
        std::initializer_list<int> path;
        QByteArray expected;
    } cases[] = {
        {"the whole element", doc, {}, doc},
        {"first child", doc, {0}, inner},
        {"second child", doc, {1}, h("0402abcd")},
        {"grandchild", doc, {0, 1}, h("0500")},
        {"past the last child", doc, {2}, QByteArray()},
        {"negative index", doc, {-1}, QByteArray()},
        {"into a primitive", doc, {1, 0}, QByteArray()},
        {"trailing bytes after the outer element are ignored", doc + h("00"), {1}, h("0402abcd")},
        {"child longer than its parent", h("3003") + h("0405aabbccddee"), {0}, QByteArray()},
        {"long-form lengths read", h("308105") + h("04820001ff"), {0}, h("04820001ff")},
        {"five length octets refused", h("3085000000000300"), {}, QByteArray()},
        {"multi-octet tag refused", h("1f0100"), {}, QByteArray()},
        {"0x80 read as length 0", h("30800500"), {}, h("3080")},
        {"one byte", h("30"), {}, QByteArray()},
    };
    // Same reporting pattern as above: name each case, compare hex.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eSignatureDer::elementAt(c.der, c.path).toHex(), c.expected.toHex());
    }
}

// Two-digit years 00 to 59 read as 20xx and 60 to 99 as 19xx, per the first two rows. Z is
// optional and a fractional part is dropped. An impossible date (2023-02-29), hour 24, and texts
// of 13 or 11 digits are refused.
TEST(eSignatureDer, SigningTimeTexts)
{
    // Expectations are built in UTC so they describe one instant whatever the machine's local
    // zone.
    const auto utc = [](int y, int mo, int d, int hh, int mi, int ss) {
        return QDateTime(QDate(y, mo, d), QTime(hh, mi, ss), Qt::UTC);
    };
    const struct
    {
        const char* text;
        QDateTime expected; // invalid: refused
    } cases[] = {
        {"590101000000Z", utc(2059, 1, 1, 0, 0, 0)},
        {"600101000000Z", utc(1960, 1, 1, 0, 0, 0)},
        {"991231235959", utc(1999, 12, 31, 23, 59, 59)},
        {"20240229120000Z", utc(2024, 2, 29, 12, 0, 0)},
        {"20240229120000.5Z", utc(2024, 2, 29, 12, 0, 0)},
        {"20230229120000Z", QDateTime()},
        {"2024022912000", QDateTime()},
        {"24022912000", QDateTime()},
        {"240229240000Z", QDateTime()},
        {"", QDateTime()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QDateTime got = eSignatureDer::timeFromText(c.text);
        // Validity is compared on its own, since only a valid result has a time worth comparing.
        EXPECT_EQ(got.isValid(), c.expected.isValid());
        if (c.expected.isValid()) {
            // The result is converted to UTC first so it matches the UTC expectations.
            EXPECT_EQ(got.toUTC(), c.expected);
        }
    }
}
