// "kseal session": the word splitter at its edges, skipped and malformed lines, and the built
// tool driven through a pipe call by call against a software token and a real ksealserver.
#include "kSessionCommand.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include "kSealServerProcess.h"
#include "kTokenTestKit.h"

namespace {

TEST(SessionWords, SplitAsAPosixShellWould)
{
    struct Case
    {
        const char* line;
        QList<QByteArray> words;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"GetCertList id 0", {"GetCertList", "id", "0"}},
        {"  a\t\tb  \n", {"a", "b"}},
        {"a 'b c' \"d e\"", {"a", "b c", "d e"}},
        {"'it''s'", {"its"}},
        {"''", {""}},
        {"\"\"", {""}},
        {"a '' b", {"a", "", "b"}},
        {"'a\\b\"c'", {"a\\b\"c"}},
        {"\"a\\\"b\\\\c\\$d\\`e\\xf\"", {"a\"b\\c$d`e\\xf"}},
        {"a\\ b\\'c\\\"d", {"a b'c\"d"}},
        {"x\"y z\"'w'", {"xy zw"}},
        {"@file 'é ü' \"\\u00e9\"", {"@file", "é ü", "\\u00e9"}},
        {"a\rb", {"a"}},
        {"a\nb", {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        QList<QByteArray> words;
        QString error;
        ASSERT_TRUE(kSessionCommand::splitWords(c.line, words, error)) << error.toStdString();
        EXPECT_EQ(words, c.words);
    }
}

TEST(SessionWords, MalformedLinesSayWhy)
{
    struct Case
    {
        const char* line;
        const char* phrase;
    } cases[] = {
        {"a 'b", "unterminated single quote"},
        {"a \"b", "unterminated double quote"},
        {"a \"b\\\"", "unterminated double quote"},
        {"a \\", "backslash"},
        {"a \\\n", "backslash"},
        {"'", "unterminated single quote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        QList<QByteArray> words;
        QString error;
        EXPECT_FALSE(kSessionCommand::splitWords(c.line, words, error));
        EXPECT_TRUE(error.contains(c.phrase)) << error.toStdString();
    }
}

TEST(SessionLines, LimitsSkippedLinesAndTheLastLine)
{
    // A plain object has no plug-in methods: every call names an unknown method.
    QObject plugin;
    const QByteArray full(kSessionCommand::kMaxLineBytes, 'X');
    struct Case
    {
        const char* name;
        QByteArray input;
        QList<QByteArray> lines;
    } cases[] = {
        {"a line of the longest length", full + "\nB\n", {"error: unknown method 'X", "error: unknown method 'B'"}},
        {"one byte more", full + "X\nB\n", {"error: line longer than", "error: unknown method 'B'"}},
        {"far longer, then the last line without a break", full + full + full + "\nB",
         {"error: line longer than", "error: unknown method 'B'"}},
        {"comments and blank lines", "# x\n\n  \t\n  # y\nB\n", {"error: unknown method 'B'"}},
        {"malformed, then the next", "B 'x\nC\n", {"error: unterminated single quote", "error: unknown method 'C'"}},
        {"@- is the session's own input", "B @-\n", {"error: @- is not available"}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer input;
        input.setData(c.input);
        ASSERT_TRUE(input.open(QIODevice::ReadOnly));
        QString text;
        QTextStream out(&text);
        EXPECT_EQ(kSessionCommand::run(&plugin, &input, out), 0);
        const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), c.lines.size()) << text.left(200).toStdString();
        for (int i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith(QString::fromUtf8(c.lines[i]))) << lines[i].left(200).toStdString();
    }
}

// The built tool on a token and a server account, one call after the other through a pipe.
class SessionPipe : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env.valid());
        ASSERT_EQ(server.init("demo", "demo-pass").status, 0);
        ASSERT_EQ(server.init("holder", "holder-pass").status, 0);
        ASSERT_EQ(makeToken("U1"), SAR_OK);
        ASSERT_EQ(addContainer("U1", "s", true), SAR_OK);
        // The server knows the key by its signing certificate.
        ASSERT_EQ(server.bind("holder", "U1", signingCertificate("U1", "s")).status, 0);
        ASSERT_TRUE(server.start());
        env.set("Server", server.base().toStdString());
        env.set("UserAccount", "demo");
        env.set("SourceCert", "1");
        env.set("SourceSeal", "2");
        env.set("ow", "0");
    }

    kTokenTestEnv env;
    kSealServerProcess server;
};

TEST_F(SessionPipe, AnswersEveryLineAtOnce)
{
    QProcess p;
    p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    p.start(QStringLiteral(KSEAL_BIN_DIR "/kseal"), {"session"});
    ASSERT_TRUE(p.waitForStarted(10000));
    // Writes one line and waits for the one answer line before the next call is sent.
    auto ask = [&](const QByteArray& line) {
        p.write(line + "\n");
        while (!p.canReadLine())
            if (!p.waitForReadyRead(30000))
                return QByteArray("(no answer)");
        return p.readLine().chopped(1);
    };
    auto data = [](const QByteArray& answer) {
        const QJsonObject o = QJsonDocument::fromJson(answer).object();
        EXPECT_EQ(o.value("code").toInt(-1), 0) << answer.toStdString();
        return o.value("data").toArray();
    };

    QJsonArray list = data(ask("GetSubjectListV2 1 '' 0"));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toObject().value("subjectId").toString(), "holder");
    EXPECT_EQ(list[0].toObject().value("type").toInt(), 1);
    list = data(ask("GetSubjectListV2 2 \"\" 0"));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toObject().value("subjectId").toString(), "demo");

    p.write("# a comment and a blank line answer nothing\n\n");
    EXPECT_EQ(data(ask("GetCertList holder 2")).size(), 1);
    EXPECT_EQ(data(ask("GetSealList demo 0")).size(), 2);
    EXPECT_EQ(ask("VerifyPin holder 000000"), "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":false,\"errorCode\":\"167772196\"}]}");
    EXPECT_EQ(ask("VerifyPin holder 123456"), "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":true }]}");
    EXPECT_TRUE(ask("GetCertList 'unterminated").startsWith("error: unterminated single quote"));
    EXPECT_TRUE(ask("NoSuchMethod").startsWith("error: unknown method"));
    EXPECT_EQ(ask("IsHardUKey holder"), "{\"code\":0,\"msg\":\"success\",\"data\":[{\"ret\":true }]}");
    EXPECT_EQ(ask("SetCustomField 'my field' 'a \"b\"'"), "0");
    EXPECT_EQ(ask("GetCustomField \"my field\""), "a \"b\"");
    EXPECT_EQ(ask("TestSealSvr " + server.base()), "0");

    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty()) << "nothing more than one line per call";

    QFile log(env.path("xdg_state_home/kseal/kseal.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    const QByteArray text = log.readAll();
    EXPECT_FALSE(text.contains("123456") || text.contains("000000")) << "a PIN never reaches the log";
    EXPECT_TRUE(text.contains("GetSubjectListV2"));
}

} // namespace
