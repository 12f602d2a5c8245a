// Strict Base64 (RFC 4648 section 4 alphabet, '=' padding, no line breaks).
#pragma once

#include <cstddef>

class kBase64Codec
{
public:
    kBase64Codec() = delete;

    // Characters of the encoding of n bytes, without the terminating NUL.
    static std::size_t encodedLength(std::size_t n) { return (n + 2) / 3 * 4; }
    // Writes encodedLength(n) characters and a NUL to out.
    static void encode(const unsigned char* in, std::size_t n, char* out);

    // Upper bound of the decoded size of len characters.
    static std::size_t decodedMaxLength(std::size_t len) { return len / 4 * 3; }
    // Decodes len characters into out (decodedMaxLength(len) bytes) and sets *written.
    // False for an empty text, a length that is not a multiple of 4, a character outside
    // the alphabet (line breaks and NUL included), '=' anywhere but the last one or two
    // places, or non-zero bits under the padding (RFC 4648 3.5: one text per value).
    [[nodiscard]] static bool decode(const char* text, std::size_t len, unsigned char* out,
                                     std::size_t* written);
};
