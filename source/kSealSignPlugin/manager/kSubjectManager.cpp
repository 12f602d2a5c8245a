// The facade behind every API method: subject registry, JSON answers, custom fields.
#include "kSubjectManager.h"

#include <algorithm>
#include <utility>

#include "kModuleTexts.h"
#include "kTraceLog.h"

namespace {

// Null arguments from the Host read as empty texts.
std::string text(const char* p) { return p ? std::string(p) : std::string(); }

bool contains(const kSubjectManager::KeyList& keep, const std::string& key)
{
    return std::find(keep.begin(), keep.end(), key) != keep.end();
}

} // namespace

kSubjectManager::kSubjectManager() = default;

kSubjectManager::~kSubjectManager()
{
    kSubjectManager::ClearSubject();
}

char* kSubjectManager::SetResult(std::string text)
{
    m_result = std::move(text);
    return m_result.data();
}

char* kSubjectManager::NotAvailable(const char* operation)
{
    return SetResult(std::string("{\"code\":1,\"msg\":\"") + operation + " is not available yet.\"}");
}

void kSubjectManager::AppendEntry(std::string key, std::shared_ptr<kSubjectObject> subject, int listType)
{
    auto entry = std::make_unique<kSubjectEntry>();
    entry->key = std::move(key);
    entry->subject = std::move(subject);
    entry->listType = listType;
    m_subjects.push_back(std::move(entry));
}

// Listing builds on the subject classes and the configuration reader; until they exist it
// answers a failure and registers nothing.
char* kSubjectManager::GetSubjectList(int /*nType*/)
{
    K_TRACE("kSubjectManager::GetSubjectList", " start");
    char* result = NotAvailable("GetSubjectList");
    K_TRACE("kSubjectManager::GetSubjectList", " end");
    return result;
}

char* kSubjectManager::IsHardUKey(char* /*strSubjectID*/)
{
    K_TRACE("kSubjectManager::IsHardUKey", " Start");
    char* result = NotAvailable("IsHardUKey");
    K_TRACE("kSubjectManager::IsHardUKey", " End");
    return result;
}

char* kSubjectManager::GetCertList(char* /*strSubjectID*/, int /*nAlgorithmType*/)
{
    K_TRACE("kSubjectManager::GetCertList", " Start");
    char* result = NotAvailable("GetCertList");
    K_TRACE("kSubjectManager::GetCertList", " End");
    return result;
}

char* kSubjectManager::GetSealList(char* /*strSubjectID*/, int /*nSealType*/)
{
    K_TRACE("kSubjectManager::GetSealList", " Start");
    char* result = NotAvailable("GetSealList");
    K_TRACE("kSubjectManager::GetSealList", " End");
    return result;
}

char* kSubjectManager::GetSeal(char* /*strSubjectID*/, char* /*esID*/)
{
    K_TRACE("kSubjectManager::GetSeal", " Start");
    char* result = NotAvailable("GetSeal");
    K_TRACE("kSubjectManager::GetSeal", " End");
    return result;
}

char* kSubjectManager::SignData(char* /*strSubjectID*/, char* /*esID*/, char* /*certSN*/,
                                char* /*originalB64*/, int /*signType*/, char* /*hashOid*/,
                                char* /*propertyInfo*/)
{
    K_TRACE("kSubjectManager::SignData", " Start");
    char* result = NotAvailable("SignData");
    K_TRACE("kSubjectManager::SignData", " End");
    return result;
}

char* kSubjectManager::VerifySignData(char* /*signCertB64*/, int /*signType*/, char* /*originalB64*/,
                                      char* /*signValueB64*/, char* /*hashOid*/)
{
    K_TRACE("kSubjectManager::VerifySignData", " Start");
    char* result = SetResult("{\"code\":1,\"msg\":\"unsupport.\"}");
    K_TRACE("kSubjectManager::VerifySignData", " End");
    return result;
}

char* kSubjectManager::CheckCertStatus(char* /*strSubjectID*/, char* /*signCertB64*/, char* /*strDate*/)
{
    K_TRACE("kSubjectManager::CheckCertStatus", " Start");
    char* result = NotAvailable("CheckCertStatus");
    K_TRACE("kSubjectManager::CheckCertStatus", " End");
    return result;
}

