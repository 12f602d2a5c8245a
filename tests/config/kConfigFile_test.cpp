// Configuration file: path rule, read statuses, writes, and writes that cannot complete.
#include "kConfigFile.h"

#include "kRuntime.h"
#include "kSettings.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A well-formed file used as the base for most cases. It has root Quire and section Global, one
// filled key, one empty key (ow), a UTF-8 value and an element with attributes.
const char kGood[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Quire>\n"
    "    <Global>\n"
    "        <Server>http://127.0.0.1:8080</Server>\n"
    "        <ow></ow>\n"
    "        <UserAccount>\xe5\xbc\xa0\xe4\xb8\x89</UserAccount>\n"
    "        <TodayNotTips day=\"20261212\" remaindays=\"30\">1</TodayNotTips>\n"
    "    </Global>\n"
    "</Quire>\n";

class ConfigFileTest : public ::testing::Test
{
protected:
    // Every call writes the same file name, so each case overwrites the file of the one before.
    // EXPECT is used because gtest's ASSERT cannot appear in a function that returns a value.
    QString write(const QByteArray& content)
    {
        const QString path = dir.filePath(QStringLiteral("QuireMainCfg.dll"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        return path;
    }
    // A missing file reads as an empty array, which compares equal to the null content of the
    // no-file cases.
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
};

// The expected roots show the rule. Backslashes become slashes, and a trailing exact "bin" folder
// is dropped from the module's folder. Then the last two folder names are appended to the
// application-data folder. For example, /opt/Maker/Product/bin/lib… gives /opt/Maker/Product,
// whose last two names, Maker and Product, give /users/u/.config/Maker/Product.
TEST(ConfigRootTest, HostDirectoryRule)
{
    struct Case { const char* appData; const char* module; const char* root; };
    const Case cases[] = {
        {"C:\\Users\\u\\AppData\\Roaming", "C:\\Maker\\Product\\bin\\kPlatformMain.dll",
         "C:/Users/u/AppData/Roaming/Maker/Product"},
        {"C:\\Users\\u\\AppData\\Roaming", "C:\\Maker\\Product\\kPlatformMain.dll",
         "C:/Users/u/AppData/Roaming/Maker/Product"},
        {"/users/u/.config", "/opt/Maker/Product/bin/libkPlatformMain.so", "/users/u/.config/Maker/Product"},
        {"/users/u/.config", "/opt/Maker/Product/libkPlatformMain.so", "/users/u/.config/Maker/Product"},
        // Only the exact lower-case "bin" is cut.
        {"/c", "/opt/Maker/Product/Bin/libkPlatformMain.so", "/c/Product/Bin"},
        // "\bin" alone is not longer than 4 characters, so it stays.
        {"/c", "\\bin\\kPlatformMain.dll", "/c//bin"},
        {"/c", "/x/binary/libkPlatformMain.so", "/c/x/binary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        EXPECT_EQ(kConfigFile::configRootFor(QString::fromUtf8(c.appData), QString::fromUtf8(c.module)),
                  QString::fromUtf8(c.root));
    }
}

// An installed Host is known by the installed layout; a build folder, an application folder and
// any other place keep the Host directory rule.
TEST(ConfigRootTest, InstalledLayoutRule)
{
    using Rule = kConfigFile::RootRule;
    // A scratch install root holding an empty Host library in the installed folder. A program in
    // <prefix>/bin is judged Installed only because that file exists beside it, while a Host
    // library in an installed-shaped path counts as Installed even under /usr, where no file was
    // made.
    QTemporaryDir prefix;
    const QString hostFolder = kConfigFile::installedHostFolder();
    ASSERT_TRUE(hostFolder.startsWith(QStringLiteral("lib")) && hostFolder.endsWith(QStringLiteral("/kseal")));
    ASSERT_TRUE(QDir().mkpath(prefix.filePath(hostFolder)));
    QFile host(prefix.filePath(hostFolder + QStringLiteral("/libkPlatformMain.so")));
    ASSERT_TRUE(host.open(QIODevice::WriteOnly));
    host.close();
    const QString elsewhere = prefix.filePath(QStringLiteral("elsewhere"));
    struct Case { QString module; Rule rule; };
    const Case cases[] = {
        // The Host library in its installed folder, whatever the prefix (/usr, a scratch root).
        {QStringLiteral("/usr/") + hostFolder + QStringLiteral("/libkPlatformMain.so"), Rule::Installed},
        {prefix.filePath(hostFolder + QStringLiteral("/libkPlatformMain.so")), Rule::Installed},
        {elsewhere + QStringLiteral("/src/build/bin/libkPlatformMain.so"), Rule::HostDirectory},
        {QStringLiteral("/opt/Maker/Product/bin/libkPlatformMain.so"), Rule::HostDirectory},
        {QStringLiteral("/usr/lib/other/kseal/libkPlatformMain.so"), Rule::HostDirectory},
        // A program: in <prefix>/bin beside the installed Host library, or not.
        {prefix.filePath(QStringLiteral("bin/ksealserver")), Rule::Installed},
        {prefix.filePath(QStringLiteral("sbin/ksealserver")), Rule::HostDirectory},
        {elsewhere + QStringLiteral("/bin/ksealserver"), Rule::HostDirectory},
        {elsewhere + QStringLiteral("/src/build/bin/ksealserver"), Rule::HostDirectory},
        // Another library of the installed folder is no Host library.
        {prefix.filePath(hostFolder + QStringLiteral("/libkSoftToken.so")), Rule::HostDirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module.toStdString());
        EXPECT_EQ(kConfigFile::rootRuleFor(c.module), c.rule);
    }
    // This test runs from the build folder: the Host directory rule.
    EXPECT_EQ(kConfigFile::rootRule(), Rule::HostDirectory);
}

TEST(ConfigRootTest, DefaultPathEndsWithFileName)
{
    EXPECT_TRUE(kConfigFile::defaultPath().endsWith(QStringLiteral("/cfgs/QuireMainCfg.dll")));
}

// Each failing read returns an empty string, and the status tells the cases apart: 48 when the
// file cannot be opened, 49 for broken XML or another root, 50 for a missing key or section. The
// status is 0 for a key that is present but empty, such as ow.
TEST_F(ConfigFileTest, ReadStatuses)
{
    struct Case { const char* name; QByteArray content; bool create; const char* key; int status; std::string value; };
    const Case cases[] = {
        {"missing file", QByteArray(), false, "Server", 48, ""},
        {"broken xml", "<Quire><Global>", true, "Server", 49, ""},
        {"wrong root", "<Other><Global><Server>x</Server></Global></Other>", true, "Server", 49, ""},
        {"missing key", kGood, true, "Nope", 50, ""},
        {"empty key", kGood, true, "ow", 0, ""},
        {"value", kGood, true, "Server", 0, "http://127.0.0.1:8080"},
        {"utf-8 value", kGood, true, "UserAccount", 0, "\xe5\xbc\xa0\xe4\xb8\x89"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without a file point at another name, so the file left by the case before is never
        // read.
        const QString path = c.create ? write(c.content) : dir.filePath(QStringLiteral("absent.dll"));
        kConfigFile cfg(path);
        EXPECT_EQ(cfg.ReadText("Global", c.key), c.value);
        EXPECT_EQ(cfg.status(), c.status);
    }
    // The status reflects only the latest call: 50 after the missing section, then 0 again. An
    // absent attribute of an existing element gives an empty string with status 0, unlike a
    // missing element.
    kConfigFile cfg(write(kGood));
    EXPECT_EQ(cfg.ReadText("NoSection", "Server"), "");
    EXPECT_EQ(cfg.status(), 50);
    EXPECT_EQ(cfg.ReadAttribute("Global", "TodayNotTips", "remaindays"), "30");
    EXPECT_EQ(cfg.status(), 0);
    EXPECT_EQ(cfg.ReadAttribute("Global", "TodayNotTips", "absent"), "");
    EXPECT_EQ(cfg.status(), 0);
}

// Writing an absent key or an attribute of an absent element creates it in the section, and the
// other values, including the UTF-8 one, survive the rewrite.
TEST_F(ConfigFileTest, WriteCreatesKeyAndKeepsOthers)
{
    const QString path = write(kGood);
    kConfigFile cfg(path);
    cfg.WriteText("Global", "SourceSeal", "2");
    EXPECT_EQ(cfg.status(), 0);
    cfg.WriteText("Global", "ow", "1");
    cfg.WriteAttribute("Global", "TodayNotTips", "day", "20261213");
    cfg.WriteAttribute("Global", "Fresh", "day", "1");
    EXPECT_EQ(cfg.status(), 0);
    EXPECT_EQ(cfg.ReadText("Global", "SourceSeal"), "2");
    EXPECT_EQ(cfg.ReadText("Global", "ow"), "1");
    EXPECT_EQ(cfg.ReadText("Global", "UserAccount"), "\xe5\xbc\xa0\xe4\xb8\x89");
    EXPECT_EQ(cfg.ReadAttribute("Global", "TodayNotTips", "day"), "20261213");
    EXPECT_EQ(cfg.ReadAttribute("Global", "Fresh", "day"), "1");
    // Saved with an indent of 4 under the root's section.
    EXPECT_TRUE(read(path).contains("\n        <SourceSeal>2</SourceSeal>"));
}

// The saved file always starts with one full declaration. A shorter one is replaced and a missing
// one is inserted, never duplicated.
TEST_F(ConfigFileTest, ProcessingInstructionReplacedOrInserted)
{
    const char* const pi = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
    for (const char* content : {"<?xml version=\"1.0\"?><Quire><Global/></Quire>",
                                "<Quire><Global/></Quire>"}) {
        SCOPED_TRACE(content);
        const QString path = write(content);
        kConfigFile cfg(path);
        cfg.WriteText("Global", "Server", "s");
        ASSERT_EQ(cfg.status(), 0);
        const QByteArray saved = read(path);
        EXPECT_TRUE(saved.startsWith(pi)) << saved.constData();
        EXPECT_EQ(saved.count("<?xml"), 1);
    }
}

// A failed write leaves the disk as it was. It does not create a missing file, repair broken XML
// or add a missing section, whereas a missing key inside an existing section is created.
TEST_F(ConfigFileTest, WriteFailuresChangeNothing)
{
    struct Case { const char* name; QByteArray content; bool create; const char* section; int status; };
    const Case cases[] = {
        {"missing file is never created", QByteArray(), false, "Global", 48},
        {"broken xml", "<Quire><Global>", true, "Global", 49},
        {"missing section", kGood, true, "Other", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.create ? write(c.content) : dir.filePath(QStringLiteral("absent.dll"));
        kConfigFile cfg(path);
        cfg.WriteText(c.section, "Server", "changed");
        EXPECT_EQ(cfg.status(), c.status);
        EXPECT_EQ(read(path), c.content);
        EXPECT_EQ(QFile::exists(path), c.create);
    }
}

// A write that runs into the file-size limit: either the process dies of SIGXFSZ mid-write, or,
// with the signal ignored, the write fails and reports 51. The former file must survive both.
TEST_F(ConfigFileTest, InterruptedWriteLeavesFormerFileWhole)
{
    for (bool ignoreSignal : {false, true}) {
        SCOPED_TRACE(ignoreSignal ? "write fails with EFBIG" : "killed by SIGXFSZ");
        const QString path = write(kGood);
        // The child takes the file-size limit and the signal setting, so the test process itself
        // is never limited or killed.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (ignoreSignal)
                signal(SIGXFSZ, SIG_IGN);
            // A limit of 0 bytes makes any growth of a file fail. With the 1 MiB value the save
            // must write past it.
            rlimit limit{0, 0};
            setrlimit(RLIMIT_FSIZE, &limit);
            kConfigFile cfg(path);
            cfg.WriteText("Global", "Server", std::string(1 << 20, 'x'));
            // _exit hands the status to the parent as the exit code, without running gtest's or
            // other exit handlers in the child. Status 51 fits in the 0 to 255 range of an exit
            // code.
            _exit(cfg.status());
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (ignoreSignal) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 51);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        }
        // In both outcomes the former bytes must still be there and still parse, so the failed
        // save left no partial file.
        EXPECT_EQ(read(path), QByteArray(kGood));
        kConfigFile cfg(path);
        EXPECT_EQ(cfg.ReadText("Global", "Server"), "http://127.0.0.1:8080");
    }
}

TEST_F(ConfigFileTest, RuntimeSettingsComeFromSectionGlobalWithDefaults)
{
    // Points defaultPath, and so kSettings::current and the provider, at the temporary folder.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    const QString path = kConfigFile::defaultPath();
    ASSERT_TRUE(QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/')))));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<Quire><Global><SM2UserId>1234567812345678</SM2UserId><TransportKey/></Global></Quire>");
    f.close();

    // The plug-in's provider.
    kRuntime::setSettingProvider([](const QString& key) {
        return QString::fromStdString(kSettings::current().stored(key.toStdString()));
    });
    EXPECT_EQ(kRuntime::sm2UserId(), QByteArray("1234567812345678"));
    // Empty or absent keys keep the built-in values.
    EXPECT_EQ(kRuntime::setting(QStringLiteral("TransportKey")), kRuntime::settingDefault(QStringLiteral("TransportKey")));
    EXPECT_EQ(kRuntime::setting(QStringLiteral("UKeySealKey")), QStringLiteral("Hn5cW8qZp2LvR7xKm3TbYg=="));
    QByteArray key;
    EXPECT_TRUE(kRuntime::settingKey(QStringLiteral("UKeySealKey"), key));
    EXPECT_EQ(key, QByteArray::fromBase64("Hn5cW8qZp2LvR7xKm3TbYg=="));
    // Once the file is gone, the same call returns the built-in value, so the earlier result was
    // not kept from the first read.
    QFile::remove(path);
    EXPECT_EQ(kRuntime::sm2UserId(), QByteArray("4427093696512046"));

    // Removes the provider and the environment change, so tests run after this one see neither.
    kRuntime::setSettingProvider(nullptr);
    qunsetenv("XDG_CONFIG_HOME");
}

} // namespace
