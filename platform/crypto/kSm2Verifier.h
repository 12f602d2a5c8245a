// SM2 verification of a precomputed digest, keeping the last key ready for the next call.
#pragma once

#include <array>

#include "kOsslHandles.h"
#include "kSm2Crypto.h"

// Seals and signatures are checked again and again against the same maker's key, and an
// OpenSSL key object costs a point decode and a provider look-up, so the last one is kept.
// Not thread-safe: one caller at a time; a thread that verifies owns a verifier of its own.
class kSm2Verifier
{
public:
    kSm2Verifier() = default;
    kSm2Verifier(const kSm2Verifier&) = delete;
    kSm2Verifier& operator=(const kSm2Verifier&) = delete;

    // xy: X || Y (64 bytes); digest: 32 bytes; rs: r || s (64 bytes).
    // 1 when the signature verifies, 0 when it does not, -1 when the key is refused
    // (not on the curve) or OpenSSL fails.
    int verify(const unsigned char* xy, const unsigned char* digest, const unsigned char* rs);

private:
    bool prepare(const unsigned char* xy);

    std::array<unsigned char, kSm2Crypto::kPointLen> m_xy{};
    kOssl<EVP_PKEY> m_key;
    kOssl<EVP_PKEY_CTX> m_ctx;
};
