// The one source of the current time.
#include "kClock.h"

namespace {

QDateTime& fixedTime()
{
    // Invalid while no time is fixed; nowUtc then reads the system clock.
    static QDateTime fixed;
    return fixed;
}

} // namespace

QDateTime kClock::nowUtc()
{
    const QDateTime& fixed = fixedTime();
    return fixed.isValid() ? fixed : QDateTime::currentDateTimeUtc();
}

QDateTime kClock::nowLocal() { return nowUtc().toLocalTime(); }

void kClock::setFixed(const QDateTime& utc)
{
    // Stored already in UTC, so nowUtc returns it unchanged; invalid input clears it.
    fixedTime() = utc.isValid() ? utc.toUTC() : QDateTime();
}
