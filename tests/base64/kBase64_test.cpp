// Base64Encode / Base64Decode: known texts, failures with their diagnostic lines, and agreement
// with Qt's own Base64 over many lengths.
#include "kBase64.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// The test releases the buffers returned by Base64Encode and Base64Decode with std::free, through
// these unique_ptr aliases.
struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};
using CText = std::unique_ptr<char, FreeDeleter>;
using CBytes = std::unique_ptr<unsigned char, FreeDeleter>;

// Collects the lines written to the kseal.json category while a test runs.
class Base64Test : public ::testing::Test
{
protected:
    // A function-local static, so the static message handler can reach it. It is shared by every
    // test in the fixture and cleared in SetUp.
    static QStringList& lines()
    {
        static QStringList s_lines;
        return s_lines;
    }
    // Keeps only messages of the kseal.json category. Every other message is dropped, not passed
    // on to the previous handler.
    static void handler(QtMsgType, const QMessageLogContext& context, const QString& msg)
    {
        if (QString::fromLatin1(context.category) == QLatin1String("kseal.json"))
            lines().append(msg);
    }
    void SetUp() override
    {
        lines().clear();
        // Turns on debug output for the category, so debug-level diagnostics reach the handler at
        // all.
        QLoggingCategory::setFilterRules(QStringLiteral("kseal.json.debug=true"));
        // Keeps the handler that was installed before, so TearDown can put it back.
        m_previous = qInstallMessageHandler(&Base64Test::handler);
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override
    {
        // Stdout was captured in SetUp; any text there means a diagnostic went around the logging
        // category.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "diagnostics must not reach stdout";
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QtMessageHandler m_previous = nullptr;
};

// Returns "<null>" for a null result, so a refused encode is told apart from an empty text.
std::string encode(const std::string& strData)
{
    CText pszText(Base64Encode(reinterpret_cast<const unsigned char*>(strData.data()), strData.size()));
    return pszText ? std::string(pszText.get()) : std::string("<null>");
}

TEST_F(Base64Test, EncodesKnownTexts)
{
    // One to four input bytes give two, one, none and two pads; "+/8=" uses both non-letter
    // digits.
    const struct { std::string strData, strText; } cases[] = {
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"abcd", "YWJjZA=="},
        {std::string("\x00\x00\x00", 3), "AAAA"},
        {"\xff\xfe\xfd", "//79"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strText);
        EXPECT_EQ(encode(c.strData), c.strText);
    }
    // Successful encodes must log nothing.
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(Base64Test, DecodesKnownTexts)
{
    const struct { const char* pszText; std::string strData; } cases[] = {
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"", ""},
        {"//79", "\xff\xfe\xfd"},
        // A pad inside the text decodes as zero bits; only the last group's pads shorten it.
        {"YQ==YWJj", std::string("a\0\0abc", 6)},
        {"YW=j", "a"},
        {"====", std::string("\0", 1)},
        // Stray bits beside a pad are ignored.
        {"YR==", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        // Starts at 99 to show that a successful decode overwrites the length.
        std::size_t nLen = 99;
        CBytes pbtData(Base64Decode(c.pszText, &nLen));
        ASSERT_NE(pbtData, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(pbtData.get()), nLen), c.strData);
        // Reads one byte past the data, so the decoder must write a terminating zero there, even
        // for "" where nLen is 0.
        EXPECT_EQ(pbtData.get()[nLen], 0) << "decoded data is NUL-terminated";
        // A null length pointer is accepted and still decodes.
        CBytes pbtNoLength(Base64Decode(c.pszText, nullptr));
        EXPECT_NE(pbtNoLength, nullptr);
    }
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(Base64Test, DecodeFailuresReturnNullAndSayWhy)
{
    // Each failure must log exactly one line, given here in full.
    const struct { const char* pszText; const char* pszLine; } cases[] = {
        {nullptr, "[Base64Decode] pszBase64Code == NULL."},
        {"YWJjZ", "[Base64Decode] nBase64Len = [5]"},
        {"Y", "[Base64Decode] nBase64Len = [1]"},
        {"YW J", "[Base64Decode] btValue[0] == 0xFF."},
        {"YWJ\n", "[Base64Decode] btValue[0] == 0xFF."},
        {"YWJj\r\nYW", "[Base64Decode] btValue[0] == 0xFF."},
        {"YW\xc3\xa9", "[Base64Decode] btValue[0] == 0xFF."},
        {"YWJj-_==", "[Base64Decode] btValue[0] == 0xFF."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLine);
        // Cleared on each pass, so the comparison below sees only this input's line.
        lines().clear();
        // 42 is a sentinel: a failed decode must leave the caller's length as it was.
        std::size_t nLen = 42;
        EXPECT_EQ(Base64Decode(c.pszText, &nLen), nullptr);
        EXPECT_EQ(nLen, 42u) << "length untouched on failure";
        EXPECT_EQ(lines(), QStringList{QString::fromLatin1(c.pszLine)});
    }
}

TEST_F(Base64Test, EncodeFailuresReturnNull)
{
    const unsigned char btData[1] = {0};
    EXPECT_EQ(Base64Encode(nullptr, 3), nullptr);
    EXPECT_EQ(lines(), QStringList{QStringLiteral("argument error...... pbtdata is null.")});

    lines().clear();
    // A zero length returns null without logging, unlike a null pointer.
    EXPECT_EQ(Base64Encode(btData, 0), nullptr);
    EXPECT_TRUE(lines().isEmpty()) << "an empty input is refused silently";

    // The output size would wrap around: refused before anything is read or allocated.
    EXPECT_EQ(Base64Encode(btData, SIZE_MAX), nullptr);
    // The overflow refusal logs the out-of-memory line.
    EXPECT_EQ(lines(), QStringList{QStringLiteral("memory not enough...........")});
}

TEST_F(Base64Test, AgreesWithQtOnEveryLengthUpTo300)
{
    std::string strData;
    // At pass n, strData holds exactly n bytes, because the byte for the next pass is appended
    // only at the end of the loop.
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        const QByteArray baData = QByteArray::fromStdString(strData);
        const QByteArray baQtText = baData.toBase64();
        // Length 0 is skipped for encoding, since Base64Encode refuses empty input; decoding Qt's
        // empty text is still checked.
        if (n > 0) {
            EXPECT_EQ(encode(strData), baQtText.toStdString());
        }
        std::size_t nLen = 0;
        CBytes pbtData(Base64Decode(baQtText.constData(), &nLen));
        ASSERT_NE(pbtData, nullptr);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(pbtData.get()), static_cast<int>(nLen)), baData);
        // Byte values vary from pass to pass; for example, n = 0 gives 13 and n = 1 gives (167 +
        // 13) & 0xFF = 180.
        strData.push_back(static_cast<char>((n * 167 + 13) & 0xFF));
    }
}


