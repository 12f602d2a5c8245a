// SM2 verification of a precomputed digest, keeping the last key ready for the next call.
#pragma once

#include "kSm2PublicKey.h"

// Seals and signatures are checked again and again against the same maker's key, and a key
// costs a point check and a window table (ours) or a point decode and a provider look-up
// (OpenSSL's), so the last one is kept. It runs on the engine kGmEngineChoice names when it is
// made; a change of engine makes it anew. Not thread-safe: one caller at a time; a thread that
// verifies owns a verifier of its own.
class kSm2Verifier
{
public:
    kSm2Verifier() = default;
    kSm2Verifier(const kSm2Verifier&) = delete;
    kSm2Verifier& operator=(const kSm2Verifier&) = delete;

    // xy: X || Y (64 bytes); digest: 32 bytes; rs: r || s (64 bytes).
    // 1 when the signature verifies, 0 when it does not (OpenSSL failing inside its
    // verification included), -1 when the key is refused (not on the curve, a coordinate >= p).
    int verify(const unsigned char* xy, const unsigned char* digest, const unsigned char* rs);

private:
    bool prepare(const unsigned char* xy);

    kSm2PublicKey m_key;
};
