// The facade: subject registry, listing, look-ups and custom fields.
#include "kSubjectManager.h"

#include <algorithm>
#include <utility>

#include "CJsonObject.h"
#include "IUKeyPlugin.h"
#include "kModuleTexts.h"
#include "kRuntime.h"
#include "kSealServerClient.h"
#include "kSettings.h"
#include "kSignSubjectObject.h"
#include "kCodes.h"
#include "kTraceLog.h"

namespace {

// Null arguments from the Host read as empty texts.
std::string text(const char* p) { return p ? std::string(p) : std::string(); }

bool contains(const kSubjectManager::KeyList& keep, const std::string& key)
{
    return std::find(keep.begin(), keep.end(), key) != keep.end();
}

int sourceCode(const std::string& value)
{
    if (value == "1")
        return 1;
    if (value == "2")
        return 2;
    return 0;
}

std::string escaped(const std::string& value) { return neb::CJsonObject::Escape(value); }

} // namespace

struct kSubjectManager::ListRequest
{
    ListRequest(kTraceScope& scope, int type, bool second, std::string name, bool fresh)
        : trace(scope), nType(type), v2(second), account(std::move(name)), noCache(fresh)
    {
    }

    kTraceScope& trace;
    int nType;
    bool v2;
    std::string account;   // V2: the account asked for; empty reads the configured one
    bool noCache;
    int sealSource = 0;
    int certSource = 0;
    KeyList keep;          // keys met in this call
    int error = 0;         // code of the last load attempt or failed key opening
};

kSubjectManager::kSubjectManager() = default;

kSubjectManager::~kSubjectManager()
{
    K_TRACE_SCOPE(trace, "kSubjectManager::ClearSubject");
    // The Host may have unloaded the USB key peer already, and unloading closed its keys: the
    // handles are not given back here.
    RemoveEntries([](const kSubjectEntry&) { return true; }, false);
}

char* kSubjectManager::SetResult(std::string text)
{
    m_result = std::move(text);
    return m_result.data();
}

void kSubjectManager::AppendEntry(std::string key, std::shared_ptr<kSubjectObject> subject, int listType)
{
    auto entry = std::make_unique<kSubjectEntry>();
    entry->key = std::move(key);
    entry->subject = std::move(subject);
    entry->listType = listType;
    m_subjects.push_back(std::move(entry));
}

char* kSubjectManager::GetSubjectList(int nType)
{
    K_TRACE_SCOPE_LOWER(trace, "kSubjectManager::GetSubjectList");
    ListRequest request(trace, nType, false, std::string(), false);
    return ListSubjects(request);
}

char* kSubjectManager::GetSubjectListV2(int nType, char* strAccount, int blnocache)
{
    K_TRACE_SCOPE_LOWER(trace, "kSubjectManager::GetSubjectListV2");
    ListRequest request(trace, nType, true, text(strAccount), blnocache != 0);
    return ListSubjects(request);
}

char* kSubjectManager::ListSubjects(ListRequest& request)
{
    m_result.clear();
    const kSettings settings = kSettings::current();
    kRuntime::preparePeerPlugins();
    // The reader's status is the read's error code, also for the Host.
    int status = settings.status("SourceCert");
    if (status == 0)
        status = settings.status("SourceSeal");
    kRuntime::setLastErrorCode(status);
    if (status != 0) {
        request.trace.dismiss();
        return SetResult("{\"code\": " + std::to_string(status) + ",\"msg\": \"read config failed\"}");
    }
    request.certSource = sourceCode(settings.text("SourceCert"));
    request.sealSource = sourceCode(settings.text("SourceSeal"));

    const std::string server = settings.text("Server");
    const bool ow = settings.flag("ow");
    if ((request.sealSource == 2 && server != kModuleTexts::serverAddress()) || request.noCache)
        ClearSubject();
    kModuleTexts::serverAddress() = server;

    if (!(request.certSource == 2 && request.sealSource == 2 && !ow)) {
        bool offline = ow;
        const bool wasOffline = kRuntime::offlineWork();
        if (!offline)
            offline = kSealServerClient::TestSealSvr(server) != 0;
        kRuntime::setOfflineWork(offline);
        if (offline)
            request.certSource = request.sealSource = 1;
        if (offline != wasOffline)
            ClearSubject();
    }

    const int nType = request.nType;
    IUKeyPlugin* ukey = kRuntime::ukeyPlugin();
    if (nType == 0) {
        K_TRACE_LINE(request.trace, " nType = 0");
        if (ukey && ukey->GetKeyCount() > 0) {
            K_TRACE_LINE(request.trace, " open");
            const int handle = ukey->OpenKey(0);
            if (handle == -1)
                request.error = kRuntime::lastErrorCode();
            else
                CollectKey(request, handle, true);
        }
    } else if (nType == 1 || (nType == 3 && !request.v2)) {
        K_TRACE_LINE(request.trace, " nType = 1");
        CollectAllKeys(request);
        if (nType == 3)
            CollectAccount(request);
    } else if (nType == 2) {
        K_TRACE_LINE(request.trace, " nType = 2");
        CollectAccount(request);
    }

    if (request.v2)
        ClearSubjectV2(request.keep, nType);
    else
        ClearSubject(request.keep);

    std::string answer;
    for (const auto& entry : m_subjects) {
        if (!entry->subject || (request.v2 && entry->listType != nType))
            continue;
        kSubjectObject& subject = *entry->subject;
        answer += answer.empty() ? "{\"subjectId\":\"" : ",{\"subjectId\":\"";
        answer += escaped(subject.subjectId()) + "\",\"name\":\"" + escaped(subject.displayName())
            + "\",\"orgName\":\"" + escaped(subject.orgName()) + "\",\"Status\":\"" + escaped(subject.status())
            + "\",\"type\":" + (subject.IsHardUKey() ? "1}" : "0}");
    }
    if (request.error == 0 && !answer.empty())
        SetResult("{\"code\": 0,\"msg\": \"success\",\"data\": [" + answer + "]}");
    else
        SetResult("{\"code\": " + std::to_string(request.error ? request.error : K_SUBJECT_NOT_FOUND)
                  + ",\"msg\": \"load subject failed\"}");
    K_TRACE_LINE(request.trace, QString::fromStdString(m_result));
    return m_result.data();
}

