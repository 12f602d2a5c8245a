// Parses arbitrary text, reads what parsed through every accessor and checks that printing is
// stable across a re-parse and a copy.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CJsonObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > 65536)
        return 0;
    neb::CJsonObject oJson;
    if (!oJson.Parse(std::string(reinterpret_cast<const char*>(pData), nSize))) {
        if (oJson.ErrorText().rfind("prase json string error at ", 0) != 0 || !oJson.ToString().empty())
            std::abort();
        return 0;
    }
    const std::string strPrinted = oJson.ToString();
    neb::CJsonObject oAgain;
    if (!oAgain.Parse(strPrinted) || oAgain.ToString() != strPrinted
        || neb::CJsonObject(oJson).ToString() != strPrinted)
        std::abort();
    for (const char* pszKey : {"code", "CODE", "msg", "data", "a", ""}) {
        neb::CJsonObject oMember;
        if (oJson.HasKey(pszKey) != oJson.GetObject(pszKey, oMember))
            std::abort();
        (void)oJson.ValueText(pszKey);
        (void)oMember.ToString();
    }
    const int nSizeArray = oJson.ArraySize();
    for (int i = -1; i <= nSizeArray && i < 256; ++i) {
        std::string strValue;
        (void)oJson.ElementText(i);
        (void)oJson.GetElementString(i, strValue);
        neb::CJsonObject& oElement = oJson.Element(i);
        (void)oElement.ValueText("code");
        (void)oElement.Element(0).ToString();
    }
    const bool blArray = oJson.IsArray();
    if (oJson.AppendString("x") != blArray || (blArray && oJson.ArraySize() != nSizeArray + 1))
        std::abort();
    return 0;
}
