// Folder-private helpers shared by the USB key peer's source files.
#pragma once

#include <string>
#include <vector>

#include "Host.h"
#include "skf.h"

namespace kUKeyDetail {

// Overwrites a PIN copy before its memory is given back; volatile so the stores stay.
inline void wipe(std::string& secret)
{
    volatile char* p = secret.empty() ? nullptr : &secret[0];
    for (std::size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
}

// The text answered when not even an empty text can be made (memory ran out): never null.
extern char kNoText[1];

// The largest name list, certificate or file the peer takes from a library.
constexpr ULONG kMaxListSize = 1u << 20;
constexpr ULONG kMaxFileSize = 64u << 20;

// The names of an SKF multi-string, up to the first empty one or the end of the buffer.
std::vector<std::string> splitNames(const std::string& list);

// No exception leaves an operation: a failed allocation answers failure with SAR_MEMORYERR.
template <typename R, typename F>
R guarded(Host* host, R failure, F&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        try {
            if (host)
                host->SetLastErrorCode(static_cast<int>(SAR_MEMORYERR));
        } catch (...) {
        }
        return failure;
    }
}

} // namespace kUKeyDetail
