// libFuzzer target for the peer's strict Base64 decoder; decoding is one-to-one, so
// re-encoding must give back the very input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
        const char* text = util.base64Encode(bytes, len);
        if (!text || std::strlen(text) != size || std::memcmp(text, data, size) != 0)
            std::abort();
    }
    util.releaseBuffers();
    return 0;
}
