// RSA PKCS#1 v1.5 on OpenSSL 3.
#include "kRsaCrypto.h"

#include <climits>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include "kOsslHandles.h"

namespace {

const char* digestName(int nid)
{
    switch (nid) {
    case NID_sha1: return "SHA1";
    case NID_sha224: return "SHA2-224";
    case NID_sha256: return "SHA2-256";
    case NID_sha384: return "SHA2-384";
    case NID_sha512: return "SHA2-512";
    case NID_sm3: return "SM3";
    default: return nullptr;
    }
}

kOssl<EVP_PKEY> rsaPublicKey(const unsigned char* der, std::size_t len)
{
    if (len > LONG_MAX)
        return nullptr;
    const unsigned char* p = der;
    kOssl<EVP_PKEY> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(len)));
    if (!key || p != der + len) {
        p = der;
        key.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(len)));
    }
    if (!key || p != der + len || !EVP_PKEY_is_a(key.get(), "RSA"))
        return nullptr;
    return key;
}

// The DigestInfo under an RSA signature, or empty when the signature does not open.
std::vector<unsigned char> recoverDigestInfo(EVP_PKEY* key, const unsigned char* sig,
                                             std::size_t sigLen)
{
    const int size = EVP_PKEY_get_size(key);
    if (size <= 0 || sigLen != static_cast<std::size_t>(size))
        return {};
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    std::vector<unsigned char> out(static_cast<std::size_t>(size));
    std::size_t outLen = out.size();
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0
        || EVP_PKEY_verify_recover(ctx.get(), out.data(), &outLen, sig, sigLen) <= 0)
        return {};
    out.resize(outLen);
    return out;
}

} // namespace

bool kRsaCrypto::verify(const unsigned char* cert, std::size_t certLen,
                        const unsigned char* data, std::size_t dataLen,
                        const unsigned char* signature, std::size_t signatureLen)
{
    if (certLen > LONG_MAX)
        return false;
    const unsigned char* p = cert;
    kOssl<X509> x509(d2i_X509(nullptr, &p, static_cast<long>(certLen)));
    if (!x509 || p != cert + certLen)
        return false;
    EVP_PKEY* key = X509_get0_pubkey(x509.get());
    if (!key || !EVP_PKEY_is_a(key, "RSA"))
        return false;

    const std::vector<unsigned char> info = recoverDigestInfo(key, signature, signatureLen);
    if (info.empty() || info.size() > LONG_MAX)
        return false;
    p = info.data();
    kOssl<X509_SIG> digestInfo(d2i_X509_SIG(nullptr, &p, static_cast<long>(info.size())));
    if (!digestInfo || p != info.data() + info.size())
        return false;
    // Canonical re-encoding must give back every recovered byte.
    const std::string canonical = kOsslDer(digestInfo.get(), i2d_X509_SIG);
    if (canonical.size() != info.size() || CRYPTO_memcmp(canonical.data(), info.data(), info.size()) != 0)
        return false;

    const X509_ALGOR* alg = nullptr;
    const ASN1_OCTET_STRING* expected = nullptr;
    X509_SIG_get0(digestInfo.get(), &alg, &expected);
    const ASN1_OBJECT* oid = nullptr;
    int paramType = 0;
    const void* param = nullptr;
    X509_ALGOR_get0(&oid, &paramType, &param, alg);
    const char* name = digestName(OBJ_obj2nid(oid));
    if (!name || (paramType != V_ASN1_UNDEF && paramType != V_ASN1_NULL))
        return false;

    kOssl<EVP_MD> md(EVP_MD_fetch(nullptr, name, nullptr));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    if (!md || EVP_Digest(data, dataLen, digest, &digestLen, md.get(), nullptr) <= 0)
        return false;
    return ASN1_STRING_length(expected) == static_cast<int>(digestLen)
        && CRYPTO_memcmp(ASN1_STRING_get0_data(expected), digest, digestLen) == 0;
}

std::size_t kRsaCrypto::encrypt(const unsigned char* pubKey, std::size_t pubKeyLen,
                                const unsigned char* plain, std::size_t plainLen,
                                unsigned char* out, std::size_t capacity)
{
    kOssl<EVP_PKEY> key = rsaPublicKey(pubKey, pubKeyLen);
    return key ? encrypt(key.get(), plain, plainLen, out, capacity) : 0;
}

std::size_t kRsaCrypto::encrypt(EVP_PKEY* key, const unsigned char* plain, std::size_t plainLen,
                                unsigned char* out, std::size_t capacity)
{
    if (!key || !EVP_PKEY_is_a(key, "RSA"))
        return 0;
    const int size = EVP_PKEY_get_size(key);
    if (size <= 0 || static_cast<std::size_t>(size) > capacity)
        return 0;
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    std::size_t outLen = capacity;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0
        || EVP_PKEY_encrypt(ctx.get(), out, &outLen, plain, plainLen) <= 0)
        return 0;
    return outLen;
}

kOssl<EVP_PKEY> kRsaCrypto::publicKey(const unsigned char* modulus, std::size_t modulusLen,
                                      const unsigned char* exponent, std::size_t exponentLen)
{
    if (!modulus || !exponent || modulusLen == 0 || exponentLen == 0 || modulusLen > 2048
        || exponentLen > 2048)
        return nullptr;
    kOssl<BIGNUM> n(BN_bin2bn(modulus, static_cast<int>(modulusLen), nullptr));
    kOssl<BIGNUM> e(BN_bin2bn(exponent, static_cast<int>(exponentLen), nullptr));
    kOssl<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    if (!n || !e || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1
        || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return nullptr;
    kOssl<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return kOssl<EVP_PKEY>(key);
}
