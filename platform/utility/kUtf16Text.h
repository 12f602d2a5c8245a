// UTF-16BE (the content of a DER BMPString) to UTF-8.
#pragma once

#include <cstddef>

class kUtf16Text
{
public:
    kUtf16Text() = delete;

    // be: 2 * units bytes, each unit high byte first, read byte by byte (no alignment
    // needed, host byte order irrelevant). A surrogate pair becomes one 4-byte sequence; a
    // lone surrogate becomes U+FFFD. U+0000 is written as a 00 byte. Stops before the first
    // character whose sequence would not fit in capacity, so the output is always whole
    // UTF-8. No terminating NUL. Returns the bytes written.
    static std::size_t toUtf8(const unsigned char* be, std::size_t units, char* out,
                              std::size_t capacity);
};
