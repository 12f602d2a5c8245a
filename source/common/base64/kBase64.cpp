// Base64 encoder and decoder on malloc'ed buffers.
#include "kBase64.h"

char* Base64Encode(const unsigned char*, std::size_t)
{
    return nullptr;
}

unsigned char* Base64Decode(const char*, std::size_t*)
{
    return nullptr;
}
