// The signing subject's seal-server endpoints and the platform type query.
#include "kSignSubjectObject.h"

#include <memory>

#include <QByteArray>

#include "eSeal.h"
#include "eSealGM.h"
#include "eSealGeneral.h"
#include "kBase64.h"
#include "kCertificate.h"
#include "kDigtEnvelopeData.h"
#include "kModuleTexts.h"
#include "kRuntime.h"
#include "kSealServerClient.h"
#include "kCodes.h"
#include "kTraceLog.h"
#include "kUtilityBuffers.h"

namespace {

using Client = kSealServerClient;
using Answer = kSealServerClient::Answer;

// Request templates; their spacing is the server's contract and is kept as it is.
const char kUserInfoTemplate[] = "{\"userAccount\":\"%s\"}";
// Fills account, AppKey, storeType and software type in that order; LoadSeals passes storeType 1
// when the subject has no key handle (-1), else 0.
const char kSealsTemplate[] =
    "{\"userAccount\":\"%s\",\"appKey\":\"%s\",\"storeType\":\"%d\",\"softType\":\"%s\"}";
const char kCertTemplate[] = "{\"userAccount\":\"%s\"}";
// Unlike the other account requests, this one carries the subject's stored seal-server password,
// so it only makes sense after VerifyPin or UpdatePin has set it.
const char kSealAuthorityTemplate[] = "{\"userAccount\": \"%s\",\"password\":\"%s\",\"sealCode\":\"%s\"}";
const char kSureUKeyIdTemplate[] = "{\"ukeySerialNumber\": \"%s\",\"signCert\":\"%s\"}";
const char kUpdatePwdTemplate[] = "{\"userAccount\": \"%s\",\"password\":\"%s\",\"newPassword\":\"%s\"}";
const char kVerifyPwdTemplate[] = "{\"userAccount\":\"%s\",\"appKey\":\"%s\",\"password\":\"%s\"}";
const char kSignSm2Template[] =
    "{\"userAccount\":\"%s\",\"appKey\":\"%s\",\"softType\":\"%s\",\"password\":\"%s\",\"data\":\"%s\"}";
// The "signType" slot gets "03" when the hash OID equals kSha1WithRsa and "05" for any other OID,
// including an empty one.
const char kSignTemplate[] = "{\"userAccount\":\"%s\",\"appKey\":\"%s\",\"softType\":\"%s\",\"password\":\"%s\","
                             "\"signType\":\"%s\",\"data\":\"%s\"}";
const char kStampLogTemplate[] =
    "{\"userAccount\":\"%s\",\"sealCode\":\"%s\",\"sealName\":\"%s\",\"docId\":\"%s\",             "
    "\"docName\":\"%s\",\"appKey\":\"%s\",\"documentType\":\"%s\",\"softType\":\"%s\"}";

const char kSha1WithRsa[] = "1.2.840.113549.1.1.5";
// Seal-list kinds of "sealSort".
enum class SealKind { None, General, Gm };
// A decimal "platform" of more digits cannot be an int.
constexpr std::size_t kMaxPlatformDigits = 9;

// Posts body to path under the server base address; an answer that is not JSON closes the
// operation's trace with notJson.
int post(kTraceScope& trace, const char* path, const std::string& body, Answer& answer,
         const char* notJson = " end K_FALSE")
{
    // The result code alone does not tell a network failure from a refusal; callers read
    // answer.stage for that.
    const int result = Client::Post(Client::url(path), body, answer);
    if (answer.stage == Answer::NotJson)
        K_TRACE_CLOSE(trace, notJson);
    return result;
}

// A seal of the server's list: GM/T DER in Base64, or the general seal's own JSON text.
std::unique_ptr<eSeal> sealOf(SealKind kind, const neb::CJsonObject& element)
{
    // A GM seal travels as strict Base64 DER in "sealData"; bad Base64 or an empty decode gives
    // null, and the caller then skips that element.
    if (kind == SealKind::Gm) {
        QByteArray der;
        if (!Base64DecodeStrict(element.ValueText("sealData"), der) || der.isEmpty())
            return nullptr;
        return std::unique_ptr<eSeal>(eSealGM::createSealByData(der));
    }
    // A general seal is built from the whole element's JSON text, not from a single field.
    auto general = std::make_unique<eSealGeneral>();
    if (!general->loadJson(element.ToString()))
        return nullptr;
    return general;
}

// Accepts one to nine ASCII digits only, with no sign or spaces, so the value always fits an int;
// "42" goes 0*10+4=4, then 4*10+2=42, while "-1" or "1234567890" is refused.
bool decimal(const std::string& text, int& value)
{
    if (text.empty() || text.size() > kMaxPlatformDigits)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

} // namespace

// The platform number shares the return value with the status codes, so a caller cannot tell a
// platform value from a code of the same number.
int kSignSubjectObject::GetPlatformType()
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::GetPlatformType");
    Answer answer;
    const int result = post(trace, "/client/platform/serverInfo", std::string(), answer, " end -- K_FALSE");
    switch (answer.stage) {
    case Answer::Transport:
        // On a transport failure the module's last seal-server error becomes the network-failure
        // text, and K_NOTHING_DONE is reported as K_SERVER_ERROR.
        kModuleTexts::lastSealSvrError() = Client::kNetworkFailed;
        return result == K_NOTHING_DONE ? K_SERVER_ERROR : result;
    case Answer::NotJson:
        return K_FALSE;
    case Answer::Refused:
        return result;
    case Answer::Accepted:
        break;
    }
    neb::CJsonObject data;
    int platform = 0;
    // A platform that is not a decimal number is as unusable as a missing one.
    if (!answer.data(data) || !decimal(data.ValueText("platform"), platform))
        return K_FALSE;
    return platform;
}