char* kSubjectManager::CheckCertStatusV2(char* /*signCertB64*/, char* /*strDate*/, int /*nOfflineWork*/)
{
    K_TRACE("kSubjectManager::CheckCertStatusV2", " Start");
    char* result = NotAvailable("CheckCertStatusV2");
    K_TRACE("kSubjectManager::CheckCertStatusV2", " End");
    return result;
}

char* kSubjectManager::CheckSealStatus(char* /*strSubjectID*/, char* /*esID*/, char* /*strDate*/)
{
    K_TRACE("kSubjectManager::CheckSealStatus", " Start");
    char* result = NotAvailable("CheckSealStatus");
    K_TRACE("kSubjectManager::CheckSealStatus", " End");
    return result;
}

char* kSubjectManager::CancelSign(char* /*strSubjectID*/, char* /*strEsID*/, char* /*strPIN*/,
                                  char* /*strParam*/)
{
    K_TRACE("kSubjectManager::CancelSign", " Start");
    char* result = NotAvailable("CancelSign");
    K_TRACE("kSubjectManager::CancelSign", " End");
    return result;
}

char* kSubjectManager::GetTimeStamp(char* /*strSubjectID*/)
{
    K_TRACE("kSubjectManager::GetTimeStamp", " Start");
    char* result = NotAvailable("GetTimeStamp");
    K_TRACE("kSubjectManager::GetTimeStamp", " End");
    return result;
}

char* kSubjectManager::VerifyPin(char* /*strSubjectID*/, char* /*strPIN*/)
{
    K_TRACE("kSubjectManager::VerifyPin", " Start");
    char* result = NotAvailable("VerifyPin");
    K_TRACE("kSubjectManager::VerifyPin", " End");
    return result;
}

char* kSubjectManager::UpdatePin(char* /*strSubjectID*/, char* /*strOldPin*/, char* /*strNewPIN*/,
                                 int /*nUkey*/)
{
    K_TRACE("kSubjectManager::UpdatePin", " Start");
    char* result = NotAvailable("UpdatePin");
    K_TRACE("kSubjectManager::UpdatePin", " End");
    return result;
}

char* kSubjectManager::SaveStampLog(char* /*strSubjectID*/, char* /*strEsID*/, char* /*strDocId*/,
                                    char* /*strDocName*/, char* /*strDocType*/)
{
    K_TRACE("kSubjectManager::SaveStampLog", " Start");
    char* result = NotAvailable("SaveStampLog");
    K_TRACE("kSubjectManager::SaveStampLog", " End");
    return result;
}

int kSubjectManager::SetCustomField(char* strName, char* strValue)
{
    std::string name = text(strName);
    std::string value = text(strValue);
    if (name == "AppKey")
        kModuleTexts::appKey() = value;
    else if (name == "SoftType")
        kModuleTexts::softType() = value;
    for (auto& field : m_customFields)
        if (field->first == name) {
            field->second = std::move(value);
            return 0;
        }
    m_customFields.push_back(std::make_unique<std::pair<std::string, std::string>>(std::move(name),
                                                                                 std::move(value)));
    return 0;
}

char* kSubjectManager::GetCustomField(char* strName)
{
    // Writable storage for the "not set" answer, since the interface hands out char*.
    static char empty[1] = "";
    const std::string name = text(strName);
    for (auto& field : m_customFields)
        if (field->first == name)
            return field->second.data();
    empty[0] = '\0';
    return empty;
}

char* kSubjectManager::EncryptData(char* /*strInDataB64*/, char* /*strAlgOid*/, char* /*encCertB64*/,
                                   char* /*strExt*/)
{
    K_TRACE("kSubjectManager::EncryptData", " Start");
    char* result = NotAvailable("EncryptData");
    K_TRACE("kSubjectManager::EncryptData", " End");
    return result;
}

char* kSubjectManager::DecryptData(char* /*digitalEnvelopeB64*/, char* /*strPin*/)
{
    K_TRACE("kSubjectManager::DecryptData", " Start");
    char* result = NotAvailable("DecryptData");
    K_TRACE("kSubjectManager::DecryptData", " End");
    return result;
}

int kSubjectManager::EncryptFile(char* /*strSrcFilePath*/, char* /*strDestFilePath*/, char* /*strAlgOid*/,
                                 char* /*encCertB64*/, char* /*strExt*/)
{
    K_TRACE("kSubjectManager::EncryptFileW", " Start");
    K_TRACE("kSubjectManager::EncryptFileW", " End");
    return kNotAvailable;
}

