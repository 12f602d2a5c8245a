// The OpenSSL side of the GM primitives: SM2 on EVP keys, and SM3. The engine OpenSsl runs here,
// and the crypto toolkit reaches OpenSSL's SM2 through it for keys it holds as EVP objects.
#pragma once

#include "kOsslHandles.h"
#include "kSm2.h"

class kGmOpenSsl
{
public:
    kGmOpenSsl() = delete;

    // SM3, fetched once for the process; null when the provider lacks it.
    static const EVP_MD* sm3();

    // SM2 key of a public point; null when the point is refused (off the curve, coordinate
    // >= p) or OpenSSL fails.
    static kOssl<EVP_PKEY> publicKey(const kSm2Point& xy);
    // SM2 key pair of d and its public point; null on failure.
    static kOssl<EVP_PKEY> keyPair(const kSm2Scalar& d, const kSm2Point& xy);
    // d * G; false on failure (d is range-checked by the caller).
    [[nodiscard]] static bool multiplyBase(const kSm2Scalar& d, kSm2Point& xy);
    // A new key with 1 <= d <= n-2.
    [[nodiscard]] static bool generate(kSm2Scalar& d, kSm2Point& xy);

    // OpenSSL's SM2 signature provider takes e itself as the input of EVP_PKEY_sign and
    // EVP_PKEY_verify (it hashes nothing), so both engines work on the same digest.
    [[nodiscard]] static bool sign(EVP_PKEY* key, const kSm2Digest& e, kSm2Signature& rs);
    [[nodiscard]] static bool verify(EVP_PKEY* key, const kSm2Digest& e, const kSm2Signature& rs);
};
