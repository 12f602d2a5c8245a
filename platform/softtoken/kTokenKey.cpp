// One asymmetric key of a container on OpenSSL.
#include "kTokenKey.h"

#include <cstring>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {

struct CtxFree
{
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BnFree
{
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BldFree
{
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree
{
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct SigFree
{
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
struct IntFree
{
    void operator()(ASN1_INTEGER* i) const { ASN1_INTEGER_free(i); }
};
struct OctFree
{
    void operator()(ASN1_OCTET_STRING* o) const { ASN1_OCTET_STRING_free(o); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Restores the caller's error queue however the operation ends.
class ErrMark
{
public:
    ErrMark() { ERR_set_mark(); }
    ~ErrMark() { ERR_pop_to_mark(); }
    ErrMark(const ErrMark&) = delete;
    ErrMark& operator=(const ErrMark&) = delete;
};

bool isSm2(EVP_PKEY* k)
{
    if (EVP_PKEY_is_a(k, "SM2"))
        return true;
    char group[32] = {};
    size_t len = 0;
    return EVP_PKEY_is_a(k, "EC")
        && EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) == 1
        && std::strcmp(group, "SM2") == 0;
}

bool bnField(EVP_PKEY* k, const char* name, unsigned char* out, int width)
{
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(k, name, &raw) != 1)
        return false;
    Bn v(raw);
    return BN_num_bytes(v.get()) <= width && BN_bn2binpad(v.get(), out, width) == width;
}

std::string derInteger(const unsigned char* p, std::size_t n)
{
    Bn v(BN_bin2bn(p, static_cast<int>(n), nullptr));
    std::unique_ptr<ASN1_INTEGER, IntFree> i(v ? BN_to_ASN1_INTEGER(v.get(), nullptr) : nullptr);
    unsigned char* der = nullptr;
    const int len = i ? i2d_ASN1_INTEGER(i.get(), &der) : -1;
    std::string out = len > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(len)) : std::string();
    OPENSSL_free(der);
    return out;
}

std::string derOctets(const unsigned char* p, std::size_t n)
{
    std::unique_ptr<ASN1_OCTET_STRING, OctFree> o(ASN1_OCTET_STRING_new());
    unsigned char* der = nullptr;
    const int len = o && ASN1_OCTET_STRING_set(o.get(), p, static_cast<int>(n)) == 1
        ? i2d_ASN1_OCTET_STRING(o.get(), &der) : -1;
    std::string out = len > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(len)) : std::string();
    OPENSSL_free(der);
    return out;
}

// The SM2 ciphertext of GM/T 0009 that OpenSSL decrypts: SEQUENCE { x, y, C3, C2 }.
std::string sm2CipherDer(const ECCCIPHERBLOB& blob, std::size_t cipherLen)
{
    const std::string body = derInteger(blob.XCoordinate + 32, 32) + derInteger(blob.YCoordinate + 32, 32)
        + derOctets(blob.HASH, 32) + derOctets(blob.Cipher, cipherLen);
    const int total = ASN1_object_size(1, static_cast<int>(body.size()), V_ASN1_SEQUENCE);
    if (total <= 0)
        return std::string();
    std::string out(static_cast<std::size_t>(total), '\0');
    auto* p = reinterpret_cast<unsigned char*>(&out[0]);
    ASN1_put_object(&p, 1, static_cast<int>(body.size()), V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
    std::memcpy(p, body.data(), body.size());
    return out;
}

} // namespace

void kTokenKey::KeyFree::operator()(evp_pkey_st* k) const { EVP_PKEY_free(k); }

kTokenKey::kTokenKey(evp_pkey_st* key, unsigned type) : m_key(key), m_type(type) {}
kTokenKey::~kTokenKey() = default;
kTokenKey::kTokenKey(kTokenKey&&) noexcept = default;
kTokenKey& kTokenKey::operator=(kTokenKey&&) noexcept = default;

std::unique_ptr<kTokenKey> kTokenKey::adopt(evp_pkey_st* key)
{
    std::unique_ptr<evp_pkey_st, KeyFree> owned(key);
    if (!key)
        return nullptr;
    unsigned type = 0;
    if (isSm2(key))
        type = CONTAINER_ECC;
    else if (EVP_PKEY_is_a(key, "RSA") && EVP_PKEY_get_bits(key) >= 1024 && EVP_PKEY_get_bits(key) <= 2048)
        type = CONTAINER_RSA;
    if (!type)
        return nullptr;
    return std::unique_ptr<kTokenKey>(new kTokenKey(owned.release(), type));
}

std::unique_ptr<kTokenKey> kTokenKey::generateSm2()
{
    ErrMark mark;
    return adopt(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
}

std::unique_ptr<kTokenKey> kTokenKey::generateRsa(unsigned bits)
{
    ErrMark mark;
    if (bits != 1024 && bits != 2048)
        return nullptr;
    return adopt(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

std::unique_ptr<kTokenKey> kTokenKey::fromPrivateDer(const unsigned char* der, std::size_t n)
{
    ErrMark mark;
    const unsigned char* p = der;
    EVP_PKEY* k = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(n));
    if (k && p != der + n) {
        EVP_PKEY_free(k);
        return nullptr;
    }
    return adopt(k);
}

std::unique_ptr<kTokenKey> kTokenKey::fromPublicDer(const std::string& der)
{
    ErrMark mark;
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* p = start;
    EVP_PKEY* k = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    if (k && p != start + der.size()) {
        EVP_PKEY_free(k);
        return nullptr;
    }
    return adopt(k);
}

std::unique_ptr<kTokenKey> kTokenKey::fromSm2Private(const unsigned char d[32], const ECCPUBLICKEYBLOB& pub)
{
    ErrMark mark;
    if (pub.BitLen != 256)
        return nullptr;
    unsigned char point[65];
    point[0] = 0x04;
    std::memcpy(point + 1, pub.XCoordinate + 32, 32);
    std::memcpy(point + 33, pub.YCoordinate + 32, 32);
    Bn priv(BN_secure_new());
    std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
    if (!priv || !bld || !BN_bin2bn(d, 32, priv.get())
        || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1
        || OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point) != 1
        || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1)
        return nullptr;
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* k = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &k, EVP_PKEY_KEYPAIR, params.get()) != 1)
        return nullptr;
    std::unique_ptr<kTokenKey> key = adopt(k);
    // The public key must be d·G, or the pair would sign for a key it does not own.
    Ctx check(key ? EVP_PKEY_CTX_new(key->m_key.get(), nullptr) : nullptr);
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1)
        return nullptr;
    return key;
}

std::unique_ptr<kTokenKey> kTokenKey::fromRsaPrivateDer(const unsigned char* der, std::size_t n)
{
    ErrMark mark;
    const unsigned char* p = der;
    EVP_PKEY* k = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(n));
    if (k && p != der + n) {
        EVP_PKEY_free(k);
        return nullptr;
    }
    std::unique_ptr<kTokenKey> key = adopt(k);
    Ctx check(key ? EVP_PKEY_CTX_new(key->m_key.get(), nullptr) : nullptr);
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1)
        return nullptr;
    return key;
}

