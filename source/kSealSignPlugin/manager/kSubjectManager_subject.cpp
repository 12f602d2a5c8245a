// Manager operations on a registered subject: key kind, certificates, seals, PINs, stamp log
// and remaining days.
#include "kSubjectManager.h"

#include <vector>

#include "CJsonObject.h"
#include "eSeal.h"
#include "kSealJson.h"
#include "kSignSubjectObject.h"
#include "kCodes.h"
#include "kSubjectManager_p.h"
#include "kSubjectObject.h"
#include "kTraceLog.h"

namespace {

std::string text(const char* p) { return p ? std::string(p) : std::string(); }
std::string escaped(const std::string& value) { return neb::CJsonObject::Escape(value); }

const char kUpdatePinDone[] = "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":true }]}";

void appendCertItem(std::string& out, const kCertRecord& record, const std::string& subjectId)
{
    out += out.empty() ? "{" : ",{";
    const auto member = [&out](const char* name, const std::string& value) {
        out += name;
        out += escaped(value);
        out += "\",";
    };
    member("\"signCertB64\":\"", record.signCertB64);
    member("\"encryptCertB64\":\"", record.encCertB64);
    member("\"certSN\":\"", record.serialNumber);
    member("\"certSignAlg\":\"", record.algorithmName);
    member("\"certSubjectCn\":\"", record.subjectCN);
    member("\"certSubjectDn\":\"", record.subjectDN);
    member("\"validBegin\":\"", record.notBefore);
    member("\"validEnd\":\"", record.notAfter);
    out += "\"subjectID\":\"" + escaped(subjectId) + "\"}";
}

} // namespace

char* kSubjectManager::IsHardUKey(char* strSubjectID)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::IsHardUKey");
    kSubjectObject* subject = Find(text(strSubjectID));
    if (!subject)
        return SetResult(kAnswer::kNoSubject);
    return SetResult(std::string("{\"code\":0,\"msg\":\"success\",\"data\":[{\"ret\":")
                     + (subject->IsHardUKey() ? "true }]}" : "false }]}"));
}

char* kSubjectManager::GetCertList(char* strSubjectID, int nAlgorithmType)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::GetCertList");
    const std::string id = text(strSubjectID);
    kSubjectObject* subject = Find(id);
    if (!subject)
        return SetResult(kAnswer::kNoSubject);
    std::vector<kCertRecord*> records;
    const int result = subject->GetCertList(nAlgorithmType, records);
    if (result != K_OK)
        return SetResult(kAnswer::failed(result, ",\"msg\":\"GetCertList failed\"}"));
    std::string items;
    for (const kCertRecord* record : records)
        appendCertItem(items, *record, id);
    return SetResult(kAnswer::kListOpen + items + kAnswer::kListClose);
}

char* kSubjectManager::GetSealList(char* strSubjectID, int nSealType)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::GetSealList");
    kSubjectObject* subject = Find(text(strSubjectID));
    if (!subject)
        return SetResult(kAnswer::kNoSubject);
    std::vector<eSeal*> seals;
    const int result = subject->GetSealList(seals, nSealType);
    if (result != K_OK)
        return SetResult(kAnswer::failed(result, ",\"msg\":\"GetSealList failed\"}"));
    std::string items;
    for (const eSeal* seal : seals) {
        items += items.empty() ? "{" : ",{";
        items += "\"esID\":\"" + escaped(seal->getEsID()) + "\",\"name\":\"" + escaped(seal->getSealName()) + "\"}";
    }
    return SetResult(kAnswer::kListOpen + items + kAnswer::kListClose);
}

char* kSubjectManager::GetSeal(char* strSubjectID, char* esID)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::GetSeal");
    kSubjectObject* subject = Find(text(strSubjectID));
    if (!subject)
        return SetResult(kAnswer::kNoSubject);
    eSeal* seal = nullptr;
    const int result = subject->GetSeal(text(esID), seal);
    if (result != K_OK)
        return SetResult(kAnswer::failed(result, ",\"msg\":\"GetSealList failed\"}"));
    // Success without a seal is an unknown seal, not an empty one.
    if (!seal)
        return SetResult(kAnswer::failed(K_SEAL_NOT_FOUND, ",\"msg\":\"find seal failed.\"}"));
    std::string answer = kAnswer::kOneOpen;
    kSealJson::appendMembers(answer, *seal);
    answer += kAnswer::kOneClose;
    return SetResult(std::move(answer));
}

char* kSubjectManager::VerifyPin(char* strSubjectID, char* strPIN)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::VerifyPin");
    SetResult(kAnswer::kNoSubject);
    const std::string id = text(strSubjectID);
    kSubjectObject* subject = Find(id);
    const int code = subject ? subject->VerifyPin(text(strPIN)) : kSignSubjectObject::VerifyPinFromSealSvr(id, text(strPIN));
    std::string answer = "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":";
    if (code == K_OK)
        answer += "true }]}";
    else
        answer += "false,\"errorCode\":\"" + std::to_string(code) + "\"}]}";
    return SetResult(std::move(answer));
}

char* kSubjectManager::UpdatePin(char* strSubjectID, char* strOldPin, char* strNewPIN, int nUkey)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::UpdatePin");
    const std::string id = text(strSubjectID);
    int code = K_OK;
    if (nUkey == 2) {
        code = kSignSubjectObject::UpdatePwdFromSealSvr(id, text(strOldPin), text(strNewPIN));
    } else {
        kSubjectObject* subject = Find(id);
        if (!subject)
            return SetResult(kAnswer::kNoSubject);
        if (nUkey == 1 && !subject->IsHardUKey())
            return SetResult("{\"code\":1024,\"msg\":\"subject is not a ukey.\"}");
        code = subject->UpdatePin(text(strOldPin), text(strNewPIN));
    }
    if (code == K_OK)
        return SetResult(kUpdatePinDone);
    return SetResult("{\"code\":" + std::to_string(code) + ",\"msg\":\"updatepin failded\"}");
}

char* kSubjectManager::SaveStampLog(char* strSubjectID, char* strEsID, char* strDocId, char* strDocName,
                                    char* strDocType)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::SaveStampLog");
    kSubjectObject* subject = Find(text(strSubjectID));
    if (!subject)
        return SetResult(kAnswer::kNoSubject);
    return SetResult(kAnswer::retNum(
        subject->SaveStampLog(text(strEsID), text(strDocId), text(strDocName), text(strDocType))));
}

char* kSubjectManager::GetSealValidateRemainDays(char* strSubjectID, char* strEsID)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::GetSealValidateRemainDays");
    kSubjectObject* subject = Find(text(strSubjectID));
    if (!subject)
        return SetResult(kAnswer::kNoSubject);
    std::string days;
    if (subject->GetSealValidateRemainDays(text(strEsID), days) != K_OK)
        return SetResult("{\"code\":768,\"msg\":\"find seal failed.\"}");
    return SetResult(kAnswer::kListOpen + days + kAnswer::kListClose);
}
