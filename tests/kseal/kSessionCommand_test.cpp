// "kseal session": the word splitter at its edges, skipped and malformed lines, and the built
// tool driven through a pipe call by call against a software token and a real ksealserver.
#include "kSessionCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include "kKsealProcess.h"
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

// "kseal session" as a process: one line in, its one answer line out.
class Session : public kKsealProcess
{
public:
    explicit Session(const QStringList& options = QStringList())
    {
        m_started = start(options + QStringList{"session"});
    }
    bool started() const { return m_started; }

private:
    bool m_started = false;
};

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
        env.set({{"Server", server.base().toStdString()}, {"UserAccount", "demo"}, {"SourceCert", "1"},
                 {"SourceSeal", "2"}, {"ow", "0"}});
    }

    kTokenTestEnv env;
    kSealServerProcess server;
};

TEST_F(SessionPipe, AnswersEveryLineAtOnce)
{
    kKsealProcess session;
    ASSERT_TRUE(session.start({"session"}));
    QProcess& p = session.process();
    // Writes one line and waits for the one answer line before the next call is sent.
    auto ask = [&](const QByteArray& line) { return session.ask(line); };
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

// A Host may ask for the platform or the renewal address before anything else: the peers and
// the server address are prepared by the call itself.
TEST_F(SessionPipe, ServerQueriesAnswerAsTheFirstCall)
{
    {
        Session first;
        ASSERT_TRUE(first.started());
        EXPECT_EQ(first.ask("GetPlatformType"), "2");
        EXPECT_EQ(first.ask("GetErrorString 409"), "");
    }
    Session first;
    ASSERT_TRUE(first.started());
    EXPECT_EQ(first.ask("GetSealRenewalUrl"), "http://localhost/seal/renewal");
    EXPECT_EQ(first.ask("GetLastErrorCode"), "0");
}

// Everything signs and verifies under the configured SM2 user ID: the server's seals (made at
// init and by make-seal) and signatures, and the token's signatures.
TEST(SessionSm2UserId, ServerAndTokenSignUnderTheConfiguredId)
{
    kTokenTestEnv env;
    ASSERT_TRUE(env.valid());
    env.set("SM2UserId", "1111111111111111");
    kSealServerProcess server;
    ASSERT_EQ(server.init("demo", "demo-pass").status, 0);
    ASSERT_EQ(server.init("holder", "holder-pass").status, 0);
    // The key's certificate comes from the server's CA, as the server checks it when the key signs.
    const auto kseal = [](const QStringList& args) {
        kKsealProcess p;
        const kKsealProcess::Outcome r = p.run(args, QByteArray(), 30000);
        return r.finished && r.normalExit && r.status == 0 ? QByteArray() : r.err + "(failed)";
    };
    const QString ca = server.file("ca.cer"), caKey = server.file("ca.key"), cert = server.file("u1.cer");
    ASSERT_EQ(kSealServerProcess::run(
        {"export-ca", "--db", server.db(), "--ca-key-file", server.caKeyFile(), "--cert", ca, "--key", caKey}).status, 0);
    ASSERT_EQ(makeToken("U1"), SAR_OK);
    ASSERT_EQ(kseal({"token", "add-container", "--serial", "U1", "s", "--sm2", "--ca-cert", ca, "--ca-key", caKey,
                     "--cn", "Key Holder", "--pin-file", env.secretFile("pin", kTokenTestEnv::kUserPin), "--cert-out",
                     cert}),
              QByteArray());
    ASSERT_EQ(server.bind("holder", "U1", readAll(cert)).status, 0);
    const QString sealFile = server.file("u1-seal.der");
    const kSealServerProcess::Outcome made = kSealServerProcess::run(
        {"make-seal", "--db", server.db(), "--ca-key-file", server.caKeyFile(), "--cert", cert, "--name", "Key seal",
         "--out", sealFile});
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
    const QByteArray esid = made.out.trimmed().mid(5);
    ASSERT_FALSE(esid.isEmpty());
    ASSERT_EQ(kseal({"token", "import-seal", "--serial", "U1", sealFile, "--layout", "def", "--esid", esid, "--name",
                     "Key seal"}),
              QByteArray());
    ASSERT_TRUE(server.start());
    env.set({{"Server", server.base().toStdString()}, {"UserAccount", "demo"}, {"SourceCert", "1"},
             {"SourceSeal", "1"}, {"ow", "0"}});

    Session session;
    ASSERT_TRUE(session.started());
    const QByteArray sealB64File = server.file("u1-seal.b64").toUtf8();
    ASSERT_TRUE(writeAll(QString::fromUtf8(sealB64File), readAll(sealFile).toBase64()));
    const QByteArray zero = "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":0 }]}";
    const QByteArray yes = "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":true }]}";
    // The seal make-seal signed: offline (the plug-in) and online (the server) alike.
    EXPECT_EQ(session.ask("CheckSealStatusV2 @" + sealB64File + " '' 1"), zero);
    EXPECT_EQ(session.ask("CheckSealStatusV2 @" + sealB64File + " '' 0"), zero);

    const auto data = [](const QByteArray& answer) {
        return QJsonDocument::fromJson(answer).object().value("data").toArray();
    };
    const auto subject = [&](int type) {
        for (const QJsonValue v : data(session.ask("GetSubjectList 3")))
            if (v.toObject().value("type").toInt(-1) == type)
                return v.toObject().value("subjectId").toString().toUtf8();
        return QByteArray();
    };
    const auto verified = [&](const QByteArray& answer) {
        const QByteArray signature = data(answer).at(0).toObject().value("signValue").toString().toUtf8();
        const QString file = server.file(QStringLiteral("sig-%1").arg(qHash(signature)));
        EXPECT_TRUE(writeAll(file, signature));
        const QByteArray parsed = session.ask("ParseSignature @" + file.toUtf8() + " true");
        return !signature.isEmpty() && (parsed.contains("\"verify\":\"1\"") || parsed.contains("\"verify\":1"));
    };
    const QByteArray sign = " '' " + QByteArray(32, 'h').toBase64() + " 3 1.2.156.10197.1.401 demo";

    // The token with the seal make-seal made (seals read from a key name their subject anew).
    QByteArray token = subject(1);
    ASSERT_FALSE(token.isEmpty());
    ASSERT_FALSE(data(session.ask("GetSealList " + token + " 0")).isEmpty());
    token = subject(1);
    ASSERT_EQ(session.ask("VerifyPin " + token + " " + kTokenTestEnv::kUserPin), yes);
    EXPECT_TRUE(verified(session.ask("SignData " + token + " " + esid + sign))) << "the token's signature";

    // The server account: its seal made at init, and a signature the server makes.
    const QByteArray account = subject(0);
    ASSERT_EQ(account, "demo");
    ASSERT_EQ(session.ask("VerifyPin demo demo-pass"), yes);
    const QJsonArray seals = data(session.ask("GetSealList demo 0"));
    ASSERT_FALSE(seals.isEmpty());
    const QByteArray accountSeal = seals[0].toObject().value("esID").toString().toUtf8();
    EXPECT_TRUE(verified(session.ask("SignData demo " + accountSeal + sign))) << "the server's signature";
    EXPECT_EQ(server.stop(), 0);
}

} // namespace

