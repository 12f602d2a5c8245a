// RSA PKCS#1 v1.5 signature checks and key transport on OpenSSL 3.
#pragma once

#include <cstddef>

#include "kOsslHandles.h"

class kRsaCrypto
{
public:
    kRsaCrypto() = delete;

    // Checks signature over data with the RSA key of cert (DER X.509, nothing after it).
    // The digest is the one the recovered DigestInfo names: SHA-1, SHA-224, SHA-256,
    // SHA-384, SHA-512 or SM3. The DigestInfo must be canonical DER (parameters NULL or
    // absent), which shuts out forgeries that hide bytes in a loosely read encoding.
    [[nodiscard]] static bool verify(const unsigned char* cert, std::size_t certLen,
                                     const unsigned char* data, std::size_t dataLen,
                                     const unsigned char* signature, std::size_t signatureLen);

    // PKCS#1 v1.5 encryption of plain to pubKey: a DER RSAPublicKey (PKCS#1) or a DER
    // SubjectPublicKeyInfo holding one. Writes the modulus size to out when it fits in
    // capacity; returns the bytes written, 0 on failure.
    static std::size_t encrypt(const unsigned char* pubKey, std::size_t pubKeyLen,
                               const unsigned char* plain, std::size_t plainLen,
                               unsigned char* out, std::size_t capacity);
    // The same to an RSA key (public or pair, borrowed).
    static std::size_t encrypt(EVP_PKEY* key, const unsigned char* plain, std::size_t plainLen,
                               unsigned char* out, std::size_t capacity);

    // RSA public key from a big-endian modulus and exponent (leading zero bytes allowed); null
    // when they do not make a key.
    static kOssl<EVP_PKEY> publicKey(const unsigned char* modulus, std::size_t modulusLen,
                                     const unsigned char* exponent, std::size_t exponentLen);
};
