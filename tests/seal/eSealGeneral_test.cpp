// General seals read from the seal server's JSON.
#include "eSealGeneral.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include <QDateTime>

#include "kSealTestKit.h"

using namespace sealtest;

namespace {

// A seal object text with every key; drop removes keys, set replaces values.
std::string sealJson(const std::vector<std::string>& drop = {},
                     const std::map<std::string, std::string>& set = {})
{
    // One reading of the clock feeds all three dates, so createDate, validStart and validEnd are
    // two days before, one day before and one day after the same instant, and a seal built here
    // passes verify while the test runs.
    const QDateTime now = QDateTime::currentDateTime();
    const QString fmt = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    // Keys are written in this array order, which the test of a missing validEnd relies on; values
    // go between quotes unescaped, so an override must not contain a quote or backslash.
    const std::pair<std::string, std::string> keys[] = {
        {"sealCode", "SC-0001"},
        {"sealName", "\xE5\x85\xAC\xE7\xAB\xA0"},
        {"sealType", "02"},
        {"width", "160"},
        {"height", "150"},
        {"sealFormat", "png"},
        {"sealData", QByteArray("\x89PNG picture").toBase64().toStdString()},
        {"createDate", now.addDays(-2).toString(fmt).toStdString()},
        {"validStart", now.addDays(-1).toString(fmt).toStdString()},
        {"validEnd", now.addDays(1).toString(fmt).toStdString()},
        {"sealDesc", "for contracts"},
        {"cert", certFixture("sm2_ee.der").toBase64().toStdString()},
    };
    std::string json = "{";
    for (const auto& [key, value] : keys) {
        // A dropped key is left out entirely rather than written with an empty value.
        if (std::find(drop.begin(), drop.end(), key) != drop.end())
            continue;
        const auto it = set.find(key);
        const std::string v = it != set.end() ? it->second : value;
        // json.size() > 1 means a pair already follows the opening brace, so every pair but the
        // first gets a leading comma; with sealCode dropped, sealName is written first with no
        // comma.
        json += (json.size() > 1 ? ",\"" : "\"") + key + "\":\"" + v + "\"";
    }
    return json + "}";
}

TEST(eSealGeneral, FullObjectLoadsEveryField)
{
    eSealGeneral seal;
    const std::string json = sealJson();
    // ASSERT stops here, since every getter below would only report defaults after a failed load.
    ASSERT_TRUE(seal.loadJson(json));
    EXPECT_EQ(seal.getEsID(), "SC-0001");
    EXPECT_EQ(seal.getSealName(), "\xE5\x85\xAC\xE7\xAB\xA0");
    // The two-digit text "02" comes back as the number 2.
    EXPECT_EQ(seal.getSealType(), 2);
    EXPECT_EQ(seal.getImageWidth(), 160);
    EXPECT_EQ(seal.getImageHeight(), 150);
    EXPECT_EQ(seal.getImageType(), "png");
    EXPECT_EQ(seal.getImageData(), QByteArray("\x89PNG picture"));
    EXPECT_EQ(seal.getImageDataB64(), QByteArray("\x89PNG picture").toBase64().toStdString());
    EXPECT_EQ(seal.getSealDataType(), ESEAL_DATA_GENERAL);
    EXPECT_FALSE(seal.isSm2Seal());
    EXPECT_EQ(seal.getSealDesc(), "for contracts");
    EXPECT_EQ(seal.getCertList(), QList<QByteArray>{certFixture("sm2_ee.der")});
    // The seal data is the JSON text itself, not the picture.
    EXPECT_EQ(seal.getSealData(), QByteArray::fromStdString(json));
    EXPECT_EQ(seal.getSealDataB64(), QByteArray::fromStdString(json).toBase64().toStdString());
    EXPECT_TRUE(seal.getValidStart().isValid());
    // Passes only because the default dates bracket the current time.
    EXPECT_EQ(seal.verify(), ESEAL_VERIFY_OK);
}

TEST(eSealGeneral, KeyRules)
{
    // Each row gives the expected load result and the sealType and width seen afterwards, even
    // when loading fails; "01" and "04" map to 1 and 4 while "4" and "05" leave 0, "120px" gives
    // 120 and "wide" gives 0, a missing sealCode leaves both at 0, and a missing validEnd keeps 2
    // and 160.
    struct Row
    {
        const char* name;
        std::string json;
        bool loads;
        int sealType;
        int width;
    } rows[] = {
        {"without the optional keys", sealJson({"sealDesc", "cert"}), true, 2, 160},
        {"sealType 01", sealJson({}, {{"sealType", "01"}}), true, 1, 160},
        {"sealType 04", sealJson({}, {{"sealType", "04"}}), true, 4, 160},
        {"sealType one digit", sealJson({}, {{"sealType", "4"}}), true, 0, 160},
        {"sealType 05", sealJson({}, {{"sealType", "05"}}), true, 0, 160},
        {"width with a unit", sealJson({}, {{"width", "120px"}}), true, 2, 120},
        {"width not a number", sealJson({}, {{"width", "wide"}}), true, 2, 0},
        {"without sealCode", sealJson({"sealCode"}), false, 0, 0},
        {"without validEnd", sealJson({"validEnd"}), false, 2, 160},
        {"not JSON", "{\"sealCode\":", false, 0, 0},
        {"empty text", "", false, 0, 0},
    };
    for (const Row& row : rows) {
        // Failures inside the loop are reported with the row's name.
        SCOPED_TRACE(row.name);
        // A new seal per row, so values from an earlier row cannot satisfy a later one.
        eSealGeneral seal;
        EXPECT_EQ(seal.loadJson(row.json), row.loads);
        EXPECT_EQ(seal.getSealType(), row.sealType);
        EXPECT_EQ(seal.getImageWidth(), row.width);
    }
}

// A missing required key stops the reading; what came before it stays.
TEST(eSealGeneral, MissingValidEndKeepsWhatWasRead)
{
    eSealGeneral seal;
    // sealDesc follows validEnd in key order, so it stays empty, and verify reports the validity
    // error because no end date was read.
    EXPECT_FALSE(seal.loadJson(sealJson({"validEnd"})));
    EXPECT_EQ(seal.getSealName(), "\xE5\x85\xAC\xE7\xAB\xA0");
    EXPECT_EQ(seal.getImageHeight(), 150);
    EXPECT_EQ(seal.getImageData(), QByteArray("\x89PNG picture"));
    EXPECT_TRUE(seal.getValidStart().isValid());
    EXPECT_FALSE(seal.getValidEnd().isValid());
    EXPECT_TRUE(seal.getSealDesc().empty());
    EXPECT_EQ(seal.verify(), ESEAL_ERR_VALIDITY);
}

TEST(eSealGeneral, ValidityPeriod)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString fmt = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    // Formats a date the same way sealJson does, offset from one shared clock reading.
    const auto at = [&](int days) { return now.addDays(days).toString(fmt).toStdString(); };
    struct Row
    {
        const char* name;
        std::string start, end;
        int expected;
    } rows[] = {
        {"inside", at(-1), at(1), ESEAL_VERIFY_OK},
        {"ended yesterday", at(-10), at(-1), ESEAL_ERR_VALIDITY},
        {"starts tomorrow", at(1), at(10), ESEAL_ERR_VALIDITY},
        {"start not a date", "soon", at(10), ESEAL_ERR_VALIDITY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        eSealGeneral seal;
        // Even unparseable date text loads; only verify rejects it, as the last row expects.
        ASSERT_TRUE(seal.loadJson(sealJson({}, {{"validStart", row.start}, {"validEnd", row.end}})));
        EXPECT_EQ(seal.verify(), row.expected);
    }
}

TEST(eSealGeneral, PictureThatIsNotBase64LeavesTheBytesEmpty)
{
    eSealGeneral seal;
    // Loading still succeeds: the base64 text is kept as given while the decoded bytes stay empty.
    ASSERT_TRUE(seal.loadJson(sealJson({}, {{"sealData", "%%%"}})));
    EXPECT_EQ(seal.getImageDataB64(), "%%%");
    EXPECT_TRUE(seal.getImageData().isEmpty());
    // The default JSON carries exactly one certificate.
    EXPECT_EQ(seal.getCertList().size(), 1);
    // Loading again replaces the list instead of adding to it.
    ASSERT_TRUE(seal.loadJson(sealJson({}, {{"cert", "not base64!"}})));
    // A certificate that is not valid base64 produces no entry at all.
    EXPECT_TRUE(seal.getCertList().isEmpty());
}

TEST(eSealGeneral, PlainLoadKeepsBytesWithoutParsing)
{
    eSealGeneral seal;
    // Raw bytes are accepted without any JSON parsing; they become the seal data and no field is
    // filled.
    EXPECT_TRUE(seal.load(QByteArray("anything")));
    EXPECT_EQ(seal.getSealDataB64(), QByteArray("anything").toBase64().toStdString());
    EXPECT_TRUE(seal.getEsID().empty());
}

} // namespace
