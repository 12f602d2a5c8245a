// Decodes arbitrary text; whatever decodes must survive an encode/decode round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kBase64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > 65536)
        return 0;
    const std::string strText(reinterpret_cast<const char*>(pData), nSize);
    std::size_t nLen = 0;
    unsigned char* pbtBytes = Base64Decode(strText.c_str(), &nLen);
    if (pbtBytes == nullptr)
        return 0;
    if (nLen > std::strlen(strText.c_str()) / 4 * 3 || pbtBytes[nLen] != 0)
        std::abort();
    if (nLen > 0) {
        char* pszText = Base64Encode(pbtBytes, nLen);
        std::size_t nAgain = 0;
        unsigned char* pbtAgain = pszText ? Base64Decode(pszText, &nAgain) : nullptr;
        if (pbtAgain == nullptr || std::strlen(pszText) != (nLen + 2) / 3 * 4 || nAgain != nLen
            || std::memcmp(pbtAgain, pbtBytes, nLen) != 0)
            std::abort();
        std::free(pbtAgain);
        std::free(pszText);
    }
    std::free(pbtBytes);
    return 0;
}
