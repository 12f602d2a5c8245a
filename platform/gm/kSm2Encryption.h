// SM2 public-key encryption (GB/T 32918.4) on our engine, in the layout C1 || C3 || C2.
#pragma once

#include <cstddef>

#include "kSm2.h"

class kSm2PrivateKey;

// C1 = 04 || x1 || y1 (65 bytes), C3 = SM3(x2 || M || y2) (32 bytes), C2 = M XOR KDF(x2 || y2)
// (as long as M), where (x1, y1) = k*G and (x2, y2) = k*P for the recipient's point P; the KDF is
// the standard's, on SM3 with a 32-bit counter from 1. Our engine only: the crypto toolkit runs
// OpenSSL's encryption itself (OpenSSL speaks GM/T 0009's DER). Every operation on the nonce,
// the private key and the plaintext runs in constant time; SM3 is OpenSSL's.
class kSm2Encryption
{
public:
    kSm2Encryption() = delete;

    static constexpr std::size_t kC1Len = 65;
    static constexpr std::size_t kC3Len = 32;
    static constexpr std::size_t kOverhead = kC1Len + kC3Len;

    // Encrypts n >= 1 bytes of plain to the point xy into out (n + kOverhead bytes) with a nonce
    // from RAND_priv_bytes, drawn again on the (negligible) all-zero key stream. False when xy is
    // not a point of the curve, an argument is null or empty, or the generator or SM3 fails.
    [[nodiscard]] static bool encrypt(const kSm2Point& xy, const unsigned char* plain, std::size_t n,
                                      unsigned char* out);
    // encrypt() with the nonce k given, for known-answer and constant-time tests only: a k used
    // twice gives away the XOR of the plaintexts. False as encrypt(), and for k outside 1..n-1 or
    // an all-zero key stream.
    [[nodiscard]] static bool encryptWithNonce(const kSm2Point& xy, const kSm2Scalar& k, const unsigned char* plain,
                                               std::size_t n, unsigned char* out);
    // The n - kOverhead bytes of plaintext of in (n > kOverhead) under key into plain. False, with
    // plain wiped, for an empty key, a C1 that is not 04 and a point of the curve, an all-zero key
    // stream, a C3 that does not match (a wrong key, altered bytes), or when SM3 fails. The key's
    // engine does not matter: ours decrypts.
    [[nodiscard]] static bool decrypt(const kSm2PrivateKey& key, const unsigned char* in, std::size_t n,
                                      unsigned char* plain);
};
