// Owners of OpenSSL objects: one deleter for every OpenSSL type the project frees.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

// kOssl<T> owns one T and frees it with T's own function. Bytes and texts OpenSSL allocated
// for the caller (i2d_* with a null buffer, names from PEM_read_bio) are kOssl<unsigned char>
// and kOssl<char> and go back with OPENSSL_free. Every ASN1_STRING kind (INTEGER, OCTET
// STRING, BIT STRING, TIME) is one C type and frees as one. A BIO is freed with the chain
// behind it. A BIGNUM that holds a secret goes in kOsslSecretBn, which clears it first. SSL and
// SSL_CTX belong to libssl: a target that owns one links OpenSSL::SSL.
struct kOsslFree
{
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD* p) const { EVP_MD_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
    void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
    void operator()(EVP_ENCODE_CTX* p) const { EVP_ENCODE_CTX_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
    void operator()(X509_SIG* p) const { X509_SIG_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
    void operator()(BIO* p) const { BIO_free_all(p); }
    void operator()(ASN1_STRING* p) const { ASN1_STRING_free(p); }
    void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
    void operator()(ASN1_TYPE* p) const { ASN1_TYPE_free(p); }
    void operator()(STACK_OF(ASN1_TYPE) * p) const { sk_ASN1_TYPE_pop_free(p, ASN1_TYPE_free); }
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
    void operator()(char* p) const { OPENSSL_free(p); }
    void operator()(SSL* p) const { SSL_free(p); }
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};

template <typename T>
using kOssl = std::unique_ptr<T, kOsslFree>;

struct kOsslClearFree
{
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
using kOsslSecretBn = std::unique_ptr<BIGNUM, kOsslClearFree>;

// The DER that an OpenSSL i2d function writes for obj, as bytes of a string; empty when obj
// is null or the encoding fails.
template <typename T, typename I2d>
std::string kOsslDer(T* obj, I2d i2d)
{
    unsigned char* raw = nullptr;
    const int len = obj ? i2d(obj, &raw) : -1;
    const kOssl<unsigned char> owned(raw);
    return len > 0 && raw ? std::string(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(len))
                          : std::string();
}
