// Base64 text <-> bytes: the malloc-buffer helpers, and the one reader of Base64 from outside.
#pragma once

#include <cstddef>
#include <string>

#include <QByteArray>

// Characters of the Base64 text of n bytes (RFC 4648 section 4, padded), without a NUL.
constexpr std::size_t Base64EncodedLength(std::size_t n) { return (n + 2) / 3 * 4; }
// The one Base64 writer: the text of n bytes at in, then a NUL, into out, which holds
// Base64EncodedLength(n) + 1 characters. No line breaks.
void Base64EncodeTo(const unsigned char* in, std::size_t n, char* out);

// Encodes nDataLen bytes at pbtData. Returns a NUL-terminated text of ceil(n/3)*4 characters
// in a malloc'ed buffer that the caller frees with free(), or nullptr when pbtData is null,
// nDataLen is 0 or memory runs out. Failures write one line to the kseal.json debug category.
[[nodiscard]] char* Base64Encode(const unsigned char* pbtData, std::size_t nDataLen);

// Decodes the NUL-terminated text pszBase64Code, whose length must be a multiple of 4 and whose
// characters must all be Base64 digits or "=" (a "=" anywhere decodes as zero bits; only the
// last group's pads shorten the result). Returns the bytes in a malloc'ed buffer with a NUL after
// the decoded data, that the caller frees with free(); stores the decoded
// length through pnDataLen when it is not null. An empty text gives a buffer with length 0.
// Returns nullptr on failure (null text, bad length, foreign character, no memory) and writes
// one line to the kseal.json debug category; *pnDataLen is then left unchanged.
[[nodiscard]] unsigned char* Base64Decode(const char* pszBase64Code, std::size_t* pnDataLen);

// The one reading of Base64 text that comes from outside (method arguments, seal-server answers,
// settings): RFC 4648 standard alphabet, padding to a multiple of four digits required, and the
// blanks that line-wrapped text carries (space, tab, CR, LF) ignored wherever they stand. Refused:
// any other character (URL-safe digits included), "=" anywhere but the last one or two digits,
// a missing pad, and non-zero bits under the padding (one text per value). out must have room for
// Base64DecodedMaxLength(len) bytes; *written gets the decoded length. A text of blanks only, or
// an empty one, decodes to no bytes and returns true.
[[nodiscard]] bool Base64DecodeText(const char* text, std::size_t len, unsigned char* out,
                                    std::size_t* written);

// Room that Base64DecodeText needs for len characters of text.
constexpr std::size_t Base64DecodedMaxLength(std::size_t len) { return len / 4 * 3; }

// Base64DecodeText into a byte array: stores the bytes in out and returns true; false with out
// untouched for a refused text. An empty text gives no bytes.
[[nodiscard]] bool Base64DecodeStrict(const std::string& text, QByteArray& out);