int kSignSubjectObject::GetUserInfoFromSealSvr()
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::GetUserInfoFromSealSvr");
    Answer answer;
    const int result = post(trace, "/client/user/info", Client::fill(kUserInfoTemplate, {m_strSubjectId}), answer,
                            " end -- K_FALSE");
    // A transport failure still returns its code, but the name, organisation and status fall back
    // to the account identifier and "1" first.
    if (answer.stage == Answer::Transport) {
        // The subject stays usable without the server.
        m_strName = m_strSubjectId;
        m_strOrgName = m_strSubjectId;
        m_strCreateDate.clear();
        m_strValidDate.clear();
        m_strStatus = "1";
        return result;
    }
    neb::CJsonObject data;
    // A refusal, or an accepted answer without "data", leaves the previous user fields untouched.
    if (result == K_OK && answer.data(data)) {
        m_strName = data.ValueText("userName");
        m_strOrgName = data.ValueText("orgName");
        m_strCreateDate = data.ValueText("createDate");
        m_strValidDate = data.ValueText("validDate");
        m_strStatus = data.ValueText("userStatus");
    }
    return result;
}

int kSignSubjectObject::LoadSealsFromSealSvr(const std::string& account, int storeType)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::LoadSealsFromSealSvr");
    Answer answer;
    const std::string body = Client::fill(kSealsTemplate, {account, kModuleTexts::appKey(),
                                                           std::to_string(storeType),
                                                           kModuleTexts::softType()});
    const int result = post(trace, "/client/user/seals", body, answer, " end -- K_FALSE");
    if (result != K_OK)
        return result;
    neb::CJsonObject data;
    if (!answer.data(data))
        return K_FALSE;
    // The user id is stored before the seal array is checked, so an answer without "seals" still
    // sets it while returning K_FALSE.
    m_strUserId = data.ValueText("userId");
    neb::CJsonObject seals;
    if (!data.GetObject("seals", seals) || !seals.IsArray())
        return K_FALSE;
    // An element without a known "sealSort" is read as the kind of the one before it.
    SealKind kind = SealKind::None;
    for (int i = 0; i < seals.ArraySize(); ++i) {
        kUtilityBuffers release(kRuntime::utility());
        const neb::CJsonObject& element = seals.Element(i);
        const std::string sort = element.ValueText("sealSort");
        // With sorts "x", "2", "", "1" the elements are read as skipped, GM, GM, general; only
        // elements before the first known sort are skipped.
        if (sort == "1")
            kind = SealKind::General;
        else if (sort == "2" || sort == "4")
            kind = SealKind::Gm;
        if (kind == SealKind::None)
            continue;
        std::unique_ptr<eSeal> seal = sealOf(kind, element);
        // An unreadable seal is dropped without failing the load, so K_OK can come with fewer
        // seals than the server listed.
        if (!seal)
            continue;
        seal->setSealSource(ESEAL_SOURCE_SERVER);
        seal->setSubjectName(m_strName);
        seal->setSubjectId(m_strSubjectId);
        seal->setSealCode(element.ValueText("sealCode"));
        // Seals are appended, not replaced: LoadSeals relies on the list being empty when it calls
        // this.
        m_seals.push_back(std::move(seal));
    }
    return K_OK;
}

