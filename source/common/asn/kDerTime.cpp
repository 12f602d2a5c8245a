// One reader and writer of time texts.
#include "kDerTime.h"

#include <cstdio>

#include <QDate>
#include <QTime>

namespace {

// count digits at pos as a number; -1 when the text ends or holds something else.
int number(const std::string& t, size_t pos, size_t count)
{
    // All count characters must be present, so a short text gives -1 and never a partial value.
    if (t.size() < pos + count)
        return -1;
    int v = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (t[i] < '0' || t[i] > '9')
            return -1;
        // No sign is ever read, so -1 cannot collide with a valid result and callers simply test
        // for < 0.
        v = v * 10 + (t[i] - '0');
    }
    return v;
}

size_t leadingDigits(const std::string& t)
{
    size_t n = 0;
    while (n < t.size() && t[n] >= '0' && t[n] <= '9')
        ++n;
    return n;
}

// Seconds east of UTC written at pos ("+hhmm" / "-hhmm", after an optional fraction); 0 for
// "Z", nothing, or anything else.
int writtenOffset(const std::string& t, size_t pos)
{
    // A fraction is skipped, so "56.123+0800" still finds the offset after the seconds.
    if (pos < t.size() && (t[pos] == '.' || t[pos] == ','))
        for (++pos; pos < t.size() && t[pos] >= '0' && t[pos] <= '9'; ++pos) {
        }
    if (pos >= t.size() || (t[pos] != '+' && t[pos] != '-'))
        return 0;
    const int hh = number(t, pos + 1, 2), mm = number(t, pos + 3, 2);
    // An out-of-range hour or minute counts as no offset, and the caller keeps its default.
    if (hh < 0 || mm < 0 || hh > 23 || mm > 59)
        return 0;
    // For example, "-0530" gives -(5 * 3600 + 30 * 60) = -19800.
    const int seconds = hh * 3600 + mm * 60;
    return t[pos] == '-' ? -seconds : seconds;
}

std::string format(const char* pattern, int year, const QDateTime& utc)
{
    const QDate d = utc.date();
    const QTime t = utc.time();
    // The patterns are only used with years already limited to four digits, so at most 15
    // characters plus the terminator are written.
    char text[32];
    std::snprintf(text, sizeof text, pattern, year, d.month(), d.day(), t.hour(), t.minute(), t.second());
    return text;
}

} // namespace

QDateTime kDerTime::read(const std::string& text, const kDerTimeRules& rules, int fieldsOffsetSeconds)
{
    int yearDigits = rules.yearDigits;
    if (yearDigits == 0) {
        const size_t digits = leadingDigits(text);
        // For example, "491231235959Z" has 12 leading digits and reads a two-digit year, 14 digits
        // read a four-digit year, and a 13-digit run is refused.
        yearDigits = digits == 12 ? 2 : digits >= 14 ? 4 : 0;
    }
    if (yearDigits != 2 && yearDigits != 4)
        return {};
    int year = number(text, 0, static_cast<size_t>(yearDigits));
    if (year < 0)
        return {};
    if (yearDigits == 2)
        year += year >= rules.pivot ? 1900 : 2000;
    int f[5];
    const auto from = static_cast<size_t>(yearDigits);
    // Month, day, hour, minute and second follow the year as two-digit fields at from, from + 2,
    // up to from + 8.
    for (size_t i = 0; i < 5; ++i)
        if ((f[i] = number(text, from + 2 * i, 2)) < 0)
            return {};
    const QDate date(year, f[0], f[1]);
    const QTime time(f[2], f[3], f[4]);
    // QDate and QTime reject fields such as month 13 or second 60, which gives a null result.
    if (!date.isValid() || !time.isValid())
        return {};
    int offset = fieldsOffsetSeconds;
    if (rules.applyOffset) {
        // Z or an offset is only looked for directly after the seconds.
        const size_t after = from + 10;
        if (after < text.size() && (text[after] == 'Z' || text[after] == 'z'))
            offset = 0;
        else if (const int written = writtenOffset(text, after))
            offset = written;
    }
    // The fields are taken at the chosen offset and then moved to UTC. For example, 12:00 with
    // +0800 gives 04:00 UTC.
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
}

std::string kDerTime::utcTimeText(const QDateTime& t)
{
    if (!t.isValid())
        return {};
    const QDateTime utc = t.toUTC();
    const int year = utc.date().year();
    // RFC 5280 4.1.2.5.1: UTCTime names 1950 to 2049 only.
    if (year < 1950 || year > 2049)
        return {};
    // year % 100 keeps the last two digits; for example, 2049 is written as 49.
    return format("%02d%02d%02d%02d%02d%02dZ", year % 100, utc);
}

std::string kDerTime::generalizedTimeText(const QDateTime& t)
{
    if (!t.isValid())
        return {};
    const QDateTime utc = t.toUTC();
    const int year = utc.date().year();
    if (year < 0 || year > 9999)
        return {};
    return format("%04d%02d%02d%02d%02d%02dZ", year, utc);
}
