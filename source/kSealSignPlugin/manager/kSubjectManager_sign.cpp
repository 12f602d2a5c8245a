// Manager operations of signing, status checks and seal building.
#include "kSubjectManager.h"

#include <memory>

#include "CJsonObject.h"
#include "kRuntime.h"
#include "kSealJson.h"
#include "kSignResult.h"
#include "kSignSubjectObject.h"
#include "kSubjectManager_p.h"
#include "kSubjectObject.h"
#include "kTraceLog.h"

namespace {

using kArg::text;

std::string signAnswer(const kSignResult& result)
{
    std::string out = kAnswer::kOneOpen;
    out += "\"cert\":\"";
    out += neb::CJsonObject::Escape(result.certificate);
    out += "\",";
    out += "\"signValue\":\"";
    out += neb::CJsonObject::Escape(result.signature);
    out += "\",";
    out += "\"signValueType\":";
    out += std::to_string(result.kind);
    out += kAnswer::kOneClose;
    return out;
}

} // namespace

char* kSubjectManager::SignData(char* strSubjectID, char* esID, char* certSN, char* originalB64, int signType,
                                char* hashOid, char* propertyInfo)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::SignData");
    SetResult(kAnswer::kNoSubject);
    kSubjectObject* subject = Find(text(strSubjectID));
    if (!subject)
        return SetResult(kAnswer::kNoSubject);
    kSignResult* raw = nullptr;
    const int result = subject->SignData(text(esID), text(certSN), text(originalB64), signType, text(hashOid),
                                         text(propertyInfo), raw);
    std::unique_ptr<kSignResult> signResult(raw);
    if (result != 0 || !signResult)
        return SetResult(kAnswer::failed(result != 0 ? result : 1, ",\"msg\":\"SignData failed.\"}"));
    return SetResult(signAnswer(*signResult));
}

char* kSubjectManager::VerifySignData(char* /*signCertB64*/, int /*signType*/, char* /*originalB64*/,
                                      char* /*signValueB64*/, char* /*hashOid*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::VerifySignData");
    return SetResult("{\"code\":1,\"msg\":\"unsupport.\"}");
}

char* kSubjectManager::CheckCertStatus(char* /*strSubjectID*/, char* signCertB64, char* strDate)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::CheckCertStatus");
    return SetResult(kAnswer::retNum(kSignSubjectObject::CheckCertStatus(text(signCertB64), text(strDate), false)));
}

char* kSubjectManager::CheckCertStatusV2(char* signCertB64, char* strDate, int nOfflineWork)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::CheckCertStatusV2");
    return SetResult(
        kAnswer::retNum(kSignSubjectObject::CheckCertStatusV2(text(signCertB64), text(strDate), nOfflineWork)));
}

char* kSubjectManager::CheckSealStatus(char* strSubjectID, char* esID, char* strDate)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::CheckSealStatus");
    kSubjectObject* subject = Find(text(strSubjectID));
    if (!subject)
        return SetResult(kAnswer::kNoSubject);
    return SetResult(kAnswer::retNum(subject->CheckSealStatus(text(esID), text(strDate))));
}

char* kSubjectManager::CheckSealStatusV2(char* SealDataB64, char* strDate, int nOfflineWork)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::CheckSealStatusV2");
    return SetResult(
        kAnswer::retNum(kSignSubjectObject::CheckSealStatusV2(text(SealDataB64), text(strDate), nOfflineWork)));
}

char* kSubjectManager::CancelSign(char* strSubjectID, char* strEsID, char* strPIN, char* strParam)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::CancelSign");
    kSubjectObject* subject = Find(text(strSubjectID));
    if (!subject)
        return SetResult(kAnswer::kNoSubject);
    return SetResult(kAnswer::retNum(subject->CancelSign(text(strEsID), text(strPIN), text(strParam))));
}

char* kSubjectManager::GetTimeStamp(char* strSubjectID)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::GetTimeStamp");
    kSubjectObject* subject = Find(text(strSubjectID));
    if (!subject)
        return SetResult(kAnswer::kNoSubject);
    std::string stamp;
    subject->GetTimeStamp(stamp);
    return SetResult(kAnswer::retText(neb::CJsonObject::Escape(stamp)));
}

char* kSubjectManager::BuildSeal(char* strSubjectID, char* strPIN, int nSealType, char* strImageB64,
                                 char* strImageExt, int nWidth, int nHeight, char* strSealName, int nValidateDay)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::BuildSeal");
    kSubjectObject* subject = Find(text(strSubjectID));
    if (!subject)
        return SetResult(kAnswer::kNoSubject);
    const int result = subject->BuildSeal(text(strPIN), nSealType, text(strImageB64), text(strImageExt), nWidth,
                                          nHeight, text(strSealName), nValidateDay);
    // Only the seal of this very build may be answered: a failed build leaves the previous one
    // in place, and handing that out would pass it off as new.
    const auto* signer = dynamic_cast<kSignSubjectObject*>(subject);
    const eSeal* seal = signer ? signer->lastBuiltSeal() : nullptr;
    if (result != 0 || !seal) {
        int code = result != 0 ? result : kRuntime::lastErrorCode();
        if (code == 0)
            code = 1;
        return SetResult(kAnswer::failed(code, ",\"msg\":\"GetSealList failed\"}"));
    }
    std::string out = kAnswer::kOneOpen;
    kSealJson::appendMembers(out, *seal);
    out += kAnswer::kOneClose;
    return SetResult(std::move(out));
}
