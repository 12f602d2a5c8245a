// What an argument written on the command line stands for.
#include <QBuffer>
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
    f.write(QByteArray("MIIB\0AA==\r\n", 11));
    f.close();
    QFile blank(dir.filePath("blank"));
    ASSERT_TRUE(blank.open(QIODevice::WriteOnly));
    blank.write("line\n\n");
    blank.close();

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
    EXPECT_FALSE(kMethodCall::expand("@-", nullptr, unused, bytes, error));
}

} // namespace
