// "kseal config": the user's way to find, create and edit the configuration, run as a process.
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "kKsealProcess.h"
#include "kSettingTable.h"
#include "kSettings.h"

namespace {

// Exit status and trimmed standard output and error of one kseal run.
struct Outcome { int status; QString out; QString err; };

class ConfigCommandTest : public ::testing::Test
{
protected:
    // Runs kseal with XDG_CONFIG_HOME pointed at the temporary directory, so each test sees only
    // its own configuration file. shellPrefix, such as "umask 022" or "ulimit -f 0", sets
    // conditions for that run.
    Outcome kseal(const QStringList& args, const QString& shellPrefix = QString())
    {
        kKsealProcess p;
        p.setEnv(QStringLiteral("XDG_CONFIG_HOME"), home.path()).setShellPrefix(shellPrefix);
        const kKsealProcess::Outcome r = p.run(args, QByteArray(), 30000);
        return {r.status, QString::fromUtf8(r.out).trimmed(), QString::fromUtf8(r.err).trimmed()};
    }
    // Asks kseal itself where the file is, so the tests follow whatever location it derives from
    // XDG_CONFIG_HOME.
    QString path() { return kseal({QStringLiteral("config"), QStringLiteral("path")}).out; }
    static QByteArray read(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Each test gets a fresh directory, removed when the fixture is destroyed.
    QTemporaryDir home;
};

TEST_F(ConfigCommandTest, InitGetSet)
{
    const QString file = path();
    EXPECT_TRUE(file.startsWith(home.path()));
    EXPECT_TRUE(file.endsWith(QStringLiteral("/cfgs/QuireMainCfg.dll")));

    // Before init, get fails with status 1 and points the user to "kseal config init".
    Outcome r = kseal({"config", "get", "Server"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("kseal config init"))) << r.err.toStdString();

    r = kseal({"config", "init"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Every key of the table (the README lists the same, kSettingTable_test), empty.
    for (const kSettingSpec& spec : kSettingTable::all()) {
        // Every table key must read back empty with status 0 and appear in the file as an empty
        // element such as <Server/>.
        SCOPED_TRACE(spec.name);
        r = kseal({"config", "get", spec.name});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, QString());
        EXPECT_TRUE(read(file).contains(QByteArray("<") + spec.name + "/>"));
    }
    EXPECT_EQ(kseal({"config", "set", "Server", "http://127.0.0.1:8080"}).status, 0);
    EXPECT_EQ(kseal({"config", "get", "Server"}).out, QStringLiteral("http://127.0.0.1:8080"));

    // A second init keeps what is there.
    EXPECT_EQ(kseal({"config", "init"}).status, 0);
    EXPECT_EQ(kseal({"config", "get", "Server"}).out, QStringLiteral("http://127.0.0.1:8080"));
}

TEST_F(ConfigCommandTest, ClearMessagesForBrokenFilesAndUsage)
{
    ASSERT_EQ(kseal({"config", "init"}).status, 0);
    // An unknown key fails with status 1 and names the key.
    Outcome r = kseal({"config", "get", "NoSuchKey"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no key NoSuchKey"))) << r.err.toStdString();

    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Overwrites the file with unclosed XML, so get must report broken XML rather than read it as
    // empty.
    f.write("<Quire><Global>");
    f.close();
    r = kseal({"config", "get", "Server"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("broken XML"))) << r.err.toStdString();

    // A missing argument or unknown subcommand gives status 2 and a usage line, unlike failures of
    // a well-formed command, which give status 1.
    for (const QStringList& args : {QStringList{"config"}, QStringList{"config", "get"},
                                    QStringList{"config", "set", "Server"}, QStringList{"config", "drop"}}) {
        r = kseal(args);
        EXPECT_EQ(r.status, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("usage:")));
    }
}

TEST_F(ConfigCommandTest, SetTakesOnlyKeysOfTheTableAndValuesTheirKindTakes)
{
    ASSERT_EQ(kseal({"config", "init"}).status, 0);
    const QByteArray before = read(path());
    // Each row gives key, value and the phrase expected on stderr when the value is refused. Keys
    // match case-sensitively ("server" is refused), while "OPENSSL" and an empty "ow" are taken.
    const struct
    {
        const char* key;
        const char* value;
        const char* phrase; // null: taken
    } cases[] = {
        {"NoSuchKey", "1", "no key NoSuchKey"},
        {"server", "http://x", "no key server"},
        {"NetTimeout", "soon", "a whole number"},
        {"TransportKey", "AAECAwQFBgcICQoLDA0ODw", "Base64 of 16 bytes"},
        {"SoftTokenDir", "relative", "an absolute path"},
        // A library is never looked for in the working folder; no key file either.
        {"SkfLibrary", "libskf.so", "an absolute path"},
        {"SkfLibrary", "./libskf.so", "an absolute path"},
        {"ServerClientCert", "client.pem", "an absolute path"},
        {"ServerClientKey", "keys/client.key", "an absolute path"},
        {"AllowPlainHttp", "yes", "1, true, 0 or false"},
        {"SkfLibrary", "/opt/vendor/libskf.so", nullptr},
        {"ServerClientKey", "/etc/kseal/client.key", nullptr},
        {"AllowPlainHttp", "1", nullptr},
        {"ow", "yes", "1, true, 0 or false"},
        {"CryptoEngine", "gm", "one of: openssl"},
        {"SM2UserId", "1111111111111111", nullptr},
        {"NetTimeout", "99999", nullptr},
        {"TransportKey", "AAECAwQFBgcICQoLDA0ODw== ", nullptr},
        {"ow", "", nullptr},
        {"CryptoEngine", "OPENSSL", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        const QByteArray was = read(path());
        const Outcome r = kseal({"config", "set", c.key, c.value});
        if (c.phrase) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.phrase))) << r.err.toStdString();
            // A refused set must leave the file byte for byte as it was.
            EXPECT_EQ(read(path()), was);
        } else {
            EXPECT_EQ(r.status, 0) << r.err.toStdString();
            // The expected value is trimmed because the helper trims stdout, e.g.
            // "AAECAwQFBgcICQoLDA0ODw== " reads back without its trailing blank.
            EXPECT_EQ(kseal({"config", "get", c.key}).out, QString::fromUtf8(c.value).trimmed());
        }
    }
    // At least one accepted row changed the file.
    EXPECT_NE(read(path()), before);
    const Outcome keys = kseal({"config", "keys"});
    EXPECT_EQ(keys.status, 0);
    // "config keys" lists every table key followed by two blanks and an opening parenthesis.
    for (const kSettingSpec& spec : kSettingTable::all())
        EXPECT_TRUE(keys.out.contains(QString::fromUtf8(spec.name) + QStringLiteral("  ("))) << spec.name;
}

// The file holds keys: whatever writes it (init, set, the plug-in through kSettings) leaves it
// readable by its owner alone, also when it was readable by others before.
TEST_F(ConfigCommandTest, TheFileIsOwnerOnly)
{
    // Permission bits of the file, or 0 when stat fails.
    const auto mode = [](const QString& file) {
        struct stat st {};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    // Under umask 022 a plain create would give 0644, but init must still leave 0600.
    ASSERT_EQ(kseal({"config", "init"}, QStringLiteral("umask 022")).status, 0);
    EXPECT_EQ(mode(path()), 0600u);
    // Loosened to 0644 so the following set must tighten it back to 0600.
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                  | QFileDevice::ReadOther));
    ASSERT_EQ(mode(path()), 0644u);
    ASSERT_EQ(kseal({"config", "set", "Server", "https://seal.example"}).status, 0);
    EXPECT_EQ(mode(path()), 0600u);

    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    // kSettings::store runs inside this test process, so XDG_CONFIG_HOME is pointed at the fixture
    // here and restored afterwards, unset if it was unset before, so later tests see the original
    // environment.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    EXPECT_EQ(kSettings::store("TodayNotTips", "1"), 0);
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
    EXPECT_EQ(mode(path()), 0600u);
    EXPECT_TRUE(read(path()).contains("<TodayNotTips>1</TodayNotTips>"));
}

TEST_F(ConfigCommandTest, WriteOverFileSizeLimitKeepsFormerFile)
{
    ASSERT_EQ(kseal({"config", "init"}).status, 0);
    ASSERT_EQ(kseal({"config", "set", "Server", "http://127.0.0.1:1"}).status, 0);
    const QByteArray before = read(path());
    // "ulimit -f 0" lets kseal write no file data, so writing the 4096-character value fails.
    // kseal must say the file is unchanged, and the former content must remain.
    Outcome r = kseal({"config", "set", "Server", QString(4096, QLatin1Char('x'))}, QStringLiteral("ulimit -f 0"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("unchanged"))) << r.err.toStdString();
    EXPECT_EQ(read(path()), before);
}

} // namespace
