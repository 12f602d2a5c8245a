// The table of codes: each code once, each with a text the Host answers, and no code defined
// outside the table, so that a code the plug-in, a peer or the token gives always has a text.
#include <set>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <gtest/gtest.h>

#include "kCodes.h"
#include "kPlatformHost.h"
#include "skf.h"

namespace {

TEST(Codes, EachCodeOnceWithATextTheHostGives)
{
    ASSERT_GT(kCodes::count(), 50u);
    std::set<long> seen;
    kPlatformHost host;
    for (const kCodes::Entry* e = kCodes::begin(); e != kCodes::end(); ++e) {
        SCOPED_TRACE(e->name);
        EXPECT_TRUE(seen.insert(e->value).second) << "a value listed twice has two texts";
        ASSERT_NE(e->text, nullptr);
        EXPECT_GT(std::string(e->text).size(), 5u);
        EXPECT_STREQ(kCodes::find(e->value), e->text);
        EXPECT_EQ(host.GetErrorString(static_cast<unsigned long>(e->value)), std::string(e->text));
    }
}

// Codes the plug-in gives that once had no text, aliases, and what is not in the table.
TEST(Codes, TextsOfNamedCodes)
{
    kPlatformHost host;
    const struct
    {
        long code;
        const char* text;
    } cases[] = {
        {48, "the configuration file cannot be opened"},
        {49, "the configuration file is not well-formed XML, its root is not Quire, or it is over 1 MiB"},
        {776, "the seal picture does not decode, or its width or height is outside 0 to 255"},
        {K_PIN_INCORRECT, "the PIN is refused by the key"},
        {SAR_PIN_INCORRECT, "the PIN is refused by the key"},
        {0x0A000024, "the PIN is refused by the key"},
        {K_NO_KEY, "operation failed: no USB key, nothing found or no answer from the network"},
        {K_NOT_AVAILABLE, "the operation is not available"},
        {404, "the seal server answered HTTP status 404"},
        {777, "the seal-server account's password has not been given yet: check it with VerifyPin first"},
        {999, "unknown error 999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(host.GetErrorString(static_cast<unsigned long>(c.code)), std::string(c.text));
    }
    EXPECT_EQ(SAR_OK, K_OK);
    EXPECT_EQ(ESEAL_VERIFY_OK, K_OK);
    EXPECT_EQ(K_SEAL_INDEX_EMPTY, SAR_FILEERR);
}

// A code defined as a constant anywhere but the table would have no text: none may be.
TEST(Codes, NoCodeIsDefinedOutsideTheTable)
{
    const QRegularExpression definition(
        QStringLiteral("(#define\\s+SAR_[A-Z0-9_]+\\s)|\\b(K_|SAR_|ESEAL_ERR_)[A-Z0-9_]+\\s*=\\s*[-0-9(]"));
    QStringList offenders;
    for (const char* folder : {"source", "platform", "tools"}) {
        QDirIterator it(QStringLiteral(KSEAL_SOURCE_DIR "/") + QLatin1String(folder),
                        {QStringLiteral("*.h"), QStringLiteral("*.cpp"), QStringLiteral("*.c")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            // The table's own header makes the constants from the table.
            if (it.fileName() == QLatin1String("kCodes.h"))
                continue;
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
            int line = 0;
            QTextStream in(&file);
            while (!in.atEnd()) {
                const QString text = in.readLine();
                ++line;
                if (definition.match(text).hasMatch())
                    offenders << QStringLiteral("%1:%2: %3").arg(file.fileName()).arg(line).arg(text.trimmed());
            }
        }
    }
    EXPECT_TRUE(offenders.isEmpty()) << qPrintable(offenders.join(QLatin1Char('\n')));
}

} // namespace
