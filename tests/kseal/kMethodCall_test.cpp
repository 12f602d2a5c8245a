// What an argument written on the command line stands for.
#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "kMethodCall.h"

namespace {

TEST(kMethodCall, ExpandArguments)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile f(dir.filePath("seal.b64"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Eleven bytes with a NUL inside and a CR LF ending: the bytes after the NUL must be kept and
    // the trailing CR LF dropped, giving 9 bytes.
    f.write(QByteArray("MIIB\0AA==\r\n", 11));
    f.close();
    QFile blank(dir.filePath("blank"));
    ASSERT_TRUE(blank.open(QIODevice::WriteOnly));
    // Two line breaks, of which only the last is stripped.
    blank.write("line\n\n");
    blank.close();

    // Stands in for standard input, which "@-" reads once; inputUsed records that, so the second
    // "@-" fails.
    QBuffer input;
    input.setData("from stdin\n");
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));

    struct Case
    {
        QByteArray argument;
        bool ok;
        QByteArray bytes;
    } cases[] = {
        {"plain", true, "plain"},
        {"", true, ""},
        {"@@literal", true, "@literal"},
        {"@" + dir.filePath("seal.b64").toUtf8(), true, QByteArray("MIIB\0AA==", 9)},
        {"@" + dir.filePath("blank").toUtf8(), true, "line\n"}, // only one line break goes
        {"@" + dir.filePath("missing").toUtf8(), false, ""},
        {"@-", true, "from stdin"},
        {"@-", false, ""}, // read already
    };
    bool inputUsed = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument.constData());
        QByteArray bytes;
        QString error;
        EXPECT_EQ(kMethodCall::expand(c.argument, &input, inputUsed, bytes, error), c.ok) << error.toStdString();
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes);
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }

    bool unused = false;
    QByteArray bytes;
    QString error;
    // "@-" with no input device fails.
    EXPECT_FALSE(kMethodCall::expand("@-", nullptr, unused, bytes, error));
}

// A file or input is read up to the limit and not a byte further; the limit counts the bytes as
// stored, line break included.
TEST(kMethodCall, ArgumentsAreCappedAtTheLimit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes content to a file in dir and returns "@" followed by its path.
    const auto file = [&](const char* name, const QByteArray& content) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
        return "@" + f.fileName().toUtf8();
    };
    const struct
    {
        const char* name;
        QByteArray argument;
        QByteArray input;
        bool ok;
    } cases[] = {
        {"file at the limit", file("ten", "0123456789"), {}, true},
        {"file a byte over", file("eleven", "0123456789a"), {}, false},
        {"line break over the limit", file("ten-and-break", "0123456789\n"), {}, false},
        {"input at the limit", "@-", "0123456789", true},
        {"input a byte over", "@-", "0123456789a", false},
        {"an endless source", "@/dev/zero", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer input;
        input.setData(c.input);
        ASSERT_TRUE(input.open(QIODevice::ReadOnly));
        bool used = false;
        QByteArray bytes;
        QString error;
        // The limit passed here is 10 bytes; each row sits at it or one byte over it.
        EXPECT_EQ(kMethodCall::expand(c.argument, &input, used, bytes, error, 10), c.ok) << error.toStdString();
        if (c.ok) {
            EXPECT_EQ(bytes, "0123456789");
        } else {
            EXPECT_TRUE(error.contains("holds more than 10 bytes")) << error.toStdString();
            EXPECT_TRUE(bytes.isEmpty());
            // Reading stops at most one byte past the limit, so no source is drained further.
            EXPECT_LE(input.pos(), 11);
        }
    }
    // Without an explicit limit an argument may hold 64 << 20 bytes.
    EXPECT_EQ(kMethodCall::kDefaultMaxArgumentBytes, 64 << 20);
}

} // namespace
