// The reference Host: plug-in folder loading and unloading, registry, log file, error texts.
#include <set>
#include <string>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "IPlugin.h"
#include "ISealSignPlugin.h"
#include "kPlatformHost.h"

namespace {

QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Log lines without their time stamps; fails the test on a line without one.
QStringList messages(const QString& path)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    QStringList out;
    for (const QString& line : readLines(path)) {
        const QRegularExpressionMatch m = stamp.match(line);
        EXPECT_TRUE(m.hasMatch()) << line.toStdString();
        out << line.mid(m.capturedLength());
    }
    return out;
}

class kNamedPlugin : public IPlugin
{
public:
    explicit kNamedPlugin(std::string name) : m_name(std::move(name)) {}
    char* GetName() override { return m_name.data(); }
    char* GetDesc() override { return m_name.data(); }
    char* GetVersion() override { return m_name.data(); }
    int Type() override { return 0; }
    int Release() override { return 0; }
    int RecycleMemory() override { return 0; }
    int GetCapability() override { return 0; }

private:
    std::string m_name;
};

class PlatformHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        host.setLogFile(dir.filePath("host.log"));
    }
    QString log() const { return dir.filePath("host.log"); }

    QTemporaryDir dir;
    kPlatformHost host;
};

TEST_F(PlatformHost, LoadsAFolderInNameOrderAndUnloadsInReverse)
{
    const QDir plugins(dir.filePath("plugins"));
    ASSERT_TRUE(QDir().mkpath(plugins.path()));
    // Copies so the folder also holds what must be skipped.
    for (const char* lib : {"libbeta.so", "libalpha.so", "libnoentry.so"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(KSEAL_HOST_TEST_PLUGINS "/") + lib, plugins.filePath(lib))) << lib;
    QFile broken(plugins.filePath("libbroken.so"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not an ELF file");
    broken.close();
    QFile other(plugins.filePath("notes.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    EXPECT_EQ(host.loadPlugins(plugins.path()), 2);
    ASSERT_EQ(host.loadedLibraries().size(), 2u);
    EXPECT_TRUE(host.loadedLibraries()[0].endsWith("libalpha.so"));
    EXPECT_TRUE(host.loadedLibraries()[1].endsWith("libbeta.so"));
    IPlugin* alpha = host.findPlugin("IAlpha");
    ASSERT_NE(alpha, nullptr);
    EXPECT_STREQ(alpha->GetName(), "IAlpha");
    IPlugin* queried = nullptr;
    EXPECT_EQ(host.QueryPlugin("IBeta", &queried), 0);
    EXPECT_EQ(queried, host.findPlugin("IBeta"));
    EXPECT_EQ(host.findPlugin("INoEntry"), nullptr);

    host.unloadAll();
    EXPECT_EQ(host.findPlugin("IAlpha"), nullptr);
    EXPECT_EQ(host.findPlugin("IBeta"), nullptr);
    EXPECT_TRUE(host.loadedLibraries().empty());

    const QString p = plugins.path() + "/";
    const QStringList expected = {
        "load IAlpha",
        "loaded " + p + "libalpha.so",
        "load IBeta",
        "loaded " + p + "libbeta.so",
        "skipped " + p + "libbroken.so: ",
        "skipped " + p + "libnoentry.so: no LoadPlugin",
        "unload IBeta",
        "unloaded " + p + "libbeta.so",
        "unload IAlpha",
        "unloaded " + p + "libalpha.so",
    };
    const QStringList got = messages(log());
    ASSERT_EQ(got.size(), expected.size()) << got.join('\n').toStdString();
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(got[i].startsWith(expected[i])) << got[i].toStdString() << "\nexpected: " << expected[i].toStdString();
}

TEST_F(PlatformHost, MissingFolderLoadsNothing)
{
    EXPECT_EQ(host.loadPlugins(dir.filePath("absent")), 0);
    host.unloadAll();
    EXPECT_TRUE(host.loadedLibraries().empty());
}

TEST_F(PlatformHost, RealSealPluginLoadsAndReachesTheHost)
{
    ASSERT_GE(host.loadPlugins(KSEAL_PLUGIN_DIR), 1);
    auto* plugin = dynamic_cast<ISealSignPlugin*>(host.findPlugin("ISealSignPlugin"));
    ASSERT_NE(plugin, nullptr);
    EXPECT_NE(host.symbolOf(plugin, "kGetVersion"), nullptr);
    EXPECT_EQ(host.symbolOf(plugin, "NoSuchSymbol"), nullptr);
    host.SetLastErrorCode(0x303);
    EXPECT_EQ(plugin->GetLastErrorCode(), 0x303);
    EXPECT_STREQ(plugin->GetErrorString(1024), "the subject is not found");
    host.unloadAll();
    EXPECT_EQ(host.findPlugin("ISealSignPlugin"), nullptr);
}

TEST_F(PlatformHost, RegistryByInterfaceName)
{
    kNamedPlugin first("IUtilityPlugin"), second("IUtilityPlugin"), other("IUKeyPlugin");
    host.RegisterPlugin(&first);
    host.RegisterPlugin(&other);
    host.RegisterPlugin(nullptr);
    EXPECT_EQ(host.findPlugin("IUtilityPlugin"), &first);

    IPlugin* out = nullptr;
    EXPECT_NE(host.QueryPlugin("INothing", &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(host.QueryPlugin(nullptr, &out), 0);
    EXPECT_NE(host.QueryPlugin("IUKeyPlugin", nullptr), 0);

    host.RegisterPlugin(&second); // a later registration replaces the earlier
    EXPECT_EQ(host.findPlugin("IUtilityPlugin"), &second);
    host.UnregisterPlugin(&first); // no longer registered: nothing changes
    EXPECT_EQ(host.findPlugin("IUtilityPlugin"), &second);
    host.UnregisterPlugin(&second);
    EXPECT_EQ(host.findPlugin("IUtilityPlugin"), nullptr);
    EXPECT_EQ(host.findPlugin("IUKeyPlugin"), &other);
}

TEST_F(PlatformHost, LastErrorCodeRoundTrips)
{
    EXPECT_EQ(host.GetLastErrorCode(), 0);
    host.SetLastErrorCode(167772196);
    EXPECT_EQ(host.GetLastErrorCode(), 167772196);
}

TEST_F(PlatformHost, EveryDefinedCodeHasItsOwnText)
{
    const unsigned long codes[] = {1,    2,    16,   18,   50,   80,   81,   258,  409,       672,       688,
                                   690,  691,  768,  769,  770,  771,  772,  773,  774,       775,       1024,
                                   1536, 1552, 1553, 1554, 1555, 1568, 1569, 1570, 167772164, 167772166, 167772196,
                                   167772209};
    std::set<std::string> seen;
    for (unsigned long code : codes) {
        SCOPED_TRACE(code);
        const std::string text = host.GetErrorString(code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("unknown"), std::string::npos) << text;
        EXPECT_TRUE(seen.insert(text).second) << "shared text: " << text;
    }
    EXPECT_EQ(std::string(host.GetErrorString(1571)), "the key cannot set up the decryption");
    EXPECT_NE(std::string(host.GetErrorString(404)).find("404"), std::string::npos);
    EXPECT_NE(std::string(host.GetErrorString(123456789)).find("123456789"), std::string::npos);
}

TEST_F(PlatformHost, LogLinesAreTimeStampedOnePerCall)
{
    host.WriteLog(QStringLiteral("[kSubjectManager.cpp:kSubjectManager::GetSeal:10] Start"));
    host.WriteLog(QStringLiteral("two\nlines"));
    EXPECT_EQ(messages(log()),
              (QStringList{"[kSubjectManager.cpp:kSubjectManager::GetSeal:10] Start", "two lines"}));
}

TEST_F(PlatformHost, LogFileAndFolderAreCreatedOnFirstLine)
{
    const QString nested = dir.filePath("a/b/c.log");
    host.setLogFile(nested);
    EXPECT_FALSE(QFile::exists(nested));
    host.WriteLog(QStringLiteral("hello"));
    EXPECT_EQ(messages(nested), QStringList{"hello"});
}

TEST_F(PlatformHost, UnwritableLogDropsLinesQuietly)
{
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    host.setLogFile(dir.filePath("file/inside.log")); // a file stands where the folder should be
    host.WriteLog(QStringLiteral("lost"));
    EXPECT_FALSE(QFile::exists(dir.filePath("file/inside.log")));
}

TEST(PlatformHostDefaults, LogGoesUnderTheUserStateFolder)
{
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    qputenv("XDG_STATE_HOME", dir.path().toUtf8());
    EXPECT_EQ(kPlatformHost::defaultLogFile(), dir.path() + "/kseal/kseal.log");
    {
        kPlatformHost host;
        host.WriteLog(QStringLiteral("first"));
        EXPECT_TRUE(QFile::exists(dir.path() + "/kseal/kseal.log"));
    }
    // Relative or empty: the XDG fallback under the home folder.
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(kPlatformHost::defaultLogFile(), dir.path() + "/.local/state/kseal/kseal.log");
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(kPlatformHost::defaultLogFile(), dir.path() + "/.local/state/kseal/kseal.log");

    qputenv("HOME", savedHome);
    if (savedState.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", savedState);
}

} // namespace