// Outside Base64 text, one rule for every reader: the bytes 0..N-1 wrapped as the usual tools
// write them, and the texts that must be refused.
std::string wrapped(const QByteArray& data, int width, const char* lineEnd)
{
    const std::string text = data.toBase64().toStdString();
    std::string out;
    // Cuts the text into lines of width characters and puts lineEnd after each, including the
    // last. Width 1 with " " puts a blank after every digit.
    for (std::size_t i = 0; i < text.size(); i += static_cast<std::size_t>(width))
        out += text.substr(i, static_cast<std::size_t>(width)) + lineEnd;
    return out;
}

// Byte i is i * 7 + 1 taken modulo 256; for example, i = 37 gives 260, which is stored as 4.
QByteArray counting(int n)
{
    QByteArray data;
    for (int i = 0; i < n; ++i)
        data += static_cast<char>(i * 7 + 1);
    return data;
}

TEST(Base64DecodeStrictTest, ReadsWrappedAndBlankedText)
{
    const QByteArray data = counting(200);
    const struct { std::string text; QByteArray bytes; const char* why; } cases[] = {
        {wrapped(data, 76, "\n"), data, "base64(1), 76 columns"},
        {wrapped(data, 64, "\n"), data, "PEM body, 64 columns"},
        {wrapped(data, 64, "\r\n"), data, "CRLF"},
        {" \t" + wrapped(data, 1, " ") + "\r\n", data, "a blank after every digit"},
        {"YQ=\n=", "a", "line break between the pads"},
        {"", QByteArray(), "empty"},
        {" \r\n\t ", QByteArray(), "blanks only"},
        {"YWJj", "abc", "one quantum, no pad"},
        {"YWI=", "ab", "one pad"},
        {"YQ==", "a", "two pads"},
        {"+/8=", "\xfb\xff", "both non-letter digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Preset so that each success, including an empty result, is seen to replace the old
        // contents.
        QByteArray out("untouched");
        ASSERT_TRUE(Base64DecodeStrict(c.text, out));
        EXPECT_EQ(out, c.bytes);
    }
}

TEST(Base64DecodeStrictTest, RefusesEverythingElse)
{
    const struct { std::string text; const char* why; } cases[] = {
        {"YWJj!ZA==", "junk between digits"},
        {"YWJj\vZA==", "vertical tab"},
        {std::string("YW\0j", 4), "NUL"},
        {"YWJj\xC3\xA4", "byte above 0x7F"},
        {"YQ==YWJj", "'=' inside: digits after padding"},
        {"YQ=a", "'=' inside the last quantum"},
        {"Y===", "three pads"},
        {"====", "pads only"},
        {"=YWJ", "pad first"},
        {"YWI", "missing pad (two bytes)"},
        {"YQ", "missing pad (one byte)"},
        {"YQ=", "one pad short"},
        {"YWJjZ", "a lone digit"},
        {"-_8=", "URL-safe alphabet"},
        {"YR==", "non-zero bits under two pads"},
        {"YWJ=", "non-zero bits under one pad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        QByteArray out("untouched");
        EXPECT_FALSE(Base64DecodeStrict(c.text, out));
        // A refused text must leave out exactly as it was.
        EXPECT_EQ(out, QByteArray("untouched"));
    }
}

// The room a caller gives is the exact bound: a full text fills it to the last byte.
TEST(Base64DecodeStrictTest, FillsExactlyTheRoomItAsksFor)
{
    // Lengths around multiples of 3 (no pads, one pad, two pads); 57 bytes make exactly one
    // 76-column line.
    for (int n : {3, 4, 5, 57, 58, 59, 60}) {
        SCOPED_TRACE(n);
        const QByteArray data = counting(n);
        const std::string text = data.toBase64().toStdString();
        // The room is derived from the text length alone; a 4-byte input gives an 8-character text
        // and 6 bytes of room.
        std::vector<unsigned char> out(Base64DecodedMaxLength(text.size()));
        std::size_t written = 0;
        ASSERT_TRUE(Base64DecodeText(text.data(), text.size(), out.data(), &written));
        ASSERT_LE(written, out.size());
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<int>(written)), data);
        // The room is larger than the data by exactly the number of pads; for n = 4 that is 4 + (3
        // - 1) % 3 = 6.
        EXPECT_EQ(written + (3 - n % 3) % 3, out.size());
    }
    std::size_t written = 9;
    // A null text with a non-zero length is refused.
    EXPECT_FALSE(Base64DecodeText(nullptr, 4, nullptr, &written));
    // A zero length succeeds with null buffers and sets the written count to 0.
    EXPECT_TRUE(Base64DecodeText(nullptr, 0, nullptr, &written));
    EXPECT_EQ(written, 0u);
}

} // namespace
