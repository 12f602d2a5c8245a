// Folder-private DER helpers of the seal family.
#include "eSealDer_p.h"

#include <cstdio>
#include <ctime>

#include <QList>

#include "kAsnBlock.h"
#include "kCertificate.h"
#include "kDerTime.h"
#include "kLogging.h"
#include "kPeerVerify.h"
#include "kReaderContext.h"
#include "kTraceLog.h"

namespace eSealDer {

namespace {

bool isTime(kAsnBlock* block)
{
    return block
        && (block->checkTag(ASN_TAG_TYPE_UTC_TIME) || block->checkTag(ASN_TAG_TYPE_GENERALIZED_TIME));
}

} // namespace

QDateTime readTime(kAsnBlock* block)
{
    if (!isTime(block))
        return {};
    return kDerTime::read(block->toString(), kDerTimeRules::sealTime());
}

QString localText(const QDateTime& value)
{
    if (!value.isValid())
        return {};
    // localtime_r, unlike mktime behind Qt's local conversions, does not look the zone up again.
    const time_t t = static_cast<time_t>(value.toSecsSinceEpoch());
    struct tm local = {};
    if (!localtime_r(&t, &local))
        return {};
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return QString::fromLatin1(text);
}

kAsnBlock* timeChild(kAsnBlock* parent, int index)
{
    if (!parent || index < 0 || index >= parent->childCount())
        return nullptr;
    kAsnBlock* child = parent->getChild(index);
    return isTime(child) ? child : nullptr;
}

std::string text(kAsnBlock* block)
{
    return block ? block->toString() : std::string();
}

QByteArray bytes(kAsnBlock* block) { return block ? block->toByteArray() : QByteArray(); }

QDateTime wallClock(const QDateTime& value)
{
    if (!value.isValid())
        return {};
    if (value.timeSpec() == Qt::LocalTime)
        return value;
    return QDateTime(value.date(), value.time(), Qt::LocalTime);
}

bool validAt(const QDateTime& now, const QDateTime& start, const QDateTime& end, const char* owner)
{
    // Compared as instants in UTC: each local value is converted once (every local-time
    // conversion costs a time-zone look-up).
    const QDateTime cur = now.toUTC();
    const QDateTime from = start.toUTC();
    const QDateTime to = end.toUTC();
    qCDebug(lcSeal, "validCur= %s ", qPrintable(cur.toLocalTime().toString()));
    qCDebug(lcSeal, "validStart= %s ", qPrintable(from.toLocalTime().toString()));
    qCDebug(lcSeal, "validEnd= %s ", qPrintable(to.toLocalTime().toString()));
    const auto logTimes = [&] {
        K_TRACE(owner, QStringLiteral("validCur:") + localText(cur));
        K_TRACE(owner, QStringLiteral("validStart:") + localText(from));
        K_TRACE(owner, QStringLiteral("validEnd:") + localText(to));
    };
    // A seal without both bounds has no period that now could lie in.
    if (!from.isValid() || !to.isValid() || !cur.isValid()) {
        logTimes();
        qCDebug(lcSeal) << owner << "validity period missing";
        return false;
    }
    if (cur < from) {
        logTimes();
        qCDebug(lcSeal) << "validStart > validCur";
        return false;
    }
    if (to < cur) {
        logTimes();
        qCDebug(lcSeal) << "validEnd < validCur";
        return false;
    }
    return true;
}

bool createdInsideCert(kCertificate* certificate, const QDateTime& createDate, const char* owner)
{
    if (!certificate || !createDate.isValid())
        return false;
    const QDateTime created = createDate.toUTC();
    const QDateTime notBefore = wallClock(certificate->notBefore()).toUTC();
    const QDateTime notAfter = wallClock(certificate->notAfter()).toUTC();
    const auto logTimes = [&] {
        K_TRACE(owner, QStringLiteral("createTime:") + localText(created));
        K_TRACE(owner, QStringLiteral("validStart:") + localText(notBefore));
        K_TRACE(owner, QStringLiteral("validEnd:") + localText(notAfter));
    };
    if (!notBefore.isValid() || created < notBefore) {
        qCDebug(lcSeal) << "validStart > createDate";
        logTimes();
        return false;
    }
    if (!notAfter.isValid() || notAfter < created) {
        qCDebug(lcSeal, "%s --- %s", qPrintable(localText(created)), qPrintable(localText(notAfter)));
        logTimes();
        return false;
    }
    return true;
}

bool sm2VerifyWithPeer(const kReaderContext& context, const QByteArray& publicKey,
                       const QByteArray& data, const QByteArray& signature, const char* owner)
{
    kPeerVerify::Sm2Lengths lengths;
    switch (kPeerVerify::sm2(context, publicKey, data, signature, &lengths)) {
    case kPeerVerify::Sm2Result::Ok:
        qCDebug(lcSeal) << "util.sm2Verify end";
        return true;
    case kPeerVerify::Sm2Result::Refused:
        qCDebug(lcSeal, "[%s] call pubkey.length() = %d signData.length = %d...", owner,
                int(publicKey.size()), int(data.size()));
        return false;
    case kPeerVerify::Sm2Result::NoDigest:
        qCDebug(lcSeal, "[%s] no utility peer, or call kutil_sm3_with_sm2 fail...", owner);
        return false;
    case kPeerVerify::Sm2Result::SignatureEmpty:
        qCDebug(lcSeal, "[%s] call signature70.isEmpty... (signData length = %d)", owner,
                lengths.signature);
        return false;
    case kPeerVerify::Sm2Result::Failed:
        break;
    }
    qCDebug(lcSeal, "[%s] SM2Verify..fail .", owner);
    return false;
}

} // namespace eSealDer
