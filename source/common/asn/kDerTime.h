// One reader and writer of time texts: UTCTime, GeneralizedTime and the seal and signature forms.
#pragma once

#include <string>

#include <QDateTime>

// How one caller reads a time text. The callers differ on purpose (two-digit-year pivots and
// zone handling are fixed by what each structure's issuers write): kDerTimeTest keeps them in
// one table.
struct kDerTimeRules
{
    // 2: a two-digit year (UTCTime); 4: a four-digit year (GeneralizedTime); 0: told by the run
    // of leading digits (12: two, 14 or more: four, anything else refused).
    int yearDigits;
    // Two-digit years at or above the pivot are 19YY, the others 20YY.
    int pivot;
    // A written offset "+hhmm" / "-hhmm" after the seconds (and an optional fraction) is applied
    // (X.680 46.3 c); otherwise nothing after the seconds is read.
    bool applyOffset;

    // The DER engine's UTCTime and GeneralizedTime values (kAsnBlock).
    static constexpr kDerTimeRules engineUtcTime() { return {2, 60, false}; }
    static constexpr kDerTimeRules engineGeneralizedTime() { return {4, 60, false}; }
    // Certificate validity (RFC 5280 4.1.2.5.1: YY >= 50 is 19YY).
    static constexpr kDerTimeRules certificateUtcTime() { return {2, 50, false}; }
    static constexpr kDerTimeRules certificateGeneralizedTime() { return {4, 50, false}; }
    // Seal times, under either tag and in the forms other issuers write.
    static constexpr kDerTimeRules sealTime() { return {0, 60, true}; }
    // Signing-time texts the engine did not read (two-digit years under the GeneralizedTime tag).
    static constexpr kDerTimeRules signatureText() { return {0, 60, false}; }
};

class kDerTime
{
public:
    kDerTime() = delete;

    // The instant text names, in UTC. Fields without a written offset are taken at UTC plus
    // fieldsOffsetSeconds. Null when the fields do not read as a valid date and time.
    static QDateTime read(const std::string& text, const kDerTimeRules& rules,
                          int fieldsOffsetSeconds = 0);

    // "YYMMDDhhmmssZ" of t in UTC (years 1950 to 2049 only) and "YYYYMMDDhhmmssZ" (years 0
    // to 9999); empty when t is invalid or outside that range.
    static std::string utcTimeText(const QDateTime& t);
    static std::string generalizedTimeText(const QDateTime& t);
};
