// JSON document or borrowed JSON node on cJSON, read by member name or array index.
#pragma once

#include <map>
#include <memory>
#include <string>

struct cJSON;

namespace neb {

// Holds either a cJSON tree it owns or a node borrowed from a parent CJsonObject (an array
// element handed out by Element). Member names match without regard to ASCII letter case.
//
// Numbers: cJSON keeps every number as a double, so an integral value is read back whole while
// its magnitude is at most 2^53 (the double's 53-bit significand); beyond that it reads as a
// double. Strings cannot hold NUL bytes (cJSON strings are C strings).
class CJsonObject
{
public:
    // Empty object: no tree.
    CJsonObject();
    // Deep copies: this object then owns a tree equal to the other's (empty when it has none).
    CJsonObject(const CJsonObject& oOther);
    CJsonObject& operator=(const CJsonObject& oOther);
    // Takes the other's tree and caches; the other is left empty.
    CJsonObject(CJsonObject&& oOther) noexcept;
    CJsonObject& operator=(CJsonObject&& oOther) noexcept;
    virtual ~CJsonObject();

    // Replaces the tree with the parse of strJson (text after the first complete value is
    // ignored). On failure the object has no tree, ErrorText() is
    // "prase json string error at " + the input from the failing point, and false is returned.
    // Nesting deeper than cJSON's limit (1000 levels) fails like any other broken text.
    [[nodiscard]] bool Parse(const std::string& strJson);

    // The tree printed without blanks or line breaks; empty when there is no tree. Integers
    // print in decimal, other numbers in the shortest form that reads back as the same value.
    std::string ToString() const;

    // True when this is an object with a member named strKey.
    bool HasKey(const std::string& strKey) const;

    // The member's value as text: strings as they are (escapes resolved, UTF-8), integers in
    // decimal, other numbers "%f" when 1e-6 <= |v| <= 1e9 else "%e", "true"/"false"; empty for
    // null, arrays, objects, a missing member or when this is not an object.
    std::string ValueText(const std::string& strKey) const;

    // Copies the member named strKey into oTarget. False (oTarget untouched) when this is not an
    // object, the member is missing or memory runs out.
    [[nodiscard]] bool GetObject(const std::string& strKey, CJsonObject& oTarget) const;

    // True when the tree is an array.
    bool IsArray() const;

    // True when the tree is an object.
    bool IsObject() const;

    // Number of elements; 0 when this is not an array.
    int ArraySize() const;

    // Element iWhich as text (rules of ValueText); empty when not an array or out of range.
    std::string ElementText(int iWhich) const;

    // True only when element iWhich is a string; strValue then receives it.
    [[nodiscard]] bool GetElementString(int iWhich, std::string& strValue) const;

    // Element iWhich as an object that borrows this tree; an empty object when this is not an
    // array or iWhich is out of range. The reference stays valid until this object is parsed
    // again, assigned to, moved from or destroyed.
    CJsonObject& Element(int iWhich);
    const CJsonObject& Element(int iWhich) const;

    // Appends strValue as a string element. An object without a tree first becomes an empty
    // array. False with ErrorText() "not a json array! json object?" when the tree is something
    // else, "json data is null!" when memory runs out.
    bool AppendString(const std::string& strValue);

    // Text of the last failure of Parse or AppendString; empty before any.
    const std::string& ErrorText() const { return m_strErrMsg; }

    // text as the inside of a JSON string: quote, backslash and control characters escaped,
    // other bytes unchanged. Every value put into JSON built by hand goes through it.
    static std::string Escape(const std::string& text);

private:
    struct TreeDeleter
    {
        void operator()(cJSON* pJson) const;
    };
    using TreePtr = std::unique_ptr<cJSON, TreeDeleter>;

    explicit CJsonObject(cJSON* pBorrowed);
    static TreePtr CopyTree(const cJSON* pItem);
    const cJSON* Member(const std::string& strKey) const;
    cJSON* Item(int iWhich) const;
    void Reset(TreePtr pTree);
    CJsonObject& ElementObject(int iWhich) const;

    TreePtr m_pOwned;                 // the tree this object owns, or null
    cJSON* m_pJson = nullptr;         // m_pOwned.get() or a node borrowed from a parent
    std::string m_strErrMsg;
    // Objects handed out by Element, owned here and pointing into this tree.
    mutable std::map<int, std::unique_ptr<CJsonObject>> m_mapElements;
    mutable std::unique_ptr<CJsonObject> m_pEmpty;
};

} // namespace neb
