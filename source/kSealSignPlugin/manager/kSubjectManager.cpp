// The facade: subject registry, listing, look-ups and custom fields.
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

char* kSubjectManager::GetSubjectListV2(int /*nType*/, char* /*strAccount*/, int /*blnocache*/)
{
    K_TRACE("kSubjectManager::GetSubjectListV2", " start");
    char* result = NotAvailable("GetSubjectListV2");
    K_TRACE("kSubjectManager::GetSubjectListV2", " end");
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
