// The one time reader and writer, with the rules of every caller in one table.
#include <gtest/gtest.h>

#include <QDateTime>

#include "kDerTime.h"

namespace {

// Seconds precision, so a fraction in the input never shows in the compared text.
const char* kFormat = "yyyy-MM-dd hh:mm:ss";

// Converts to UTC before formatting, so any offset applied by the reader shows as a shifted clock.
// An invalid result prints as "-", the table's marker for a refused text.
std::string utc(const QDateTime& t) { return t.isValid() ? t.toUTC().toString(kFormat).toStdString() : "-"; }

} // namespace

TEST(kDerTime, EachCallersRulesAtTheirLimits)
{
    const kDerTimeRules engineUtc = kDerTimeRules::engineUtcTime();
    const kDerTimeRules engineGen = kDerTimeRules::engineGeneralizedTime();
    const kDerTimeRules certUtc = kDerTimeRules::certificateUtcTime();
    const kDerTimeRules seal = kDerTimeRules::sealTime();
    const kDerTimeRules sig = kDerTimeRules::signatureText();
    const struct
    {
        const char* name;
        kDerTimeRules rules;
        const char* text;
        // Offset in seconds east of UTC at which the digits are taken. With certificate rules, -8
        // * 3600 turns "250101000000Z" into 08:00 UTC, while a seal text that writes Z keeps 00:00
        // whatever this holds.
        int fieldsOffset;
        const char* expected; // "-": refused
    } cases[] = {
        // Two-digit-year pivots: 60 for the engine, seals and signatures, 50 for certificates.
        {"engine 59 is 2059", engineUtc, "590101000000Z", 0, "2059-01-01 00:00:00"},
        {"engine 60 is 1960", engineUtc, "600101000000Z", 0, "1960-01-01 00:00:00"},
        {"certificate 49 is 2049", certUtc, "491231235959Z", 0, "2049-12-31 23:59:59"},
        {"certificate 50 is 1950", certUtc, "500101000000Z", 0, "1950-01-01 00:00:00"},
        {"seal 59 is 2059", seal, "591231000000Z", 0, "2059-12-31 00:00:00"},
        {"seal 60 is 1960", seal, "600101000000Z", 0, "1960-01-01 00:00:00"},
        {"signature 60 is 1960", sig, "600101000000Z", 0, "1960-01-01 00:00:00"},
        // Zones: the engine and certificates do not read what follows the seconds.
        {"engine ignores an offset", engineUtc, "991231235959+0800", 0, "1999-12-31 23:59:59"},
        {"engine ignores a fraction", engineGen, "20240229120000.5Z", 0, "2024-02-29 12:00:00"},
        {"seal applies +0800", seal, "20250101000000+0800", 0, "2024-12-31 16:00:00"},
        {"seal applies -0130", seal, "20250101000000-0130", 0, "2025-01-01 01:30:00"},
        {"seal applies an offset after a fraction", seal, "20250101000000.25+0100", 0,
         "2024-12-31 23:00:00"},
        {"seal ignores a broken offset", seal, "20250101000000+08", 0, "2025-01-01 00:00:00"},
        {"seal ignores an offset hour of 24", seal, "20250101000000+2400", 0, "2025-01-01 00:00:00"},
        {"signature text ignores an offset", sig, "20250101000000+0800", 0, "2025-01-01 00:00:00"},
        // Fields taken at a given offset (the certificate's LOCAL_TIME_ZONE shift).
        {"fields at UTC-8", certUtc, "250101000000Z", -8 * 3600, "2025-01-01 08:00:00"},
        {"a written Z overrides the fields' offset", seal, "250101000000Z", 3600,
         "2025-01-01 00:00:00"},
        // Form told by the run of digits.
        {"seal two-digit year under either tag", seal, "250101000000Z", 0, "2025-01-01 00:00:00"},
        {"seal without zone letter", seal, "20250101000000", 0, "2025-01-01 00:00:00"},
        {"13 digits refused", seal, "2025010100000Z", 0, "-"},
        {"11 digits refused", seal, "25010100000Z", 0, "-"},
        // Field ranges.
        {"29 February in a leap year", engineGen, "20240229000000Z", 0, "2024-02-29 00:00:00"},
        {"29 February otherwise", engineGen, "20230229000000Z", 0, "-"},
        {"month 13", engineUtc, "491331235959Z", 0, "-"},
        {"hour 24", engineUtc, "491231240000Z", 0, "-"},
        {"second 60", engineUtc, "491231235960Z", 0, "-"},
        {"seconds missing", engineUtc, "4912312359Z", 0, "-"},
        {"letters in a field", engineUtc, "4912312359xxZ", 0, "-"},
        {"year only", engineGen, "2024", 0, "-"},
        {"empty", seal, "", 0, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The third argument is the fields offset; every other row passes 0, so digits are read as
        // UTC unless the text itself carries an offset the rules apply.
        EXPECT_EQ(utc(kDerTime::read(c.text, c.rules, c.fieldsOffset)), c.expected);
    }
}

TEST(kDerTime, WritesBothFormsInUtc)
{
    // 05:06:07 at +08:00 is 21:06:07 on 3 March in UTC, which is why both written texts show day
    // 03 and hour 21.
    const QDateTime t(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::OffsetFromUTC, 8 * 3600);
    EXPECT_EQ(kDerTime::utcTimeText(t), "250303210607Z");
    EXPECT_EQ(kDerTime::generalizedTimeText(t), "20250303210607Z");
    const struct
    {
        int year;
        bool utcTime;
    } years[] = {{1949, false}, {1950, true}, {2049, true}, {2050, false}};
    for (const auto& y : years) {
        SCOPED_TRACE(y.year);
        const QDateTime at(QDate(y.year, 1, 1), QTime(0, 0), Qt::UTC);
        // utcTimeText must return an empty string exactly for the years outside the window.
        EXPECT_EQ(kDerTime::utcTimeText(at).empty(), !y.utcTime);
        const std::string gen = kDerTime::generalizedTimeText(at);
        // GeneralizedTime is written for all four years and must read back to the same instant
        // under the engine rules.
        EXPECT_EQ(utc(kDerTime::read(gen, kDerTimeRules::engineGeneralizedTime())), utc(at));
        if (y.utcTime) {
            // The round trip uses the certificate pivot of 50, so "50" comes back as 1950 and "49"
            // as 2049. Under the engine pivot of 60, "50" would read as 2050.
            EXPECT_EQ(utc(kDerTime::read(kDerTime::utcTimeText(at), kDerTimeRules::certificateUtcTime())),
                      utc(at));
        }
    }
    // An invalid QDateTime gives an empty text in both forms rather than a placeholder.
    EXPECT_TRUE(kDerTime::utcTimeText(QDateTime()).empty());
    EXPECT_TRUE(kDerTime::generalizedTimeText(QDateTime()).empty());
}