std::string kTokenKey::publicDer() const
{
    ErrMark mark;
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(m_key.get(), &der);
    std::string out = len > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(len)) : std::string();
    OPENSSL_free(der);
    return out;
}

bool kTokenKey::privateDer(kSecureBytes& out) const
{
    ErrMark mark;
    const int len = i2d_PrivateKey(m_key.get(), nullptr);
    if (len <= 0)
        return false;
    kSecureBytes der(static_cast<std::size_t>(len));
    unsigned char* p = der.data();
    if (i2d_PrivateKey(m_key.get(), &p) != len)
        return false;
    out = std::move(der);
    return true;
}

bool kTokenKey::eccBlob(ECCPUBLICKEYBLOB& out) const
{
    ErrMark mark;
    std::memset(&out, 0, sizeof out);
    out.BitLen = 256;
    return m_type == CONTAINER_ECC && bnField(m_key.get(), OSSL_PKEY_PARAM_EC_PUB_X, out.XCoordinate + 32, 32)
        && bnField(m_key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, out.YCoordinate + 32, 32);
}

bool kTokenKey::rsaBlob(RSAPUBLICKEYBLOB& out) const
{
    ErrMark mark;
    std::memset(&out, 0, sizeof out);
    out.AlgID = SGD_RSA;
    out.BitLen = static_cast<ULONG>(EVP_PKEY_get_bits(m_key.get()));
    return m_type == CONTAINER_RSA
        && bnField(m_key.get(), OSSL_PKEY_PARAM_RSA_N, out.Modulus, MAX_RSA_MODULUS_LEN)
        && bnField(m_key.get(), OSSL_PKEY_PARAM_RSA_E, out.PublicExponent, MAX_RSA_EXPONENT_LEN);
}

