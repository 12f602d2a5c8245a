// The OpenSSL side of the GM primitives.
#include "kGmOpenSsl.h"

#include <cstring>

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>

namespace {

constexpr std::size_t kEncodedLen = 65;

void encodePoint(const kSm2Point& xy, unsigned char* out)
{
    out[0] = 0x04;
    std::memcpy(out + 1, xy.data(), xy.size());
}

// An SM2 key from parameters: the point (and d for a key pair). OpenSSL decodes the point and
// refuses one off the curve or with a coordinate >= p.
kOssl<EVP_PKEY> keyFromParams(const kSm2Point& xy, const BIGNUM* d)
{
    unsigned char encoded[kEncodedLen];
    encodePoint(xy, encoded);
    kOssl<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0)
        || !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded,
                                             sizeof encoded)
        || (d && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d)))
        return nullptr;
    kOssl<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0
        || EVP_PKEY_fromdata(ctx.get(), &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                             params.get())
            <= 0)
        return nullptr;
    return kOssl<EVP_PKEY>(key);
}

bool toBytes(const BIGNUM* bn, unsigned char* out)
{
    return BN_num_bytes(bn) <= 32 && BN_bn2binpad(bn, out, 32) == 32;
}

} // namespace

const EVP_MD* kGmOpenSsl::sm3()
{
    static const kOssl<EVP_MD> md(EVP_MD_fetch(nullptr, "SM3", nullptr));
    return md.get();
}

kOssl<EVP_PKEY> kGmOpenSsl::publicKey(const kSm2Point& xy)
{
    return keyFromParams(xy, nullptr);
}

kOssl<EVP_PKEY> kGmOpenSsl::keyPair(const kSm2Scalar& d, const kSm2Point& xy)
{
    kOsslSecretBn bn(BN_secure_new());
    if (!bn || !BN_bin2bn(d.data(), static_cast<int>(d.size()), bn.get()))
        return nullptr;
    return keyFromParams(xy, bn.get());
}

bool kGmOpenSsl::multiplyBase(const kSm2Scalar& d, kSm2Point& xy)
{
    kOssl<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_sm2));
    kOsslSecretBn bn(BN_secure_new());
    if (!group || !bn || !BN_bin2bn(d.data(), static_cast<int>(d.size()), bn.get()))
        return false;
    BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
    kOssl<EC_POINT> point(EC_POINT_new(group.get()));
    unsigned char encoded[kEncodedLen];
    if (!point || !EC_POINT_mul(group.get(), point.get(), bn.get(), nullptr, nullptr, nullptr)
        || EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded,
                              sizeof encoded, nullptr)
            != sizeof encoded)
        return false;
    std::memcpy(xy.data(), encoded + 1, xy.size());
    return true;
}

bool kGmOpenSsl::generate(kSm2Scalar& d, kSm2Point& xy)
{
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_generate(ctx.get(), &raw) <= 0)
        return false;
    kOssl<EVP_PKEY> key(raw);
    BIGNUM* priv = nullptr;
    if (!EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &priv))
        return false;
    kOsslSecretBn ownPriv(priv);
    unsigned char encoded[kEncodedLen];
    std::size_t len = 0;
    if (!toBytes(priv, d.data())
        || !EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded,
                                            sizeof encoded, &len)
        || len != sizeof encoded || encoded[0] != 0x04)
        return false;
    std::memcpy(xy.data(), encoded + 1, xy.size());
    return true;
}

bool kGmOpenSsl::sign(EVP_PKEY* key, const kSm2Digest& e, kSm2Signature& rs)
{
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    unsigned char der[80];
    std::size_t derLen = sizeof der;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0
        || EVP_PKEY_sign(ctx.get(), der, &derLen, e.data(), e.size()) <= 0)
        return false;
    const unsigned char* p = der;
    kOssl<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)));
    return sig && toBytes(ECDSA_SIG_get0_r(sig.get()), rs.data())
        && toBytes(ECDSA_SIG_get0_s(sig.get()), rs.data() + 32);
}

bool kGmOpenSsl::verify(EVP_PKEY* key, const kSm2Digest& e, const kSm2Signature& rs)
{
    kOssl<ECDSA_SIG> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(rs.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(rs.data() + 32, 32, nullptr);
    if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    const int derLen = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLen <= 0)
        return false;
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) > 0
        && EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(derLen), e.data(), e.size())
            == 1;
    OPENSSL_free(der);
    return ok;
}
