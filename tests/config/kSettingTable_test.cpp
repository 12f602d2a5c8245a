// The table of settings: every key's reading at its limits, the README's list of keys, and the
// snapshot of the file that notices every change.
#include "kSettingTable.h"

#include <climits>
#include <map>
#include <set>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "kConfigFile.h"
#include "kSettings.h"

namespace {

using Kind = kSettingSpec::Kind;

// Every key's fallback is a value its own kind takes, and an empty text reads as it.
TEST(SettingTable, EveryFallbackIsAValueOfItsKind)
{
    std::set<std::string> names;
    for (const kSettingSpec& spec : kSettingTable::all()) {
        SCOPED_TRACE(spec.name);
        EXPECT_TRUE(names.insert(spec.name).second) << "a key twice";
        EXPECT_EQ(kSettingTable::find(spec.name), &spec);
        EXPECT_NE(std::string(spec.text), "");
        EXPECT_EQ(kSettingTable::value(spec, ""), spec.fallback);
        if (*spec.fallback) {
            std::string v;
            EXPECT_EQ(kSettingTable::read(spec, spec.fallback, v), kSettingTable::Reading::Taken);
            EXPECT_EQ(v, spec.fallback);
        } else {
            // Only a text, or what a receiver decides, may be empty by default.
            EXPECT_TRUE(spec.kind == Kind::Text || spec.owner == kSettingSpec::Owner::Receiver);
        }
        EXPECT_EQ(kSettings().text(spec.name), spec.fallback);
    }
    EXPECT_EQ(kSettingTable::find("server"), nullptr) << "names are exact";
    EXPECT_EQ(kSettingTable::find(""), nullptr);
}

// Each kind at its limits, on real keys of the table.
TEST(SettingTable, KindsReadAtTheirLimits)
{
    const std::string longId(8191, 'i');
    const struct
    {
        const char* key;
        std::string text;
        std::string value; // what the key then has
    } cases[] = {
        // Number: digits with an optional '-', cut into the range; anything else the fallback.
        {"NetTimeout", "1", "1"},
        {"NetTimeout", "0", "1"},
        {"NetTimeout", "-1", "1"},
        {"NetTimeout", "3600", "3600"},
        {"NetTimeout", "3601", "3600"},
        {"NetTimeout", "999999999999999999", "3600"},
        {"NetTimeout", "1000000000000000000", "30"},
        {"NetTimeout", "-", "30"},
        {"NetTimeout", "+5", "30"},
        {"NetTimeout", " 5", "30"},
        {"NetTimeout", "5 ", "30"},
        {"NetTimeout", "0x10", "30"},
        {"NetTimeout", "007", "7"},
        {"SoftTokenKdfIterations", "999", "1000"},
        {"SoftTokenKdfIterations", "1000", "1000"},
        {"SoftTokenKdfIterations", "2000000", "2000000"},
        {"SoftTokenKdfIterations", "2000001", "2000000"},
        {"SoftTokenKdfIterations", "many", ""},
        {"SoftTokenKdfCost", "9", "10"},
        {"SoftTokenKdfCost", "10", "10"},
        {"SoftTokenKdfCost", "16", "16"},
        {"SoftTokenKdfCost", "17", "16"},
        {"SoftTokenKdfCost", "015", "15"},
        {"SoftTokenKdfCost", "many", ""},
        {"TodayNotTips", "-2147483649", std::to_string(INT_MIN)},
        {"TodayNotTips", "2147483648", std::to_string(INT_MAX)},
        {"TodayNotTips", "2", "2"},
        // Flag: 1/true and 0/false in any case; anything else the fallback.
        {"VerifyCertOffline", "1", "1"},
        {"VerifyCertOffline", "TRUE", "1"},
        {"VerifyCertOffline", "yes", "0"},
        {"VerifyCertOffline", " 1", "0"},
        {"CheckSealCert", "0", "0"},
        {"CheckSealCert", "False", "0"},
        {"CheckSealCert", "off", "1"},
        // Text with a length range.
        {"SM2UserId", "1", "1"},
        {"SM2UserId", longId, longId},
        {"SM2UserId", longId + "i", "4427093696512046"},
        // Path: absolute only.
        {"SoftTokenDir", "/t", "/t"},
        {"SoftTokenDir", "t", ""},
        {"SoftTokenDir", "./t", ""},
        // Text without a range: as stored.
        {"Server", " http://x ", " http://x "},
        // Choice: one of its words in any case, read as listed; anything else empty (ours).
        {"CryptoEngine", "openssl", "openssl"},
        {"CryptoEngine", "OpenSSL", "openssl"},
        {"CryptoEngine", "", ""},
        {"CryptoEngine", "ours", ""},
        {"CryptoEngine", "openssl ", ""},
        {"CryptoEngine", "opens", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = '" + c.text.substr(0, 40) + "'");
        EXPECT_EQ(kSettings::of({{c.key, c.text}}).text(c.key), c.value);
    }
    EXPECT_EQ(kSettings::of({{"NetTimeout", "3601"}}).number("NetTimeout"), 3600);
    EXPECT_EQ(kSettings::of({{"ow", "true"}}).flag("ow"), true);
    EXPECT_EQ(kSettings().flag("CheckSealStatus"), true);
    EXPECT_EQ(kSettings().number("SoftTokenKdfIterations"), 0) << "the token's own default";
}

// Key settings go through the one Base64 reading: blanks are ignored, padding is required,
// "=" stands only at the end, and the bytes must be exactly 16. A refused key is no key.
TEST(SettingTable, KeySettingsReadTheOneWay)
{
    const QByteArray bytes = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const struct
    {
        const char* name;
        std::string text;
        bool taken;
    } cases[] = {
        {"canonical", "AAECAwQFBgcICQoLDA0ODw==", true},
        {"trailing blank", "AAECAwQFBgcICQoLDA0ODw== ", true},
        {"line break inside", "AAECAwQFBgcI\nCQoLDA0ODw==\n", true},
        {"without padding", "AAECAwQFBgcICQoLDA0ODw", false},
        {"one pad missing", "AAECAwQFBgcICQoLDA0ODw=", false},
        {"= inside", "AAECAwQF=gcICQoLDA0ODw==", false},
        {"URL-safe digits", "AAECAwQFBgcICQoLDA0OD_==", false},
        {"15 bytes", "AAECAwQFBgcICQoLDA0O", false},
        {"17 bytes", "AAECAwQFBgcICQoLDA0ODxA=", false},
        {"bits under the padding", "AAECAwQFBgcICQoLDA0ODx==", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* key : {"TransportKey", "UKeyIndexKey", "UKeySealKey"}) {
            QByteArray out = "untouched";
            const kSettings s = kSettings::of({{key, c.text}});
            EXPECT_EQ(s.key(key, out), c.taken) << key;
            EXPECT_EQ(out, c.taken ? bytes : QByteArray("untouched")) << key;
            EXPECT_EQ(s.text(key), c.taken ? c.text : std::string()) << key;
        }
    }
    QByteArray fallback;
    ASSERT_TRUE(kSettings().key("TransportKey", fallback));
    EXPECT_EQ(fallback, QByteArray::fromBase64("Tq3vX0pLm8RzW2aYc5NkHg=="));
    EXPECT_FALSE(kSettings().key("SM2UserId", fallback)) << "not a key setting";
}

// The README's table of keys is the table's: same keys, same defaults.
TEST(SettingTable, ReadmeListsEveryKeyAndNoOther)
{
    QFile readme(QStringLiteral(KSEAL_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const int from = text.indexOf(QStringLiteral("\n## Configuration\n"));
    ASSERT_GE(from, 0);
    const int to = text.indexOf(QStringLiteral("\n## "), from + 1);
    const QString section = text.mid(from, to < 0 ? -1 : to - from);
    std::map<std::string, std::string> listed; // key, default column
    const QRegularExpression row(QStringLiteral("^\\| `([A-Za-z0-9]+)` \\|([^|]*)\\|"),
                                 QRegularExpression::MultilineOption);
    for (auto it = row.globalMatch(section); it.hasNext();) {
        const auto m = it.next();
        EXPECT_TRUE(listed.emplace(m.captured(1).toStdString(), m.captured(2).trimmed().toStdString()).second)
            << m.captured(1).toStdString() << " twice";
    }
    for (const kSettingSpec& spec : kSettingTable::all()) {
        SCOPED_TRACE(spec.name);
        const auto it = listed.find(spec.name);
        ASSERT_NE(it, listed.end()) << "missing from the README";
        if (spec.owner == kSettingSpec::Owner::Table)
            EXPECT_EQ(it->second, *spec.fallback ? "`" + std::string(spec.fallback) + "`" : std::string());
        else
            EXPECT_FALSE(it->second.empty()) << "the README says what the receiver does";
        listed.erase(it);
    }
    for (const auto& [name, fallback] : listed)
        ADD_FAILURE() << name << " is in the README but not in the table";
}

class SettingsFileTest : public ::testing::Test
{
protected:
    QString path() const { return dir.filePath(QStringLiteral("QuireMainCfg.dll")); }
    // Rewrites the file in place (same inode), as an editor or a test does.
    void write(const QByteArray& content)
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(content), content.size());
    }
    QTemporaryDir dir;
};

TEST_F(SettingsFileTest, SnapshotHoldsTextsAttributesAndStatuses)
{
    write("<Quire><Global><Server>http://a</Server><ow/><Server>second</Server>"
          "<TodayNotTips day=\"20260101\" remaindays=\"30\">1</TodayNotTips></Global></Quire>");
    const kSettings s = kSettings::read(path());
    EXPECT_EQ(s.status(), 0);
    EXPECT_EQ(s.stored("Server"), "http://a") << "the first of two elements counts";
    EXPECT_TRUE(s.has("ow"));
    EXPECT_EQ(s.status("ow"), 0);
    EXPECT_EQ(s.status("UserAccount"), kConfigFile::StatusMissing);
    EXPECT_EQ(s.text("ow"), "0");
    EXPECT_EQ(s.attribute("TodayNotTips", "remaindays"), "30");
    EXPECT_EQ(s.attribute("TodayNotTips", "absent"), "");
    EXPECT_EQ(s.number("TodayNotTips"), 1);

    const struct
    {
        const char* name;
        QByteArray content; // null: no file
        int status;
    } cases[] = {
        {"no file", QByteArray(), kConfigFile::StatusOpenFailed},
        {"not XML", "<Quire><Global>", kConfigFile::StatusBadXml},
        {"another root", "<Other><Global/></Other>", kConfigFile::StatusBadXml},
        {"no section", "<Quire><Other/></Quire>", kConfigFile::StatusMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        if (!c.content.isNull())
            write(c.content);
        const kSettings broken = kSettings::read(path());
        EXPECT_EQ(broken.status(), c.status);
        EXPECT_EQ(broken.status("Server"), c.status);
        EXPECT_EQ(broken.text("NetTimeout"), "30") << "fallbacks stay";
    }
}

// The parsed section is kept only while the file holds the very same bytes: rewrites within
// one clock tick, of the same size, in the same inode, all show.
TEST_F(SettingsFileTest, EveryChangeOfTheFileIsRead)
{
    for (int round = 0; round < 50; ++round) {
        const std::string value = std::to_string(10 + round % 2);
        write(QByteArray("<Quire><Global><NetTimeout>") + value.c_str() + "</NetTimeout></Global></Quire>");
        EXPECT_EQ(kSettings::read(path()).text("NetTimeout"), value);
    }
    write("garbage");
    EXPECT_EQ(kSettings::read(path()).status(), kConfigFile::StatusBadXml);
    write("<Quire><Global><NetTimeout>9</NetTimeout></Global></Quire>");
    EXPECT_EQ(kSettings::read(path()).text("NetTimeout"), "9");
    // Another file of the same content reads as its own.
    QTemporaryDir other;
    const QString second = other.filePath(QStringLiteral("cfg"));
    QFile::copy(path(), second);
    EXPECT_EQ(kSettings::read(second).text("NetTimeout"), "9");
    QFile::remove(second);
    EXPECT_EQ(kSettings::read(second).status(), kConfigFile::StatusOpenFailed);
}

TEST_F(SettingsFileTest, AFileOverOneMebibyteIsNoConfiguration)
{
    const QByteArray head = "<Quire><Global><Server>x</Server></Global></Quire>";
    QByteArray atLimit = head + QByteArray(int(kConfigFile::kMaxFileBytes) - head.size(), ' ');
    ASSERT_EQ(atLimit.size(), kConfigFile::kMaxFileBytes);
    write(atLimit);
    EXPECT_EQ(kSettings::read(path()).stored("Server"), "x");
    write(atLimit + " ");
    EXPECT_EQ(kSettings::read(path()).status(), kConfigFile::StatusBadXml);
}

TEST_F(SettingsFileTest, WritersGoToTheConfigurationFile)
{
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    const QString file = kConfigFile::defaultPath();
    EXPECT_EQ(kSettings::store("Server", "x"), kConfigFile::StatusOpenFailed);
    ASSERT_TRUE(QDir().mkpath(file.left(file.lastIndexOf(QLatin1Char('/')))));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<Quire><Global/></Quire>");
    f.close();
    EXPECT_EQ(kSettings::store("Server", "http://b"), 0);
    EXPECT_EQ(kSettings::storeAttribute("TodayNotTips", "day", "20260102"), 0);
    const kSettings s = kSettings::current();
    EXPECT_EQ(s.stored("Server"), "http://b");
    EXPECT_EQ(s.attribute("TodayNotTips", "day"), "20260102");
    qunsetenv("XDG_CONFIG_HOME");
}

} // namespace