bool kTokenKey::samePublicKey(const kTokenKey& other) const
{
    ErrMark mark;
    return EVP_PKEY_eq(m_key.get(), other.m_key.get()) == 1;
}

bool kTokenKey::sm2SignDigest(const unsigned char digest[32], ECCSIGNATUREBLOB& out) const
{
    ErrMark mark;
    Ctx ctx(EVP_PKEY_CTX_new(m_key.get(), nullptr));
    unsigned char der[80];
    size_t len = sizeof der;
    if (m_type != CONTAINER_ECC || !ctx || EVP_PKEY_sign_init(ctx.get()) != 1
        || EVP_PKEY_sign(ctx.get(), der, &len, digest, 32) != 1)
        return false;
    const unsigned char* p = der;
    std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
    if (!sig)
        return false;
    std::memset(&out, 0, sizeof out);
    return BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.r + 32, 32) == 32
        && BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.s + 32, 32) == 32;
}

bool kTokenKey::rsaSign(const unsigned char* data, std::size_t n, std::string& out) const
{
    ErrMark mark;
    Ctx ctx(EVP_PKEY_CTX_new(m_key.get(), nullptr));
    size_t len = 0;
    if (m_type != CONTAINER_RSA || !ctx || EVP_PKEY_sign_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_sign(ctx.get(), nullptr, &len, data, n) != 1)
        return false;
    std::string sig(len, '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(&sig[0]), &len, data, n) != 1)
        return false;
    sig.resize(len);
    out = std::move(sig);
    return true;
}

bool kTokenKey::sm2Decrypt(const ECCCIPHERBLOB& blob, std::size_t cipherLen, kSecureBytes& out) const
{
    ErrMark mark;
    const std::string der = m_type == CONTAINER_ECC ? sm2CipherDer(blob, cipherLen) : std::string();
    Ctx ctx(EVP_PKEY_CTX_new(m_key.get(), nullptr));
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    size_t len = 0;
    if (der.empty() || !ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1
        || EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in, der.size()) != 1)
        return false;
    kSecureBytes plain(len);
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, in, der.size()) != 1)
        return false;
    plain.truncate(len);
    out = std::move(plain);
    return true;
}

bool kTokenKey::rsaDecrypt(const unsigned char* data, std::size_t n, kSecureBytes& out) const
{
    ErrMark mark;
    Ctx ctx(EVP_PKEY_CTX_new(m_key.get(), nullptr));
    size_t len = 0;
    if (m_type != CONTAINER_RSA || !ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_decrypt(ctx.get(), nullptr, &len, data, n) != 1)
        return false;
    kSecureBytes plain(len);
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, data, n) != 1)
        return false;
    plain.truncate(len);
    out = std::move(plain);
    return true;
}
