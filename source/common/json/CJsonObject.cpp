// JSON object wrapper on cJSON.
#include "CJsonObject.h"

#include <cjson/cJSON.h>

namespace neb {

void CJsonObject::TreeDeleter::operator()(cJSON* pJson) const
{
    cJSON_Delete(pJson);
}

CJsonObject::CJsonObject() = default;
CJsonObject::CJsonObject(cJSON* pBorrowed) : m_pJson(pBorrowed) {}
CJsonObject::CJsonObject(const CJsonObject&) {}
CJsonObject& CJsonObject::operator=(const CJsonObject&) { return *this; }
CJsonObject::CJsonObject(CJsonObject&&) noexcept = default;
CJsonObject& CJsonObject::operator=(CJsonObject&&) noexcept = default;
CJsonObject::~CJsonObject() = default;

bool CJsonObject::Parse(const std::string&) { return false; }
std::string CJsonObject::ToString() const { return {}; }
bool CJsonObject::HasKey(const std::string&) const { return false; }
std::string CJsonObject::ValueText(const std::string&) const { return {}; }
bool CJsonObject::GetObject(const std::string&, CJsonObject&) const { return false; }
bool CJsonObject::IsArray() const { return false; }
int CJsonObject::ArraySize() const { return 0; }
std::string CJsonObject::ElementText(int) const { return {}; }
bool CJsonObject::GetElementString(int, std::string&) const { return false; }
CJsonObject& CJsonObject::Element(int iWhich) { return ElementObject(iWhich); }
const CJsonObject& CJsonObject::Element(int iWhich) const { return ElementObject(iWhich); }
bool CJsonObject::AppendString(const std::string&) { return false; }

const cJSON* CJsonObject::Member(const std::string&) const { return nullptr; }
const cJSON* CJsonObject::Item(int) const { return nullptr; }
void CJsonObject::Reset(TreePtr pTree) { m_pOwned = std::move(pTree); }

CJsonObject& CJsonObject::ElementObject(int) const
{
    if (!m_pEmpty)
        m_pEmpty.reset(new CJsonObject());
    return *m_pEmpty;
}

} // namespace neb
