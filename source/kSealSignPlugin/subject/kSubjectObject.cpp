// Base of every signer identity.
#include "kSubjectObject.h"

#include <mutex>

#include <QDateTime>

#include "IUtilityPlugin.h"
#include "kCertificate.h"
#include "kClock.h"
#include "kRuntime.h"
#include "kCodes.h"
#include "kSettings.h"
#include "kTraceLog.h"
#include "kUtilityBuffers.h"
#include "eSeal.h"

kSubjectObject::kSubjectObject(int keyHandle, int sealSource, int certSource)
    : m_nSealSource(sealSource), m_nCertSource(certSource), m_nKeyHandle(keyHandle)
{
}

kSubjectObject::~kSubjectObject() = default;

std::string kSubjectObject::displayName() const
{
    return m_strName.empty() ? m_strSubjectId : m_strName;
}

void kSubjectObject::ReleaseLists()
{
    m_seals.clear();
    m_certs.clear();
}

int kSubjectObject::ReservedOperation(const std::string&, const std::string&, const std::string&, int, int)
{
    return 0;
}

// Linear search of the subject's seals. The first seal with a matching identifier wins. The
// pointer stays owned by m_seals, so it is valid only until ReleaseLists clears the list.
eSeal* kSubjectObject::findSeal(const std::string& esID) const
{
    for (const auto& seal : m_seals)
        if (seal->getEsID() == esID)
            return seal.get();
    return nullptr;
}

int kSubjectObject::CheckSealStatus(const std::string& esID, const std::string&)
{
    eSeal* seal = findSeal(esID);
    if (!seal) {
        // The code is both recorded as the last error and returned. A found seal's verify() result
        // is passed through without being recorded.
        kRuntime::setLastErrorCode(K_SEAL_NOT_FOUND);
        return K_SEAL_NOT_FOUND;
    }
    return seal->verify();
}

int kSubjectObject::GetSealValidateRemainDays(const std::string& esID, std::string& out)
{
    // Opening the brace first lets the refusal path close it into "{}" while the success path
    // appends its member.
    out = "{";
    eSeal* seal = findSeal(esID);
    bool refused = !seal;
    // SM2 seals are always answered; any other seal only when the CheckSealStatus setting is on.
    if (seal && !seal->isSm2Seal())
        refused = !kSettings::current().flag("CheckSealStatus");
    if (refused) {
        out += "}";
        kRuntime::setLastErrorCode(K_SEAL_NOT_FOUND);
        return K_SEAL_NOT_FOUND;
    }
    const QDateTime now = kClock::nowLocal();
    const QDateTime end = seal->getValidEnd();
    // daysTo counts midnights crossed, so an end earlier on the same day gives 0. For example, now
    // 15:00 and end 09:00 the same day becomes -1, so a seal already past its end never reports 0
    // days left.
    qint64 days = now.daysTo(end);
    if (days == 0 && end < now)
        days = -1;
    out += "\"ret\":" + std::to_string(days) + "}";
    return K_OK;
}

namespace {

// The validity of the certificate checked last, by its exact Base64 text: signing checks the
// same certificate every time, and reading it again costs a fifth of a signature.
struct CertDates
{
    // Guards the three fields below, which are read and written together.
    std::mutex mutex;
    std::string certB64;
    QDateTime notBefore;
    QDateTime notAfter;
};

CertDates& lastCertDates()
{
    static CertDates dates;
    return dates;
}

// The certificate's validity; false when it does not read.
bool certDates(IUtilityPlugin* util, const std::string& certB64, QDateTime& notBefore, QDateTime& notAfter)
{
    CertDates& last = lastCertDates();
    {
        std::lock_guard<std::mutex> lock(last.mutex);
        // The empty check keeps a never-filled cache from matching.
        if (!last.certB64.empty() && last.certB64 == certB64) {
            notBefore = last.notBefore;
            notAfter = last.notAfter;
            return true;
        }
    }
    // The lock is not held while decoding, so two threads may both read the same certificate.
    // Whichever stores last stores that certificate's same dates.
    QByteArray der;
    {
        // Scoped release of the utility peer's buffers. The QByteArray copy of the decoded bytes
        // is taken before the block ends.
        kUtilityBuffers release(util);
        int len = 0;
        const unsigned char* bytes = util->base64Decode(certB64.data(), int(certB64.size()), &len);
        if (bytes && len > 0)
            der = QByteArray(reinterpret_cast<const char*>(bytes), len);
    }
    kCertificate cert;
    // A certificate that fails to read is not cached, so each later check reads it again.
    if (der.isEmpty() || !cert.open(der))
        return false;
    notBefore = cert.notBefore();
    notAfter = cert.notAfter();
    std::lock_guard<std::mutex> lock(last.mutex);
    last.certB64 = certB64;
    last.notBefore = notBefore;
    last.notAfter = notAfter;
    return true;
}

} // namespace

int kSubjectObject::CheckCertStatus(const std::string& certB64, const std::string& strDate)
{
    static const char kName[] = "kSubjectObject::CheckCertStatus";
    K_TRACE(kName, QStringLiteral(" start"));

    IUtilityPlugin* util = kRuntime::utility();
    QDateTime notBefore;
    QDateTime notAfter;
    int result = K_CERT_UNREADABLE;
    if (util && certDates(util, certB64, notBefore, notAfter)) {
        K_TRACE(kName, QStringLiteral(" -1"));
        // Now as UTC: the same instant as local time, without looking the time zone up.
        const QDateTime when = strDate.empty()
            ? kClock::nowUtc()
            : QDateTime::fromString(QString::fromStdString(strDate), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // A date that does not match the format exactly yields an invalid QDateTime. It is
        // recorded and returned as 167772166 before any dates are compared.
        if (when.isNull() || !when.isValid()) {
            kRuntime::setLastErrorCode(K_BAD_CHECK_TIME);
            return K_BAD_CHECK_TIME;
        }
        K_TRACE(kName, QStringLiteral(" -2"));
        result = (when > notBefore && when < notAfter) ? K_OK : K_CERT_EXPIRED;
        K_TRACE(kName, QStringLiteral(" -3"));
    }
    // Reached with 690 when no utility peer exists or the certificate does not read.
    kRuntime::setLastErrorCode(result);
    K_TRACE(kName, QStringLiteral(" -4"));
    K_TRACE(kName, QStringLiteral(" end"));
    return result;
}

bool kSubjectObject::offlineWork() { return kRuntime::offlineWork(); }
void kSubjectObject::setOfflineWork(bool offline) { kRuntime::setOfflineWork(offline); }
