// The peer's Base64: RFC 4648 section 4 alphabet with '=' padding; decoding reads text as every
// other reader of outside Base64 does (line breaks and blanks between digits ignored).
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
    // Decodes len characters into out (decodedMaxLength(len) bytes) and sets *written, by the
    // rule of Base64DecodeText. False for a text without digits (empty or blanks only) and for
    // every text that rule refuses: foreign characters, URL-safe digits, a missing pad, '='
    // before the end, non-zero bits under the padding.
    [[nodiscard]] static bool decode(const char* text, std::size_t len, unsigned char* out,
                                     std::size_t* written);
};
