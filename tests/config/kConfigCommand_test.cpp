// "kseal config": the user's way to find, create and edit the configuration, run as a process.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The exit status is -1 when the process did not end normally, such as a crash or a signal, so
// such a run never passes as the 0, 1 or 2 the tests expect. Both streams are trimmed, so a
// trailing newline does not matter when comparing or checking prefixes.
struct Outcome { int status; QString out; QString err; };

class ConfigCommandTest : public ::testing::Test
{
protected:
    // Runs the built kseal binary with XDG_CONFIG_HOME pointed at this test's temporary home, so
    // the configuration it finds or creates lies inside that folder and not in the user's own.
    Outcome kseal(const QStringList& args, const QString& shellPrefix = QString())
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        p.setProcessEnvironment(env);
        const QString exe = QStringLiteral(KSEAL_BIN_DIR "/kseal");
        if (shellPrefix.isEmpty()) {
            p.start(exe, args);
        } else {
            // With a prefix, the command goes through /bin/sh, and exec replaces the shell so that
            // a limit set by the prefix applies to kseal and the exit code is kseal's own. For
            // example, the prefix "ulimit -f 0" with args config, get gives: ulimit -f 0; exec
            // '<bin>/kseal' 'config' 'get'.
            QString cmd = shellPrefix + QStringLiteral("; exec '") + exe + QLatin1Char('\'');
            for (const QString& a : args)
                cmd += QStringLiteral(" '") + a + QLatin1Char('\'');
            p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), cmd});
        }
        p.waitForFinished(30000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
                QString::fromUtf8(p.readAllStandardError()).trimmed()};
    }
    // The path is asked of the binary itself, so the tests follow whatever rule kseal uses under
    // the temporary home.
    QString path() { return kseal({QStringLiteral("config"), QStringLiteral("path")}).out; }
    // A file that cannot be opened reads as an empty array.
    static QByteArray read(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A fresh, empty folder for each test, so every test starts with no configuration file.
    QTemporaryDir home;
};

TEST_F(ConfigCommandTest, InitGetSet)
{
    const QString file = path();
    EXPECT_TRUE(file.startsWith(home.path()));
    EXPECT_TRUE(file.endsWith(QStringLiteral("/cfgs/QuireMainCfg.dll")));

    // Before init there is no file, so get fails with status 1 and its message points to the init
    // command.
    Outcome r = kseal({"config", "get", "Server"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("kseal config init"))) << r.err.toStdString();

    r = kseal({"config", "init"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // After init, each of these keys exists with an empty value, which get reports with status 0.
    for (const char* key : {"Server", "ow", "UserAccount", "SM2UserId", "TransportKey", "TodayNotTips"}) {
        SCOPED_TRACE(key);
        r = kseal({"config", "get", key});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, QString());
    }
    EXPECT_EQ(kseal({"config", "set", "Server", "http://127.0.0.1:8080"}).status, 0);
    EXPECT_EQ(kseal({"config", "get", "Server"}).out, QStringLiteral("http://127.0.0.1:8080"));

    // A second init keeps what is there.
    EXPECT_EQ(kseal({"config", "init"}).status, 0);
    EXPECT_EQ(kseal({"config", "get", "Server"}).out, QStringLiteral("http://127.0.0.1:8080"));
}

// Status 1 is used for a missing key or a broken file, and status 2 for a malformed command line,
// which also prints usage.
TEST_F(ConfigCommandTest, ClearMessagesForBrokenFilesAndUsage)
{
    ASSERT_EQ(kseal({"config", "init"}).status, 0);
    Outcome r = kseal({"config", "get", "NoSuchKey"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no key NoSuchKey"))) << r.err.toStdString();

    // Cuts the file down to XML that is never closed, so the next get must report it as broken.
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("<Quire><Global>");
    f.close();
    r = kseal({"config", "get", "Server"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("broken XML"))) << r.err.toStdString();

    for (const QStringList& args : {QStringList{"config"}, QStringList{"config", "get"},
                                    QStringList{"config", "set", "Server"}, QStringList{"config", "drop"}}) {
        r = kseal(args);
        EXPECT_EQ(r.status, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("usage:")));
    }
}

// "ulimit -f 0" lets the kseal process write no bytes to any file, so saving the long value cannot
// complete. The command must then fail with status 1, say the file is unchanged, and leave it byte
// for byte as before.
TEST_F(ConfigCommandTest, WriteOverFileSizeLimitKeepsFormerFile)
{
    ASSERT_EQ(kseal({"config", "init"}).status, 0);
    ASSERT_EQ(kseal({"config", "set", "Server", "http://127.0.0.1:1"}).status, 0);
    const QByteArray before = read(path());
    Outcome r = kseal({"config", "set", "Server", QString(4096, QLatin1Char('x'))}, QStringLiteral("ulimit -f 0"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("unchanged"))) << r.err.toStdString();
    EXPECT_EQ(read(path()), before);
}

} // namespace