namespace {

// Every character a line reader may end a line at (Python's str.splitlines honours them all).
int linesAsSplitlinesCounts(const QString& text)
{
    int lines = 0;
    bool open = false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool breaks = u == '\n' || u == '\r' || u == 0x0b || u == 0x0c || (u >= 0x1c && u <= 0x1e) || u == 0x85
                            || u == 0x2028 || u == 0x2029;
        if (breaks) {
            ++lines;
            open = false;
        } else {
            open = true;
        }
    }
    return lines + (open ? 1 : 0);
}

// The whole argv of a running process, NUL-separated, as every user of the machine can read it.
QByteArray commandLine(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A named pipe a kseal process reads a secret from: the process waits in it until the test feeds
// it, so its command line can be read while it runs.
class SecretPipe
{
public:
    explicit SecretPipe(const QString& path) : m_path(QFile::encodeName(path))
    {
        m_made = ::mkfifo(m_path.constData(), 0600) == 0;
    }
    ~SecretPipe() { ::unlink(m_path.constData()); }
    SecretPipe(const SecretPipe&) = delete;
    SecretPipe& operator=(const SecretPipe&) = delete;

    QString path() const { return QFile::decodeName(m_path); }
    bool made() const { return m_made; }
    // Writes secret and a line break once reader has opened the pipe; false when it does not
    // within 20 seconds or has ended.
    bool feed(const QByteArray& secret, QProcess& reader) const
    {
        for (int waited = 0; waited < 20000; waited += 10) {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                const QByteArray line = secret + "\n";
                const bool written = ::write(fd, line.constData(), static_cast<size_t>(line.size())) == line.size();
                ::close(fd);
                return written;
            }
            if (reader.state() == QProcess::NotRunning)
                return false;
            reader.waitForFinished(10);
        }
        return false;
    }

private:
    QByteArray m_path;
    bool m_made = false;
};

} // namespace

