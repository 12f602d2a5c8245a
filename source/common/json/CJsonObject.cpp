// JSON object wrapper on cJSON.
#include "CJsonObject.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <cjson/cJSON.h>

namespace neb {

namespace {

// cJSON (Debian's 1.7.x) stores a number only as a double; integers are exact up to 2^53, the
// size of a double's significand, so only those are read back and printed as integers.
constexpr double kMaxExactInteger = 9007199254740992.0; // 2^53

// Parsing never builds a tree deeper than cJSON's nesting limit; the printer refuses anything
// deeper so its memory stays bounded whatever the tree.
constexpr std::size_t kMaxPrintDepth = CJSON_NESTING_LIMIT + 1;

bool sameNameIgnoringCase(const char* pszName, const std::string& strKey)
{
    if (pszName == nullptr || std::strlen(pszName) != strKey.size())
        return false;
    for (std::size_t i = 0; i < strKey.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(pszName[i]);
        unsigned char b = static_cast<unsigned char>(strKey[i]);
        // ASCII only: the locale must not change which member a name finds.
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

bool isExactInteger(double dValue)
{
    return std::isfinite(dValue) && std::trunc(dValue) == dValue
        && std::fabs(dValue) <= kMaxExactInteger;
}

// to_chars rather than printf: a host that sets a locale must not turn "1.5" into "1,5".
template <typename... Format>
void appendChars(std::string& strOut, Format... format)
{
    char szBuf[64];
    const std::to_chars_result result = std::to_chars(szBuf, szBuf + sizeof szBuf, format...);
    if (result.ec == std::errc())
        strOut.append(szBuf, result.ptr);
}

// Integers in decimal ("%d" / "%lld" digits); others "%f" when 1e-6 <= |v| <= 1e9, else "%e".
std::string numberText(double dValue)
{
    std::string strText;
    if (isExactInteger(dValue)) {
        appendChars(strText, static_cast<long long>(dValue));
    } else {
        const double dMagnitude = std::fabs(dValue);
        const bool blFixed = dMagnitude >= 1e-6 && dMagnitude <= 1e9;
        appendChars(strText, dValue,
                    blFixed ? std::chars_format::fixed : std::chars_format::scientific, 6);
    }
    return strText;
}

std::string valueText(const cJSON* pItem)
{
    if (cJSON_IsString(pItem))
        return pItem->valuestring != nullptr ? std::string(pItem->valuestring) : std::string();
    if (cJSON_IsNumber(pItem))
        return numberText(pItem->valuedouble);
    if (cJSON_IsTrue(pItem))
        return "true";
    if (cJSON_IsFalse(pItem))
        return "false";
    return {};
}

// JSON string escaping shared by the printer and Escape(): short forms where JSON has them.
void appendEscaped(const char* pText, std::size_t nLength, std::string& strOut)
{
    for (std::size_t i = 0; i < nLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(pText[i]);
        switch (c) {
        case '"': strOut += "\\\""; break;
        case '\\': strOut += "\\\\"; break;
        case '\b': strOut += "\\b"; break;
        case '\f': strOut += "\\f"; break;
        case '\n': strOut += "\\n"; break;
        case '\r': strOut += "\\r"; break;
        case '\t': strOut += "\\t"; break;
        default:
            if (c < 0x20) {
                char szEscape[8];
                std::snprintf(szEscape, sizeof szEscape, "\\u%04x", c);
                strOut += szEscape;
            } else {
                strOut += static_cast<char>(c);
            }
        }
    }
}

void printString(const char* pszValue, std::string& strOut)
{
    const char* pText = pszValue != nullptr ? pszValue : "";
    strOut += '"';
    appendEscaped(pText, std::strlen(pText), strOut);
    strOut += '"';
}

void printNumber(double dValue, std::string& strOut)
{
    if (isExactInteger(dValue))
        appendChars(strOut, static_cast<long long>(dValue));
    else if (!std::isfinite(dValue))
        strOut += "null"; // JSON has no infinity; cJSON's parser yields one for 1e999
    else
        appendChars(strOut, dValue); // shortest text that reads back as the same double
}

bool printScalar(const cJSON* pItem, std::string& strOut)
{
    switch (pItem->type & 0xFF) {
    case cJSON_False: strOut += "false"; return true;
    case cJSON_True: strOut += "true"; return true;
    case cJSON_NULL: strOut += "null"; return true;
    case cJSON_Number: printNumber(pItem->valuedouble, strOut); return true;
    case cJSON_String: printString(pItem->valuestring, strOut); return true;
    default: return false;
    }
}

// Unformatted JSON text of pRoot (not of its siblings); false on a node kind without a JSON
// form or a tree deeper than parsing makes. Iterative: the stack does not grow with the depth.
bool printTree(const cJSON* pRoot, std::string& strOut)
{
    std::vector<const cJSON*> vecOpen; // containers whose closing bracket is still due
    const cJSON* pItem = pRoot;
    for (;;) {
        if (!vecOpen.empty() && cJSON_IsObject(vecOpen.back())) {
            printString(pItem->string, strOut);
            strOut += ':';
        }
        if (cJSON_IsArray(pItem) || cJSON_IsObject(pItem)) {
            strOut += cJSON_IsObject(pItem) ? '{' : '[';
            if (pItem->child != nullptr) {
                if (vecOpen.size() >= kMaxPrintDepth)
                    return false;
                vecOpen.push_back(pItem);
                pItem = pItem->child;
                continue;
            }
            strOut += cJSON_IsObject(pItem) ? '}' : ']';
        } else if (!printScalar(pItem, strOut)) {
            return false;
        }
        // Next sibling, closing every container that has none left.
        for (;;) {
            if (vecOpen.empty())
                return true;
            if (pItem->next != nullptr) {
                strOut += ',';
                pItem = pItem->next;
                break;
            }
            pItem = vecOpen.back();
            vecOpen.pop_back();
            strOut += cJSON_IsObject(pItem) ? '}' : ']';
        }
    }
}

} // namespace

void CJsonObject::TreeDeleter::operator()(cJSON* pJson) const
{
    cJSON_Delete(pJson);
}

// A standalone deep copy of pItem (null when pItem is null or memory runs out). The copy drops
// the member name the node had inside its parent object.
CJsonObject::TreePtr CJsonObject::CopyTree(const cJSON* pItem)
{
    if (pItem == nullptr)
        return nullptr;
    TreePtr pCopy(cJSON_Duplicate(pItem, 1));
    if (pCopy && pCopy->string != nullptr) {
        if ((pCopy->type & cJSON_StringIsConst) == 0)
            cJSON_free(pCopy->string);
        pCopy->string = nullptr;
    }
    return pCopy;
}

CJsonObject::CJsonObject() = default;

CJsonObject::CJsonObject(cJSON* pBorrowed) : m_pJson(pBorrowed) {}

CJsonObject::CJsonObject(const CJsonObject& oOther)
{
    Reset(CopyTree(oOther.m_pJson));
}

CJsonObject& CJsonObject::operator=(const CJsonObject& oOther)
{
    if (this != &oOther)
        Reset(CopyTree(oOther.m_pJson)); // copy first: oOther may live in this object's cache
    return *this;
}

CJsonObject::CJsonObject(CJsonObject&& oOther) noexcept
{
    *this = std::move(oOther);
}

CJsonObject& CJsonObject::operator=(CJsonObject&& oOther) noexcept
{
    if (this == &oOther)
        return *this;
    if (!oOther.m_pOwned) {
        // A borrowed node belongs to another object's tree: taking the pointer could outlive it.
        Reset(CopyTree(oOther.m_pJson));
        return *this;
    }
    // Take everything before Reset: oOther may sit in this object's cache and die there.
    TreePtr pTree = std::move(oOther.m_pOwned);
    auto mapElements = std::move(oOther.m_mapElements);
    std::string strErrMsg = std::move(oOther.m_strErrMsg);
    oOther.Reset(nullptr);
    oOther.m_strErrMsg.clear();
    Reset(std::move(pTree));
    m_mapElements = std::move(mapElements);
    m_strErrMsg = std::move(strErrMsg);
    return *this;
}

CJsonObject::~CJsonObject() = default;

void CJsonObject::Reset(TreePtr pTree)
{
    // Cached elements point into the old tree: they go before it does.
    m_mapElements.clear();
    m_pOwned = std::move(pTree);
    m_pJson = m_pOwned.get();
}

bool CJsonObject::Parse(const std::string& strJson)
{
    const char* pszEnd = nullptr;
    TreePtr pTree(cJSON_ParseWithLengthOpts(strJson.data(), strJson.size(), &pszEnd, 0));
    if (!pTree) {
        Reset(nullptr);
        std::size_t nAt = strJson.size();
        if (pszEnd != nullptr && pszEnd >= strJson.data()
            && pszEnd <= strJson.data() + strJson.size())
            nAt = static_cast<std::size_t>(pszEnd - strJson.data());
        m_strErrMsg = "prase json string error at " + strJson.substr(nAt);
        return false;
    }
    Reset(std::move(pTree));
    return true;
}

std::string CJsonObject::ToString() const
{
    if (m_pJson == nullptr)
        return {};
    std::string strText;
    return printTree(m_pJson, strText) ? strText : std::string();
}

const cJSON* CJsonObject::Member(const std::string& strKey) const
{
    if (!cJSON_IsObject(m_pJson))
        return nullptr;
    for (const cJSON* pChild = m_pJson->child; pChild != nullptr; pChild = pChild->next) {
        if (sameNameIgnoringCase(pChild->string, strKey))
            return pChild;
    }
    return nullptr;
}

cJSON* CJsonObject::Item(int iWhich) const
{
    if (!cJSON_IsArray(m_pJson) || iWhich < 0)
        return nullptr;
    cJSON* pChild = m_pJson->child;
    for (; pChild != nullptr && iWhich > 0; --iWhich)
        pChild = pChild->next;
    return pChild;
}

bool CJsonObject::HasKey(const std::string& strKey) const
{
    return Member(strKey) != nullptr;
}

std::string CJsonObject::ValueText(const std::string& strKey) const
{
    return valueText(Member(strKey));
}

bool CJsonObject::GetObject(const std::string& strKey, CJsonObject& oTarget) const
{
    TreePtr pCopy = CopyTree(Member(strKey));
    if (!pCopy)
        return false;
    oTarget.Reset(std::move(pCopy));
    return true;
}

bool CJsonObject::IsArray() const
{
    return cJSON_IsArray(m_pJson);
}

bool CJsonObject::IsObject() const
{
    return cJSON_IsObject(m_pJson);
}

int CJsonObject::ArraySize() const
{
    return IsArray() ? cJSON_GetArraySize(m_pJson) : 0;
}

std::string CJsonObject::ElementText(int iWhich) const
{
    return valueText(Item(iWhich));
}

bool CJsonObject::GetElementString(int iWhich, std::string& strValue) const
{
    const cJSON* pItem = Item(iWhich);
    if (!cJSON_IsString(pItem) || pItem->valuestring == nullptr)
        return false;
    strValue = pItem->valuestring;
    return true;
}

CJsonObject& CJsonObject::Element(int iWhich)
{
    return ElementObject(iWhich);
}

const CJsonObject& CJsonObject::Element(int iWhich) const
{
    return ElementObject(iWhich);
}

CJsonObject& CJsonObject::ElementObject(int iWhich) const
{
    cJSON* pItem = Item(iWhich);
    if (pItem == nullptr) {
        // One empty object for every miss, emptied again each time it is handed out.
        if (m_pEmpty)
            m_pEmpty->Reset(nullptr);
        else
            m_pEmpty.reset(new CJsonObject());
        return *m_pEmpty;
    }
    std::unique_ptr<CJsonObject>& pCached = m_mapElements[iWhich];
    if (!pCached) {
        pCached.reset(new CJsonObject(pItem));
    } else if (pCached->m_pJson != pItem) {
        // The caller parsed or assigned into the handed-out object: make it a view again,
        // keeping the reference it holds valid.
        pCached->Reset(nullptr);
        pCached->m_pJson = pItem;
    }
    return *pCached;
}

bool CJsonObject::AppendString(const std::string& strValue)
{
    if (m_pJson == nullptr) {
        TreePtr pArray(cJSON_CreateArray());
        if (!pArray) {
            m_strErrMsg = "json data is null!";
            return false;
        }
        Reset(std::move(pArray));
    }
    if (!cJSON_IsArray(m_pJson)) {
        m_strErrMsg = "not a json array! json object?";
        return false;
    }
    TreePtr pString(cJSON_CreateString(strValue.c_str()));
    if (!pString || !cJSON_AddItemToArray(m_pJson, pString.get())) {
        m_strErrMsg = "json data is null!";
        return false;
    }
    pString.release(); // now owned by the array
    return true;
}

std::string CJsonObject::Escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    appendEscaped(text.data(), text.size(), out);
    return out;
}

} // namespace neb
