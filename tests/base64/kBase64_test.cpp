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
    static QStringList& lines()
    {
        static QStringList s_lines;
        return s_lines;
    }
    static void handler(QtMsgType, const QMessageLogContext& context, const QString& msg)
    {
        if (QString::fromLatin1(context.category) == QLatin1String("kseal.json"))
            lines().append(msg);
    }
    void SetUp() override
    {
        lines().clear();
        QLoggingCategory::setFilterRules(QStringLiteral("kseal.json.debug=true"));
        m_previous = qInstallMessageHandler(&Base64Test::handler);
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override
    {
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "diagnostics must not reach stdout";
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QtMessageHandler m_previous = nullptr;
};

std::string encode(const std::string& strData)
{
    CText pszText(Base64Encode(reinterpret_cast<const unsigned char*>(strData.data()), strData.size()));
    return pszText ? std::string(pszText.get()) : std::string("<null>");
}

TEST_F(Base64Test, EncodesKnownTexts)
{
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
        std::size_t nLen = 99;
        CBytes pbtData(Base64Decode(c.pszText, &nLen));
        ASSERT_NE(pbtData, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(pbtData.get()), nLen), c.strData);
        EXPECT_EQ(pbtData.get()[nLen], 0) << "decoded data is NUL-terminated";
        CBytes pbtNoLength(Base64Decode(c.pszText, nullptr));
        EXPECT_NE(pbtNoLength, nullptr);
    }
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(Base64Test, DecodeFailuresReturnNullAndSayWhy)
{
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
        lines().clear();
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
    EXPECT_EQ(Base64Encode(btData, 0), nullptr);
    EXPECT_TRUE(lines().isEmpty()) << "an empty input is refused silently";

    // The output size would wrap around: refused before anything is read or allocated.
    EXPECT_EQ(Base64Encode(btData, SIZE_MAX), nullptr);
    EXPECT_EQ(lines(), QStringList{QStringLiteral("memory not enough...........")});
}

TEST_F(Base64Test, AgreesWithQtOnEveryLengthUpTo300)
{
    std::string strData;
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        const QByteArray baData = QByteArray::fromStdString(strData);
        const QByteArray baQtText = baData.toBase64();
        if (n > 0) {
            EXPECT_EQ(encode(strData), baQtText.toStdString());
        }
        std::size_t nLen = 0;
        CBytes pbtData(Base64Decode(baQtText.constData(), &nLen));
        ASSERT_NE(pbtData, nullptr);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(pbtData.get()), static_cast<int>(nLen)), baData);
        strData.push_back(static_cast<char>((n * 167 + 13) & 0xFF));
    }
}

} // namespace
