// Secrets handed to ksealserver in files (or on standard input), never on its command line.
#pragma once

#include <cstddef>
#include <string>

#include "kSecureBytes.h"

class kSecretFile
{
public:
    kSecretFile() = delete;

    // A file that holds one Base64 key and line breaks: generous for any key this server reads.
    static constexpr std::size_t kMaxKeyFileBytes = 1024;

    enum class Access {
        Any,       // whoever made the file decides who reads it (a password given once)
        OwnerOnly, // refused when any group or other permission bit is set (a key kept on disk)
    };

    // The bytes of path, at most maxBytes; "-" reads standard input (Access::Any only). False
    // with error set when the file does not open, is not a regular file (standard input may be a
    // pipe), is longer than maxBytes, or breaks the access rule.
    [[nodiscard]] static bool read(const std::string& path, std::size_t maxBytes, Access access, kSecureBytes& out,
                                   std::string& error);

    // True when mode (st_mode) gives no group or other permission; otherwise false with error
    // naming the file, its mode, why it matters (why: text such as "; it holds ...") and the chmod
    // that mends it.
    [[nodiscard]] static bool ownerOnly(unsigned mode, const std::string& name, const std::string& why,
                                        std::string& error);

    // The first line of what read() gives: up to the first line break (LF or CR LF), without it;
    // out is wiped before it takes the line.
    [[nodiscard]] static bool readLine(const std::string& path, std::size_t maxBytes, Access access,
                                       std::string& out, std::string& error);
};
