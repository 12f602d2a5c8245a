// The one source of the current time for signing, building and validity checks.
#pragma once

#include <QDateTime>

// Tests fix the time so that dated results (signing times, seal validity, remaining days)
// can be checked exactly; production code never sets it.
class kClock
{
public:
    kClock() = delete;

    // The current time in UTC, or the fixed time while one is set.
    static QDateTime nowUtc();
    // The same instant in local time.
    static QDateTime nowLocal();
    // Fixes the clock at utc (converted to UTC); an invalid value lets it run again.
    static void setFixed(const QDateTime& utc);
};
