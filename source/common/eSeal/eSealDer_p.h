// Folder-private DER helpers of the seal family: reading times, dates, SM2 checks.
#pragma once

#include <memory>
#include <string>

#include <QByteArray>
#include <QDateTime>

#include "AsnNode.h"
#include "kDerWriter.h"

class kAsnBlock;
class kCertificate;
class kReaderContext;

namespace eSealDer {

// Time of a UTCTime or GeneralizedTime block as a UTC value (kDerTimeRules::sealTime): fields
// taken as UTC unless an offset "+hhmm" / "-hhmm" is written after the seconds (or a fraction),
// which is applied; two-digit years pivot at 60. Also the forms other issuers write:
// GeneralizedTime with a two-digit year (13 characters) and either time without its zone
// letter. Null when nothing reads.
// Kept in UTC so that reading and checking a seal need no time-zone look-up; callers show it
// with toLocalTime(), which gives what the engine's local value would be.
QDateTime readTime(kAsnBlock* block);
// "yyyy-MM-dd hh:mm:ss" of an instant in local wall-clock time; empty when invalid.
QString localText(const QDateTime& value);
// The child at index when it carries either time tag, else null.
kAsnBlock* timeChild(kAsnBlock* parent, int index);
// Content as std::string (any bytes); empty for a null block.
std::string text(kAsnBlock* block);
QByteArray bytes(kAsnBlock* block);

// The tree's one DER builder (sticky error) and node owner, under the names the seal code uses.
using NodePtr = AsnNodePtr;
using Writer = kDerWriter;

// Local date-time with the date and time fields of value, whatever zone it carried (the
// certificate parser keeps local wall-clock fields in values marked UTC).
QDateTime wallClock(const QDateTime& value);
// The instant now lies inside [start, end]; a missing bound refuses. owner names the class in
// the diagnostic lines.
bool validAt(const QDateTime& now, const QDateTime& start, const QDateTime& end, const char* owner);

// The creation date (an instant) lies inside the certificate's validity, whose values carry
// local wall-clock fields. False without a certificate or date.
bool createdInsideCert(kCertificate* certificate, const QDateTime& createDate, const char* owner);

// SM2 check of signature over data through the context's crypto peer (kPeerVerify::sm2), with
// the seal family's diagnostic lines; owner prefixes them.
bool sm2VerifyWithPeer(const kReaderContext& context, const QByteArray& publicKey,
                       const QByteArray& data, const QByteArray& signature, const char* owner);

} // namespace eSealDer