void kSubjectManager::CollectKey(ListRequest& request, int handle, bool traced)
{
    IUKeyPlugin* ukey = kRuntime::ukeyPlugin();
    const char* serial = ukey->GetKeySerialNumber(handle);
    const std::string id = serial ? serial : "";
    ukey->RecycleMemory();
    if (traced)
        K_TRACE_LINE(request.trace, QString::fromStdString(id));
    if (id.empty()) {
        // A key that cannot name itself (pulled out meanwhile) is a key that did not open.
        const int code = kRuntime::lastErrorCode();
        request.error = code != 0 ? code : K_SUBJECT_NOT_FOUND;
        ukey->CloseKey(handle);
        return;
    }
    if (FindByOrgID(id)) {
        // The registered subject keeps its own handle; this one would only leak.
        ukey->CloseKey(handle);
        request.keep.push_back(id);
        return;
    }
    auto subject = std::make_shared<kSignSubjectObject>(handle, request.sealSource, request.certSource);
    const int result = request.v2 ? subject->LoadSubjectV2(id) : subject->LoadSubject(id);
    request.error = result;
    if (result == K_OK) {
        if (traced)
            K_TRACE_LINE(request.trace, " LoadSubject OK");
        AppendEntry(id, std::move(subject), request.v2 ? request.nType : -1);
        request.keep.push_back(id);
    } else {
        if (traced)
            K_TRACE_LINE(request.trace, " LoadSubject Fail");
        subject.reset();
        ukey->CloseKey(handle);
    }
}

void kSubjectManager::CollectAllKeys(ListRequest& request)
{
    IUKeyPlugin* ukey = kRuntime::ukeyPlugin();
    if (!ukey)
        return;
    const int count = ukey->GetKeyCount();
    for (int index = 0; index < count; ++index) {
        const int handle = ukey->OpenKey(index);
        if (handle == -1) {
            request.error = kRuntime::lastErrorCode();
            continue;
        }
        CollectKey(request, handle, false);
    }
}

void kSubjectManager::CollectAccount(ListRequest& request)
{
    const std::string account = request.v2 && !request.account.empty()
        ? request.account
        : kSettings::current().text("UserAccount");
    if (!FindByOrgID(account)) {
        auto subject = std::make_shared<kSignSubjectObject>(-1, 2, 2);
        const int result = request.v2 ? subject->LoadSubjectV2(account) : subject->LoadSubject(account);
        request.error = result;
        if (result != K_OK)
            return;
        AppendEntry(account, std::move(subject), request.v2 ? request.nType : -1);
    }
    request.keep.push_back(account);
}

int kSubjectManager::SetCustomField(char* strName, char* strValue)
{
    std::string name = text(strName);
    std::string value = text(strValue);
    if (name == "AppKey")
        kSignSubjectObject::SetAppKey(value);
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

template <typename Drop>
void kSubjectManager::RemoveEntries(Drop drop, bool closeKeys)
{
    IUKeyPlugin* ukey = closeKeys ? kRuntime::ukeyPlugin() : nullptr;
    auto first = std::stable_partition(m_subjects.begin(), m_subjects.end(),
                                       [&](const std::unique_ptr<kSubjectEntry>& e) { return !drop(*e); });
    for (auto it = first; it != m_subjects.end(); ++it) {
        const std::shared_ptr<kSubjectObject>& subject = (*it)->subject;
        if (!subject)
            continue;
        const int handle = subject->keyHandle();
        (*it)->subject.reset();
        // The registry opened the key; it gives the handle back with the subject.
        if (ukey && handle != -1)
            ukey->CloseKey(handle);
    }
    m_subjects.erase(first, m_subjects.end());
}

void kSubjectManager::ClearSubject(const KeyList& keep)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::ClearSubject");
    RemoveEntries([&](const kSubjectEntry& e) { return !contains(keep, e.key); }, true);
}

void kSubjectManager::ClearSubject()
{
    K_TRACE_SCOPE(trace, "kSubjectManager::ClearSubject");
    RemoveEntries([](const kSubjectEntry&) { return true; }, true);
}

void kSubjectManager::ClearSubjectV2(const KeyList& keep, int nType)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::ClearSubjectV2");
    RemoveEntries([&](const kSubjectEntry& e) { return e.listType == nType && !contains(keep, e.key); }, true);
}

bool kSubjectManager::FindOrgSubjectID(std::string key, const KeyList& keep)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::FindOrgSubjectID");
    return contains(keep, key);
}

kSubjectObject* kSubjectManager::Find(std::string subjectId)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::Find");
    for (auto& entry : m_subjects)
        if (entry->subject && entry->subject->subjectId() == subjectId)
            return entry->subject.get();
    return nullptr;
}

kSubjectEntry* kSubjectManager::FindByOrgID(std::string key)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::FindByOrgID");
    for (auto& entry : m_subjects)
        if (entry->key == key)
            return entry.get();
    return nullptr;
}
