// kseal run as a user runs it: answers, exit statuses, and one-line usage errors.
#include <utility>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "kKsealProcess.h"

namespace {

using Outcome = kKsealProcess::Outcome;

class KsealTool : public ::testing::Test
{
protected:
    // Every path the tests build lies inside dir, so nothing runs without it.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Runs the built tool with the log kept inside the test folder.
    Outcome run(const QStringList& args, const QByteArray& input = QByteArray())
    {
        // XDG_STATE_HOME points at the test folder, so each run's log stays out of the user's own
        // state folder.
        kKsealProcess p;
        p.setEnv("XDG_STATE_HOME", dir.path());
        const Outcome r = p.run(args, input, 30000);
        // EXPECT rather than ASSERT: the outcome is returned even when these fail, so the caller's
        // own checks still report.
        EXPECT_TRUE(r.started);
        EXPECT_TRUE(r.finished);
        EXPECT_TRUE(r.normalExit) << "kseal crashed: " << r.err.toStdString();
        return r;
    }

    QString file(const char* name, const QByteArray& content)
    {
        // f is closed when it goes out of scope on return, so the content is on disk before the
        // tool reads it.
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    }

    // Removed with its contents when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(KsealTool, UsageErrorsExitTwoWithOneLine)
{
    // An existing but empty folder: with --plugins pointing here, the tool finds no plug-in.
    const QString empty = dir.filePath("no-plugins");
    QDir().mkpath(empty);
    struct Case
    {
        QStringList args;
        const char* phrase;
    } cases[] = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"call"}, "needs a method name"},
        {{"call", "NoSuchMethod"}, "unknown method 'NoSuchMethod'"},
        {{"call", "Release"}, "unknown method 'Release'"},
        {{"call", "GetCertList", "id"}, "GetCertList takes 2 argument(s), 1 given"},
        {{"call", "GetName", "extra"}, "GetName takes 0 argument(s), 1 given"},
        {{"call", "GetCertList", "id", "abc"}, "argument 2 (int nAlgorithmType) is not a valid int: 'abc'"},
        {{"call", "GetCertList", "id", "2147483648"}, "is not a valid int"},
        {{"call", "GetCertList", "id", ""}, "is not a valid int"},
        {{"call", "ParseSignature", "x", "maybe"}, "(bool blVertify) is not a valid bool"},
        {{"call", "GetErrorString", "-1"}, "(ulong nErrorCode) is not a valid ulong"},
        {{"call", "GetSubjectList", "@" + dir.filePath("absent")}, "cannot read"},
        {{"call", "GetSeal", "@-", "@-"}, "standard input can be read by one argument only"},
        {{"--bogus", "methods"}, "unknown option '--bogus'"},
        {{"methods", "--plugins"}, "--plugins needs a value"},
        {{"--plugins", empty, "methods"}, "no ISealSignPlugin plug-in"},
        {{"--plugins", empty, "call", "GetName"}, "no ISealSignPlugin plug-in"},
        {{"methods", "extra"}, "methods takes no arguments"},
        // Quoted text keeps the message on one line.
        {{"--bo\ngus", "methods"}, "unknown option '--bo\\ngus'"},
        {{"call", "GetCertList", "id", "a\nb"}, "is not a valid int: 'a\\nb'"},
        {{"call", "No\rSuch\x1b"}, "unknown method 'No\\rSuch\\x1b'"},
        {{"--max-arg-bytes", "0", "methods"}, "--max-arg-bytes takes a number of bytes"},
        {{"--max-arg-bytes=2147483648", "methods"}, "--max-arg-bytes takes a number of bytes"},
        {{"--max-arg-bytes"}, "--max-arg-bytes needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome r = run(c.args);
        // Every usage error exits with 2, writes nothing to standard output, and writes one stderr
        // line that starts with "kseal: ".
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        // ASSERT so that the line count below is checked only on text that ends in a line break.
        ASSERT_TRUE(r.err.endsWith('\n'));
        // The cases holding \n, \r or \x1b check that quoted text is escaped; a raw break here
        // would make two lines.
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("kseal: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.phrase)) << r.err.toStdString();
    }
}

// Status 1 goes with a JSON code 1 or a failing status int (TestSealSvr 1, EncryptFile 690); other
// ints, such as SetLcd's 0, are answers with status 0.
TEST_F(KsealTool, AnswersAndExitStatuses)
{
    struct Case
    {
        QStringList args;
        int status;
        QByteArray out;
    } cases[] = {
        {{"call", "GetName"}, 0, "ISealSignPlugin\n"},
        {{"call", "GetErrorString", "0x300"}, 0, "the seal is not found\n"},
        {{"call", "GetErrorString", "409"}, 0, "\n"},
        {{"call", "VerifySignData", "a", "1", "b", "c", "d"}, 1, "{\"code\":1,\"msg\":\"unsupport.\"}\n"},
        {{"--pretty", "call", "VerifySignData", "a", "-1", "b", "c", "d"}, 1, "{\n  \"code\": 1,\n  \"msg\": \"unsupport.\"\n}\n"},
        {{"call", "IsOfflineWork"}, 0, "0\n"},
        {{"call", "SetLcd", "-7"}, 0, "0\n"},
        // Non-zero status ints fail; other ints are plain answers.
        // Nothing listens on the discard port: no answer.
        {{"call", "TestSealSvr", "http://127.0.0.1:9"}, 1, "1\n"},
        // "d" is no certificate: 690.
        {{"call", "EncryptFile", "a", "b", "c", "d", "e"}, 1, "690\n"},
        {{"call", "IsTips", "-1"}, 0, "0\n"},
        {{"call", "SetCustomField", "AppKey", "x"}, 0, "0\n"},
        {{"--", "call", "GetDesc"}, 0, "ISealSignPlugin contains the seal and signature tools\n"},
        {{"call", "GetVersion", "--plugins=" KSEAL_PLUGIN_DIR}, 0, "1.0.0.2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(KsealTool, ArgumentsFromFilesAndStandardInput)
{
    // The file ends in a line break, yet 1024 still converts, so a trailing break is dropped.
    const QString code = file("code.txt", "1024\n");
    Outcome r = run({"call", "GetErrorString", "@" + code});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "the subject is not found\n");

    // From standard input, a hex value ending in \r\n converts too: 0x2b2 is 690.
    r = run({"call", "GetErrorString", "@-"}, "0x2b2\r\n");
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "the certificate cannot be opened or has no public key\n");
}

// @FILE and @- hold 64 MiB at most, unless --max-arg-bytes says otherwise; beyond, a usage error
// that reads no further (an endless source ends too).
TEST_F(KsealTool, ArgumentFilesAreCapped)
{
    // 64 << 20 = 67108864 bytes.
    const qint64 limit = qint64(64) << 20;
    const QString atLimit = dir.filePath("at-limit"), over = dir.filePath("over");
    for (const auto& [path, size] : {std::make_pair(atLimit, limit), std::make_pair(over, limit + 1)}) {
        QFile f(path);
        // resize only sets the length, so both files read back as zero bytes.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(size)); // sparse: no 64 MiB written
    }
    // A file of exactly the limit is accepted and read whole; its zero bytes then fail as a ulong,
    // still exit 2, but with a conversion error.
    Outcome r = run({"call", "GetErrorString", "@" + atLimit});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains("is not a valid ulong")) << r.err.toStdString() << " (read whole, then converted)";
    r = run({"call", "GetErrorString", "@" + over});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains("holds more than 67108864 bytes, the most an argument may be")) << r.err.toStdString();
    // /dev/zero never ends; the tool stops after the limit and gives the same message.
    r = run({"call", "GetErrorString", "@/dev/zero"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains("holds more than 67108864 bytes")) << r.err.toStdString();

    // "1024" is exactly 4 bytes, so it passes a 4-byte limit.
    r = run({"--max-arg-bytes", "4", "call", "GetErrorString", "@-"}, "1024");
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "the subject is not found\n");
    // "1024\n" is 5 bytes: the limit counts the line break before it is dropped.
    r = run({"--max-arg-bytes=4", "call", "GetErrorString", "@-"}, "1024\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains("standard input holds more than 4 bytes")) << r.err.toStdString();
}

TEST_F(KsealTool, MethodsListsAllFortyFourFromTheMetaObject)
{
    const Outcome r = run({"methods"});
    EXPECT_EQ(r.status, 0);
    // trimmed drops the final line break, so split yields no empty last entry.
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    // One line per method, in the metaobject's order: GetErrorString is the eighteenth, index 17.
    ASSERT_EQ(lines.size(), 44);
    EXPECT_EQ(lines.first(), "char* GetSubjectList(int nType)");
    EXPECT_EQ(lines[17], "char* GetErrorString(ulong nErrorCode)");
    EXPECT_EQ(lines.last(), "char* CheckSealStatusV2(char* SealDataB64, char* strDate, int nOfflineWork)");
}

TEST_F(KsealTool, VersionHelpAndLog)
{
    const QString log = dir.filePath("run.log");
    // --log names the log file and comes before the command.
    Outcome r = run({"--log", log, "version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.startsWith("kseal ")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("ISealSignPlugin 1.0.0.2, module V10.0.0.4")) << r.out.toStdString();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The log records which plug-in library was loaded.
    EXPECT_TRUE(f.readAll().contains("libkSealSignPlugin.so"));

    // Help is not a usage error: status 0, text on standard output, nothing on standard error.
    r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.startsWith("usage: kseal"));
    EXPECT_TRUE(r.err.isEmpty());
}

} // namespace