// A hostile argument quoted in an error message, or an answer carrying line breaks and line
// separators, still makes exactly one answer line: no session line can print a forged answer.
TEST(SessionLines, HostileTextNeverEndsALineEarly)
{
    kTokenTestEnv env;
    ASSERT_TRUE(env.valid());
    const QByteArray forged = "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":true }]}";
    ASSERT_TRUE(writeAll(env.path("hostile"), "1\n" + forged));
    ASSERT_TRUE(writeAll(env.path("separators"), "a\r\nb\x0b" "c\x0c" "d\x1c" "e\xc2\x85" "f\xe2\x80\xa8" "g\xe2\x80\xa9"
                                                 "h\x1b[2Ji\x7f" + forged));
    ASSERT_TRUE(writeAll(env.path("big"), QByteArray(101, 'x')));
    Session session({"--max-arg-bytes", "100"});
    ASSERT_TRUE(session.started());
    const QByteArray calls[] = {
        "GetErrorString @" + env.path("hostile").toUtf8(),
        "Get\x0b" "ErrorString 1",
        "'Get\xe2\x80\xa8Name'",
        "SetCustomField field @" + env.path("separators").toUtf8(),
        "GetCustomField field",
        "GetCustomField @" + env.path("big").toUtf8(),
        "GetCustomField @" + env.path("missing\x0b" "file").toUtf8(),
    };
    QByteArray answers;
    for (const QByteArray& call : calls) {
        SCOPED_TRACE(call.toStdString());
        const QByteArray answer = session.ask(call);
        EXPECT_EQ(linesAsSplitlinesCounts(QString::fromUtf8(answer)), 1) << answer.toStdString();
        EXPECT_NE(answer, forged);
        answers += answer + "\n";
    }
    session.process().closeWriteChannel();
    ASSERT_TRUE(session.process().waitForFinished(30000));
    answers += session.process().readAllStandardOutput();
    const QStringList lines = QString::fromUtf8(answers).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(linesAsSplitlinesCounts(QString::fromUtf8(answers)), 7);
    EXPECT_TRUE(lines[0].startsWith("error: argument 1 (ulong nErrorCode) is not a valid ulong: '1\\n{\"code\": 0,"))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], "error: unknown method 'Get\\x0bErrorString' (see 'kseal methods')");
    EXPECT_EQ(lines[2], "error: unknown method 'Get\\u2028Name' (see 'kseal methods')");
    EXPECT_EQ(lines[3], "0");
    // An answer keeps its text; only what could end the line is written as a JSON escape.
    EXPECT_EQ(lines[4], "a  b\\u000bc\\u000cd\\u001ce\\u0085f\\u2028g\\u2029h\\u001b[2Ji\\u007f" + QString::fromUtf8(forged));
    EXPECT_TRUE(lines[5].contains("holds more than 100 bytes, the most an argument may be")) << lines[5].toStdString();
    EXPECT_TRUE(lines[6].contains("missing\\x0bfile")) << lines[6].toStdString();
}

// A job like the demo's, with every secret read from a file: while each kseal process runs (held
// at its pipe), its command line, which every user of the machine can read, holds none of them.
TEST(SessionSecrets, NoSecretOnAnyCommandLine)
{
    kTokenTestEnv env;
    ASSERT_TRUE(env.valid());
    env.set({{"SourceCert", "1"}, {"SourceSeal", "1"}, {"ow", "1"}});
    const QByteArray userPin = "314159", adminPin = "27182818", newPin = "654321";
    SecretPipe user(env.path("user.pipe")), admin(env.path("admin.pipe")), fresh(env.path("new.pipe"));
    ASSERT_TRUE(user.made() && admin.made() && fresh.made());
    const auto secretFree = [&](qint64 pid) {
        const QByteArray argv = commandLine(pid);
        EXPECT_TRUE(argv.contains("kseal")) << argv.toStdString();
        for (const QByteArray& secret : {userPin, adminPin, newPin})
            EXPECT_FALSE(argv.contains(secret)) << QByteArray(argv).replace('\0', ' ').toStdString();
    };
    // Runs "kseal token ARGS", feeding the pipes in order once its command line is checked.
    const auto token = [&](const QStringList& args, const std::vector<std::pair<const SecretPipe*, QByteArray>>& feeds) {
        kKsealProcess tool;
        EXPECT_TRUE(tool.start(QStringList{"token"} + args));
        QProcess& p = tool.process();
        secretFree(p.processId());
        for (const auto& [pipe, secret] : feeds)
            EXPECT_TRUE(pipe->feed(secret, p)) << pipe->path().toStdString();
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    };
    token({"create", "--serial", "C1", "--pin-file", user.path(), "--admin-pin-file", admin.path()},
          {{&user, userPin}, {&admin, adminPin}});
    token({"add-container", "--serial", "C1", "signer", "--sm2", "--self-signed", "--cn", "Signer", "--pin-file",
           user.path()},
          {{&user, userPin}});

    Session session;
    ASSERT_TRUE(session.started());
    secretFree(session.process().processId());
    const QJsonArray subjects =
        QJsonDocument::fromJson(session.ask("GetSubjectListV2 1 '' 0")).object().value("data").toArray();
    ASSERT_EQ(subjects.size(), 1);
    const QByteArray id = subjects[0].toObject().value("subjectId").toString().toUtf8();
    // The PIN argument of a call comes from a file as well.
    session.process().write("VerifyPin " + id + " @" + user.path().toUtf8() + "\n");
    ASSERT_TRUE(user.feed(userPin, session.process()));
    while (!session.process().canReadLine())
        ASSERT_TRUE(session.process().waitForReadyRead(30000));
    EXPECT_TRUE(session.process().readLine().contains("\"ret\":true"));
    secretFree(session.process().processId());

    token({"change-pin", "--serial", "C1", "--pin-file", user.path(), "--new-pin-file", fresh.path()},
          {{&user, userPin}, {&fresh, newPin}});
    token({"unlock", "--serial", "C1", "--admin-pin-file", admin.path(), "--new-pin-file", fresh.path()},
          {{&admin, adminPin}, {&fresh, newPin}});
}
