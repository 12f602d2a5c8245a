// What raw signing hands back; owned by the caller.
#pragma once

#include <string>

struct kSignResult
{
    std::string certificate; // Base64 of the signing certificate
    std::string signature;   // Base64
    int kind = 1;            // 1 bare signature value, 2 wrapped in signed data
};
