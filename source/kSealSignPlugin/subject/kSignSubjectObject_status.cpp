// The signing subject's certificate and seal status checks and the validity reminders.
#include "kSignSubjectObject.h"

#include <climits>
#include <memory>

#include <QByteArray>
#include <QDate>
#include <QString>

#include "eSeal.h"
#include "eSealGM.h"
#include "eSealGeneral.h"
#include "kBase64.h"
#include "kClock.h"
#include "kModuleTexts.h"
#include "kRuntime.h"
#include "kSealServerClient.h"
#include "kCodes.h"
#include "kSettingTable.h"
#include "kSettings.h"
#include "kTraceLog.h"

namespace {

using Client = kSealServerClient;

// What the strict offline check says of a certificate whose dates hold: nothing is known of
// its revocation ("the validity of the certificate cannot be told").
const char kUnknownValidity[] = "12050_\xE8\xAF\x81\xE4\xB9\xA6\xE6\x9C\x89\xE6\x95\x88\xE6\x80\xA7"
                                "\xE6\x9C\xAA\xE7\x9F\xA5";
const char kTimeFormat[] = "yyyy-MM-dd hh:mm:ss";

// A number the way the table reads its Number keys; anything else (absent, not a number)
// counts as 0.
int numberOr0(const std::string& text)
{
    long long value = 0;
    return kSettingTable::parseNumber(text, INT_MIN, INT_MAX, value) ? static_cast<int>(value) : 0;
}

std::string today() { return kClock::nowLocal().date().toString(QStringLiteral("yyyyMMdd")).toStdString(); }

// The seal server's view of a seal: the GM/T DER for an SM2 seal, otherwise its code and
// validity.
int verifySealOnline(const eSeal& seal, const std::string& date)
{
    if (seal.isSm2Seal())
        return Client::VerifySealData(seal.getSealDataB64(), date);
    const QString format = QLatin1String(kTimeFormat);
    return Client::VerifySealDataGeneral(seal.getEsID(), seal.getValidStart().toString(format).toStdString(),
                                         seal.getValidEnd().toString(format).toStdString());
}

} // namespace

int kSignSubjectObject::CheckCertStatus(const std::string& certB64, const std::string& strDate, bool lenient)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::CheckCertStatus");
    const kSettings settings = kSettings::current();
    if (!settings.flag("VerifyCertOffline")) {
        K_TRACE_LINE(trace, QStringLiteral(" CheckCertStatus Online"));
        const std::string server = settings.text("Server");
        kModuleTexts::serverAddress() = server;
        if (server.empty())
            return K_NO_NET_PLUGIN;
        return Client::VerifyCert(certB64, strDate, lenient);
    }
    K_TRACE_LINE(trace, QStringLiteral(" CheckCertStatus Offline"));
    const int result = kSubjectObject::CheckCertStatus(certB64, strDate);
    // Dates alone do not make a certificate good: the strict caller hears that, the signing
    // paths (lenient) go on.
    if (result == K_OK && !lenient) {
        kModuleTexts::lastSealSvrError() = kUnknownValidity;
        return K_SERVER_ERROR;
    }
    return result;
}

int kSignSubjectObject::CheckCertStatusV2(const std::string& certB64, const std::string& strDate, int offline)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::CheckCertStatusV2");
    if (offline != 0)
        return kSubjectObject::CheckCertStatus(certB64, strDate);
    const std::string server = kSettings::current().text("Server");
    kModuleTexts::serverAddress() = server;
    if (server.empty())
        return K_NO_NET_PLUGIN;
    return Client::VerifyCert(certB64, strDate, false);
}

int kSignSubjectObject::CheckSealStatusV2(const std::string& sealB64, const std::string& strDate, int offline)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::CheckSealStatusV2");
    QByteArray data;
    std::unique_ptr<eSeal> seal;
    if (Base64DecodeStrict(sealB64, data) && !data.isEmpty()) {
        seal.reset(eSealGM::createSealByData(data));
        if (!seal) {
            auto general = std::make_unique<eSealGeneral>();
            if (general->loadJson(data.toStdString()))
                seal = std::move(general);
        }
    }
    if (!seal) {
        K_TRACE_CLOSE(trace, QStringLiteral(" end CheckSealStatusV2_FALSE"));
        return ESEAL_ERR_FORMAT;
    }
    if (offline != 0)
        return seal->verify();
    return verifySealOnline(*seal, strDate);
}

int kSignSubjectObject::CheckSealStatus(const std::string& esID, const std::string& strDate)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::CheckSealStatus");
    eSeal* seal = nullptr;
    for (const auto& candidate : m_seals)
        if (candidate->getEsID() == esID) {
            seal = candidate.get();
            break;
        }
    if (!seal) {
        kRuntime::setLastErrorCode(K_SEAL_NOT_FOUND);
        return K_SEAL_NOT_FOUND;
    }
    const bool sm2 = seal->isSm2Seal();
    const kSettings settings = kSettings::current();
    const bool skipCert = !sm2 && !settings.flag("CheckSealCert");
    const bool skipStatus = !sm2 && !settings.flag("CheckSealStatus");
    if (skipCert && skipStatus)
        return K_OK;

    if (!skipCert) {
        const kCertRecord* record = signerCertFor(*seal);
        if (!record) {
            // A seal whose holder's certificate is missing cannot be vouched for.
            K_TRACE_CLOSE(trace, QStringLiteral(" end pCert = NULL"));
            return K_NO_CERT;
        }
        const int result = CheckCertStatus(record->signCertB64, strDate, true);
        if (result != K_OK) {
            K_TRACE_CLOSE(trace, QStringLiteral(" end CheckCertStatus failed"));
            return result;
        }
    }
    if (skipStatus)
        return K_OK;
    if (kRuntime::offlineWork())
        return kSubjectObject::CheckSealStatus(esID, strDate);
    return verifySealOnline(*seal, strDate);
}

int kSignSubjectObject::IsTips(int remainDays)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::IsTips");
    const kSettings settings = kSettings::current();
    int result = static_cast<int>(settings.number("TodayNotTips"));
    const int threshold = numberOr0(settings.attribute("TodayNotTips", "remaindays"));
    if (result == 1) {
        const std::string day = settings.attribute("TodayNotTips", "day");
        if (day != today() && remainDays < threshold)
            result = 0;
    } else if (remainDays != -1 && remainDays > threshold) {
        result = 1;
    }
    return result;
}

int kSignSubjectObject::SetTodayNotTips(int flag)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::SetTodayNotTips");
    int result = kSettings::store("TodayNotTips", std::to_string(flag));
    if (result == kConfigFile::StatusOk && flag == 1)
        result = kSettings::storeAttribute("TodayNotTips", "day", today());
    kRuntime::setLastErrorCode(result);
    return result;
}