int kSubjectManager::DecryptFile(char* /*strSrcFilePath*/, char* /*strDestFilePath*/, char* /*strPin*/)
{
    K_TRACE("kSubjectManager::DecryptFileW", " Start");
    K_TRACE("kSubjectManager::DecryptFileW", " End");
    return kNotAvailable;
}

char* kSubjectManager::GetSealValidateRemainDays(char* /*strSubjectID*/, char* /*strEsID*/)
{
    K_TRACE("kSubjectManager::GetSealValidateRemainDays", " Start");
    char* result = NotAvailable("GetSealValidateRemainDays");
    K_TRACE("kSubjectManager::GetSealValidateRemainDays", " End");
    return result;
}

char* kSubjectManager::GetSubjectListV2(int /*nType*/, char* /*strAccount*/, int /*blnocache*/)
{
    K_TRACE("kSubjectManager::GetSubjectListV2", " start");
    char* result = NotAvailable("GetSubjectListV2");
    K_TRACE("kSubjectManager::GetSubjectListV2", " end");
    return result;
}

char* kSubjectManager::BuildSeal(char* /*strSubjectID*/, char* /*strPIN*/, int /*nSealType*/,
                                 char* /*strImageB64*/, char* /*strImageExt*/, int /*nWidth*/,
                                 int /*nHeight*/, char* /*strSealName*/, int /*nValidateDay*/)
{
    K_TRACE("kSubjectManager::BuildSeal", " Start");
    char* result = NotAvailable("BuildSeal");
    K_TRACE("kSubjectManager::BuildSeal", " End");
    return result;
}

char* kSubjectManager::CheckSealStatusV2(char* /*SealDataB64*/, char* /*strDate*/, int /*nOfflineWork*/)
{
    K_TRACE("kSubjectManager::CheckSealStatusV2", " Start");
    char* result = NotAvailable("CheckSealStatusV2");
    K_TRACE("kSubjectManager::CheckSealStatusV2", " End");
    return result;
}

void kSubjectManager::ClearSubject(const KeyList& keep)
{
    K_TRACE("kSubjectManager::ClearSubject", " Start");
    m_subjects.erase(std::remove_if(m_subjects.begin(), m_subjects.end(),
                                    [&](const std::unique_ptr<kSubjectEntry>& e) { return !contains(keep, e->key); }),
                     m_subjects.end());
    K_TRACE("kSubjectManager::ClearSubject", " End");
}

void kSubjectManager::ClearSubject()
{
    K_TRACE("kSubjectManager::ClearSubject", " Start");
    m_subjects.clear();
    K_TRACE("kSubjectManager::ClearSubject", " End");
}

void kSubjectManager::ClearSubjectV2(const KeyList& keep, int nType)
{
    K_TRACE("kSubjectManager::ClearSubjectV2", " Start");
    m_subjects.erase(std::remove_if(m_subjects.begin(), m_subjects.end(),
                                    [&](const std::unique_ptr<kSubjectEntry>& e) {
                                        return e->listType == nType && !contains(keep, e->key);
                                    }),
                     m_subjects.end());
    K_TRACE("kSubjectManager::ClearSubjectV2", " End");
}

bool kSubjectManager::FindOrgSubjectID(std::string key, const KeyList& keep)
{
    K_TRACE("kSubjectManager::FindOrgSubjectID", " Start");
    const bool found = contains(keep, key);
    K_TRACE("kSubjectManager::FindOrgSubjectID", " End");
    return found;
}

// Subjects enter the registry only through listing, which arrives with the subject classes;
// the identifier comparison is added there, so nothing can match yet.
kSubjectObject* kSubjectManager::Find(std::string /*subjectId*/)
{
    K_TRACE("kSubjectManager::Find", " Start");
    K_TRACE("kSubjectManager::Find", " End");
    return nullptr;
}

kSubjectEntry* kSubjectManager::FindByOrgID(std::string key)
{
    K_TRACE("kSubjectManager::FindByOrgID", " Start");
    kSubjectEntry* found = nullptr;
    for (auto& entry : m_subjects)
        if (entry->key == key) {
            found = entry.get();
            break;
        }
    K_TRACE("kSubjectManager::FindByOrgID", " End");
    return found;
}
