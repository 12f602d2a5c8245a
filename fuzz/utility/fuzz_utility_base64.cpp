// libFuzzer target for the peer's Base64 decoder; apart from the blanks it skips, decoding is
// one-to-one, so re-encoding must give back the input without its blanks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kUtilityPlugin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    static kUtilityPlugin util;
    int len = 0;
    const unsigned char* bytes =
        util.base64Decode(reinterpret_cast<const char*>(data), static_cast<int>(size), &len);
    if (bytes) {
        std::string digits;
        for (size_t i = 0; i < size; ++i)
            if (std::strchr(" \t\r\n", data[i]) == nullptr || data[i] == 0)
                digits += static_cast<char>(data[i]);
        const char* text = util.base64Encode(bytes, len);
        if (!text || digits != text)
            std::abort();
    }
    util.releaseBuffers();
    return 0;
}
