// The lenient reader of SM2 signatures from outside, for the peer's sm2Verify.
#pragma once

#include <cstddef>

// Reads SEQUENCE { INTEGER r, INTEGER s } into r || s (32 bytes each). Lenient where issuers
// are sloppy: INTEGERs without the 00 pad (negative in strict DER) count as unsigned
// magnitudes, and extra leading zero octets or non-minimal lengths are accepted. Every length
// is checked; a magnitude above 32 bytes, an empty INTEGER or trailing bytes fail. The strict
// forms the toolkit writes and reads are kSm2Crypto's.
class kSm2SignatureReader
{
public:
    kSm2SignatureReader() = delete;

    [[nodiscard]] static bool read(const unsigned char* der, std::size_t len, unsigned char* rs);
};
