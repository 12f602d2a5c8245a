// Request handling of the reference seal server: platform information and the online checks.
#include "kSealServerHandler.h"

#include <memory>
#include <mutex>

#include <QDateTime>

#include "eSealGM.h"
#include "kBase64.h"
#include "kClock.h"
#include "kSealServerHandler_p.h"
#include "kSealServerStore.h"
#include "kServerCrypto.h"

using namespace sealserver;

namespace {

// Parses "date" members and the stored validity times of general seals alike; fromString matches
// this pattern exactly, so text with a missing seconds part or a different separator gives an
// invalid QDateTime.
const QString kDateFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// The local time a "date" member names; now when it is empty. False for any other text.
bool dateOf(const std::string& text, QDateTime& out)
{
    // An empty "date" asks for a check at the server's current local time, taken from kClock.
    if (text.empty()) {
        out = kClock::nowLocal();
        return true;
    }
    // Any text that does not fit kDateFormat leaves `out` invalid, and the callers answer
    // kBadDate.
    out = QDateTime::fromString(QString::fromStdString(text), kDateFormat);
    return out.isValid();
}

// Strict Base64, and an empty result also counts as failure, so an empty "signCert" or "sealData"
// is answered as unreadable and never reaches the certificate or seal parser.
bool decode(const std::string& text, QByteArray& out)
{
    return Base64DecodeStrict(text, out) && !out.isEmpty();
}

} // namespace

// Both meta values must be present. Each store() call takes and releases the lock on its own, and
// the values go out as escaped text inside the "data" object.
std::string kSealServerHandler::serverInfo(Request&)
{
    QByteArray platform, renewalUrl;
    if (!store()->meta("platform", platform) || !store()->meta("renewalUrl", renewalUrl))
        return answer(kFailure, "no platform information");
    return answer("0", "success",
                  "{" + member("platform", platform.toStdString()) + ","
                      + member("renewalUrl", renewalUrl.toStdString()) + "}");
}

// The checks run in a fixed order: members, certificate decode, date, then CA. A request with both
// an undecodable certificate and a bad date therefore gets kCertUnreadable.
std::string kSealServerHandler::verifyCert(Request& r)
{
    std::string certB64, date;
    if (!r.field("signCert", certB64) || !r.field("date", date))
        return badRequest(r);
    QByteArray der, ca;
    QDateTime at;
    if (!decode(certB64, der))
        return answer(kCertUnreadable, "signCert is not a certificate");
    if (!dateOf(date, at))
        return answer(kBadDate, "date is not yyyy-MM-dd hh:mm:ss");
    if (!store()->meta("caCert", ca))
        return answer(kFailure, "no CA");
    // The certificate is judged at the requested instant, passed as seconds since the epoch,
    // against the CA certificate kept under the meta key "caCert".
    switch (kServerCrypto::checkCert(der, ca, at.toSecsSinceEpoch())) {
    case kServerCrypto::CertCheck::Valid:
        return answer("0", "success");
    case kServerCrypto::CertCheck::Unreadable:
        return answer(kCertUnreadable, "signCert is not a certificate");
    case kServerCrypto::CertCheck::OutsideValidity:
        return answer(kCertOutsideValidity, "the certificate is not valid at that date");
    case kServerCrypto::CertCheck::NotIssuedHere:
        break;
    }
    // Reached for NotIssuedHere and for any other value checkCert might return.
    return answer(kCertNotIssuedHere, "the certificate is not issued by this server's CA");
}

// Unlike verifyCert, the date is checked before the seal is decoded, so a bad date together with a
// bad seal gets kBadDate.
std::string kSealServerHandler::verifySealData(Request& r)
{
    std::string sealB64, date;
    if (!r.field("sealData", sealB64) || !r.field("date", date))
        return badRequest(r);
    QByteArray der, ca;
    QDateTime at;
    if (!dateOf(date, at))
        return answer(kBadDate, "date is not yyyy-MM-dd hh:mm:ss");
    // The reader's crypto peer is one for all requests; the seal uses it until it is gone.
    std::lock_guard<std::mutex> reading(m_readerMutex);
    // The decode runs under the reader lock. A failed decode gives a null seal, which is answered
    // as unreadable, the same as a seal that is not GM.
    std::unique_ptr<eSeal> seal(decode(sealB64, der) ? eSealGM::createSealByData(der, m_readers) : nullptr);
    auto* gm = dynamic_cast<eSealGM*>(seal.get());
    if (!gm)
        return answer(kSealUnreadable, "sealData is not a GM seal");
    // verify() checks the validity against now, after everything else; the date given decides.
    const int verified = gm->verify();
    // Only a structural refusal maps to kSealUnreadable; every other failure except validity is
    // treated as a signature problem below.
    if (verified == ESEAL_ERR_FORMAT)
        return answer(kSealUnreadable, "the seal's structure is refused");
    // ESEAL_ERR_VALIDITY is let through because validity is judged later, at the requested date
    // rather than at now.
    if (verified != ESEAL_VERIFY_OK && verified != ESEAL_ERR_VALIDITY)
        return answer(kSealSignature, "the seal's signature does not verify");
    // The store lock is taken here while the reader lock is still held. A missing "caCert" and a
    // signer certificate whose bytes differ from it both get kSealNotMadeHere.
    if (!store()->meta("caCert", ca) || gm->getSignerCert() != ca)
        return answer(kSealNotMadeHere, "the seal is not made by this server");
    // The bounds are inclusive: a date equal to the seal's start or end passes.
    if (at < gm->getValidStart() || at > gm->getValidEnd())
        return answer(kSealOutsideValidity, "the seal is not valid at that date");
    return answer("0", "success");
}

// Checks only the stored record and never reads seal data. An unknown code and a seal whose sort
// is not "1" get the same answer.
std::string kSealServerHandler::verifySealDataGeneral(Request& r)
{
    std::string code, start, end;
    if (!r.field("sealCode", code) || !r.field("validStartTime", start) || !r.field("validEndTime", end))
        return badRequest(r);
    kSealServerStore::Seal seal;
    if (!store()->seal(code, seal) || seal.sort != "1")
        return answer(kSealUnknown, "no general seal with this code");
    // The comparison is on exact text, so the same instant written in another form counts as a
    // mismatch.
    if (seal.validStart != start || seal.validEnd != end)
        return answer(kSealMismatch, "the validity period differs from the seal's");
    // Validity here is judged against the current local time; this endpoint takes no "date"
    // member.
    const QDateTime now = kClock::nowLocal();
    if (now < QDateTime::fromString(QString::fromStdString(start), kDateFormat)
        || now > QDateTime::fromString(QString::fromStdString(end), kDateFormat))
        return answer(kSealOutsideValidity, "the seal is not valid now");
    return answer("0", "success");
}
