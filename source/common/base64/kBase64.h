// Base64 text <-> bytes on malloc'ed buffers (standard alphabet, "=" padding, no line breaks).
#pragma once

#include <cstddef>
#include <string>

#include <QByteArray>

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

// Strict decoding for texts from outside (seal-server answers and requests): RFC 4648 standard
// alphabet, padding optional, nothing else (no blanks, no line breaks). Stores the bytes in out
// and returns true; false with out untouched for any other text. An empty text gives no bytes.
[[nodiscard]] bool Base64DecodeStrict(const std::string& text, QByteArray& out);
