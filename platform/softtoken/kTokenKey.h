// One asymmetric key of a container (SM2 or RSA): generation, storage forms, use.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "kOsslHandles.h"
#include "kSecureBytes.h"
#include "kSm2PrivateKey.h"
#include "skf.h"

// Owns its OpenSSL key (the storage forms, RSA, SM2 decryption) and, for an SM2 pair, the same
// key open in the GM primitives for signing, on the engine kGmEngineChoice named when the object
// was made; move-only. Every operation answers false (or null) on failure and leaves OpenSSL's
// error queue as it found it.
class kTokenKey
{
public:
    ~kTokenKey();
    kTokenKey(kTokenKey&&) noexcept;
    kTokenKey& operator=(kTokenKey&&) noexcept;
    kTokenKey(const kTokenKey&) = delete;
    kTokenKey& operator=(const kTokenKey&) = delete;

    // A fresh SM2 key pair, or an RSA pair of bits (1024 or 2048) with exponent 65537.
    static std::unique_ptr<kTokenKey> generateSm2();
    static std::unique_ptr<kTokenKey> generateRsa(unsigned bits);
    // From DER: the private form of privateDer() (SEC1 or PKCS#1), or a SubjectPublicKeyInfo. The whole input
    // must be one key of a type the token keeps (SM2, RSA up to 2048 bits).
    static std::unique_ptr<kTokenKey> fromPrivateDer(const unsigned char* der, std::size_t n);
    static std::unique_ptr<kTokenKey> fromPublicDer(const std::string& der);
    // An SM2 key pair from its 32-byte private scalar and the matching public key; null when
    // they do not belong together.
    static std::unique_ptr<kTokenKey> fromSm2Private(const unsigned char d[32], const ECCPUBLICKEYBLOB& pub);
    // An RSA key pair from a PKCS#1 RSAPrivateKey (DER).
    static std::unique_ptr<kTokenKey> fromRsaPrivateDer(const unsigned char* der, std::size_t n);

    // CONTAINER_ECC or CONTAINER_RSA.
    unsigned type() const { return m_type; }
    std::string publicDer() const;
    [[nodiscard]] bool privateDer(kSecureBytes& out) const;
    [[nodiscard]] bool eccBlob(ECCPUBLICKEYBLOB& out) const;
    [[nodiscard]] bool rsaBlob(RSAPUBLICKEYBLOB& out) const;
    // True when other holds the same public key.
    bool samePublicKey(const kTokenKey& other) const;

    // SM2 signature of a 32-byte digest, r and s right-aligned in their 64-byte fields.
    [[nodiscard]] bool sm2SignDigest(const unsigned char digest[32], ECCSIGNATUREBLOB& out) const;
    // PKCS#1 v1.5 type-1 signature of data as given (normally a DigestInfo).
    [[nodiscard]] bool rsaSign(const unsigned char* data, std::size_t n, std::string& out) const;
    // SM2 decryption of an ECCCIPHERBLOB of cipherLen bytes of C2; RSA PKCS#1 v1.5 decryption.
    [[nodiscard]] bool sm2Decrypt(const ECCCIPHERBLOB& blob, std::size_t cipherLen, kSecureBytes& out) const;
    [[nodiscard]] bool rsaDecrypt(const unsigned char* data, std::size_t n, kSecureBytes& out) const;

private:
    kTokenKey(kOssl<EVP_PKEY> key, unsigned type);
    static std::unique_ptr<kTokenKey> adopt(kOssl<EVP_PKEY> key);

    kOssl<EVP_PKEY> m_key;
    kSm2PrivateKey m_signer;
    unsigned m_type = 0;
};