int kSignSubjectObject::GetCertsFromSealSvr(const std::string& account)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::GetCertsFromSealSvr");
    Answer answer;
    const int result = post(trace, "/client/user/cert", Client::fill(kCertTemplate, {account}), answer);
    if (result != K_OK)
        return result;
    neb::CJsonObject data;
    if (!answer.data(data))
        return K_FALSE;
    // The answer names one certificate, "signCert", so a seal-server account yields at most one
    // record per load.
    auto record = std::make_unique<kCertRecord>();
    record->signCertB64 = data.ValueText("signCert");
    kCertificate cert;
    // A certificate that does not open is skipped; the answer itself was good.
    if (Base64DecodeStrict(record->signCertB64, record->signCert) && cert.open(record->signCert)) {
        record->setCertificateFields(cert);
        m_certs.push_back(std::move(record));
    }
    return K_OK;
}

int kSignSubjectObject::CheckSealAuthorityFromSealSvr(const std::string& account, const std::string& sealCode)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::CheckSealAuthorityFromSealSvr");
    Answer answer;
    // The code is passed through unchanged: any refusal or transport code reaches GetSeal, which
    // then hands out no seal.
    return post(trace, "/client/user/sealAuthority",
                Client::fill(kSealAuthorityTemplate, {account, m_strPassword, sealCode}), answer);
}

int kSignSubjectObject::SureUKeyIdFromSealSvr(std::string& outId, const std::string& serial,
                                              const std::string& certB64)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::SureUKeyIdFromSealSvr");
    Answer answer;
    const int result =
        post(trace, "/client/user/sureUkeyId", Client::fill(kSureUKeyIdTemplate, {serial, certB64}), answer);
    if (result != K_OK)
        return result;
    neb::CJsonObject data;
    // Success without an account would leave the subject under whatever name it had.
    if (!answer.data(data) || data.ValueText("ukeyId").empty())
        return K_FALSE;
    outId = data.ValueText("ukeyId");
    return K_OK;
}

