// A stand-in SKF library that lists one device but lacks every other function: the peer must
// answer a clear code instead of calling through a missing symbol.
#include <cstring>

#include "skf.h"

extern "C" __attribute__((visibility("default"))) ULONG SKF_EnumDev(BOOL, LPSTR list, ULONG* size)
{
    static const char kNames[] = "STUB\0";
    if (!size)
        return SAR_INVALIDPARAMERR;
    if (list) {
        if (*size < sizeof kNames)
            return SAR_BUFFER_TOO_SMALL;
        std::memcpy(list, kNames, sizeof kNames);
    }
    *size = sizeof kNames;
    return SAR_OK;
}
