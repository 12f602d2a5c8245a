// The OpenSSL side of the GM primitives: SM2 on EVP keys, SM3, and owning handles.
#pragma once

#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "kSm2.h"

namespace kgm {

// Owning handles of the OpenSSL objects used here (and by this component's tests).
struct OsslFree
{
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD* p) const { EVP_MD_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
template <typename T>
using Ossl = std::unique_ptr<T, OsslFree>;

class kGmOpenSsl
{
public:
    kGmOpenSsl() = delete;

    // SM3, fetched once for the process; null when the provider lacks it.
    static const EVP_MD* sm3();

    // SM2 key of a public point; null when the point is refused (off the curve, coordinate
    // >= p) or OpenSSL fails.
    static Ossl<EVP_PKEY> publicKey(const kSm2Point& xy);
    // SM2 key pair of d and its public point; null on failure.
    static Ossl<EVP_PKEY> keyPair(const kSm2Scalar& d, const kSm2Point& xy);
    // d * G; false on failure (d is range-checked by the caller).
    [[nodiscard]] static bool multiplyBase(const kSm2Scalar& d, kSm2Point& xy);
    // A new key with 1 <= d <= n-2.
    [[nodiscard]] static bool generate(kSm2Scalar& d, kSm2Point& xy);

    // OpenSSL's SM2 signature provider takes e itself as the input of EVP_PKEY_sign and
    // EVP_PKEY_verify (it hashes nothing), so both engines work on the same digest.
    [[nodiscard]] static bool sign(EVP_PKEY* key, const kSm2Digest& e, kSm2Signature& rs);
    [[nodiscard]] static bool verify(EVP_PKEY* key, const kSm2Digest& e, const kSm2Signature& rs);
};

} // namespace kgm