int kSignSubjectObject::SignRawDataFromSealSvr(eSeal* seal, const std::string& data,
                                               const std::string& hashOid, kSignResult*& out)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::SignRawDataFromSealSvr");
    // The out pointer must arrive null, so that a result the caller already owns is never
    // overwritten.
    if (out) {
        K_TRACE_CLOSE(trace, " end pSignReslut = NULL");
        return K_OUT_NOT_EMPTY;
    }
    // A null seal is treated like a non-SM2 seal and goes down the digest path.
    const bool sm2 = seal && seal->isSm2Seal();
    QByteArray attributes;
    std::string body;
    if (sm2) {
        body = Client::fill(kSignSm2Template, {m_strSubjectId, kModuleTexts::appKey(),
                                               kModuleTexts::softType(), m_strPassword, data});
    } else {
        // For non-SM2 seals data must be a Base64 digest; it is wrapped in signed attributes, and
        // the server signs those attributes, not the digest itself.
        QByteArray digest;
        if (!Base64DecodeStrict(data, digest) || digest.isEmpty())
            return K_NOTHING_DONE;
        attributes = kDigtEnvelopeData::buildSignedAttributes(
            reinterpret_cast<const uint8_t*>(digest.constData()), digest.size());
        if (attributes.isEmpty())
            return K_NOTHING_DONE;
        body = Client::fill(kSignTemplate, {m_strSubjectId, kModuleTexts::appKey(), kModuleTexts::softType(),
                                            m_strPassword, hashOid == kSha1WithRsa ? "03" : "05",
                                            attributes.toBase64().toStdString()});
    }
    // The server signs only under the account's password; without one it could only refuse.
    if (!m_passwordGiven)
        return K_PASSWORD_NOT_GIVEN;
    Answer answer;
    const int result = post(trace, "/client/user/sign", body, answer);
    if (result != K_OK)
        return result;
    neb::CJsonObject answerData;
    auto record = std::make_unique<kSignResult>();
    // Success without a signature is no signature.
    if (!answer.data(answerData) || (record->signature = answerData.ValueText("signedValue")).empty())
        return K_FALSE;
    // Kind 1 marks the server's raw signature; kind 2 below marks detached signed data built
    // around it.
    record->kind = 1;
    // The certificate is the first record of the current list; this method loads none, so an empty
    // list leaves an SM2 result without a certificate and fails the other path with K_NO_CERT.
    record->certificate = m_certs.empty() ? std::string() : m_certs.front()->signCertB64;
    if (!sm2) {
        if (record->certificate.empty())
            return K_NO_CERT;
        QByteArray cert;
        QByteArray signature;
        QByteArray signedData;
        if (Base64DecodeStrict(record->certificate, cert) && Base64DecodeStrict(record->signature, signature))
            signedData = kDigtEnvelopeData::buildDetachedSignedData(hashOid, cert, signature, attributes);
        if (signedData.isEmpty())
            return K_FALSE;
        record->kind = 2;
        record->signature = signedData.toBase64().toStdString();
    }
    // Ownership passes to the caller only here; every earlier return frees the record through its
    // unique_ptr.
    out = record.release();
    return K_OK;
}

// Being static, this uses only its arguments and no subject state, so the facade can check
// accounts that have no subject.
int kSignSubjectObject::VerifyPinFromSealSvr(const std::string& account, const std::string& password)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::VerifyPinFromSealSvr");
    Answer answer;
    return post(trace, "/client/user/verifyPwd",
                Client::fill(kVerifyPwdTemplate, {account, kModuleTexts::appKey(), password}), answer);
}

int kSignSubjectObject::UpdatePwdFromSealSvr(const std::string& account, const std::string& oldPassword,
                                             const std::string& newPassword)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::UpdatePwdFromSealSvr");
    Answer answer;
    return post(trace, "/client/user/updatePwd",
                Client::fill(kUpdatePwdTemplate, {account, oldPassword, newPassword}), answer);
}

int kSignSubjectObject::SaveStampLog(const std::string& esID, const std::string& docId,
                                     const std::string& docName, const std::string& docType)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::SaveStampLog");
    // In offline work no log is sent and success is reported.
    if (kRuntime::offlineWork())
        return K_OK;
    std::string sealName;
    // The seal name comes from the last built seal, then from the loaded list; an esID found in
    // neither is logged with an empty seal name.
    if (m_lastBuiltSeal && m_lastBuiltSeal->getEsID() == esID) {
        sealName = m_lastBuiltSeal->getSealName();
    } else {
        for (const auto& seal : m_seals)
            if (seal->getEsID() == esID) {
                sealName = seal->getSealName();
                break;
            }
    }
    const std::string body = Client::fill(kStampLogTemplate, {m_strSubjectId, esID, sealName, docId, docName,
                                                              kModuleTexts::appKey(), docType,
                                                              kModuleTexts::softType()});
    Answer answer;
    return post(trace, "/client/user/saveStampLog", body, answer);
}
