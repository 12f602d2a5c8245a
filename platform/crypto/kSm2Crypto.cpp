// SM2 keys, the Z value, signatures and their forms, on OpenSSL 3.
#include "kSm2Crypto.h"

#include <array>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>

#include "kSm2Verifier.h"

namespace {

constexpr unsigned char kTagInteger = 0x02;
constexpr unsigned char kTagSequence = 0x30;
constexpr int kCoord = static_cast<int>(kSm2Crypto::kCoordLen);

// a || b || xG || yG of the SM2 curve, taken from OpenSSL once rather than retyped.
struct CurveBytes
{
    bool ok = false;
    std::array<unsigned char, 4 * kSm2Crypto::kCoordLen> abxy{};
};

CurveBytes makeCurveBytes()
{
    CurveBytes c;
    kOssl<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_sm2));
    kOssl<BIGNUM> p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
    if (!group || !p || !a || !b || !x || !y)
        return c;
    const EC_POINT* g = EC_GROUP_get0_generator(group.get());
    if (!g || !EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), nullptr)
        || !EC_POINT_get_affine_coordinates(group.get(), g, x.get(), y.get(), nullptr))
        return c;
    unsigned char* out = c.abxy.data();
    c.ok = BN_bn2binpad(a.get(), out, kCoord) == kCoord
        && BN_bn2binpad(b.get(), out + kCoord, kCoord) == kCoord
        && BN_bn2binpad(x.get(), out + 2 * kCoord, kCoord) == kCoord
        && BN_bn2binpad(y.get(), out + 3 * kCoord, kCoord) == kCoord;
    return c;
}

const CurveBytes& curveBytes()
{
    static const CurveBytes bytes = makeCurveBytes();
    return bytes;
}

bool allZero(const unsigned char* p, std::size_t n)
{
    unsigned char acc = 0;
    for (std::size_t i = 0; i < n; ++i)
        acc |= p[i];
    return acc == 0;
}

// A non-negative BIGNUM of at most 32 bytes, right-aligned into out.
bool coordinate(const BIGNUM* v, unsigned char* out)
{
    return v && !BN_is_negative(v) && BN_num_bytes(v) <= kCoord
        && BN_bn2binpad(v, out, kCoord) == kCoord;
}

bool bnParam(EVP_PKEY* key, const char* name, unsigned char* out)
{
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
        return false;
    kOsslSecretBn v(raw);
    return coordinate(v.get(), out);
}

// Minimal DER INTEGER of a 32-byte unsigned value (X.690 8.3.2): no redundant leading
// zeros, one 00 octet when the top bit would read as a sign.
std::size_t putInteger(const unsigned char* v, unsigned char* out)
{
    std::size_t skip = 0;
    while (skip + 1 < kSm2Crypto::kCoordLen && v[skip] == 0)
        ++skip;
    const std::size_t n = kSm2Crypto::kCoordLen - skip;
    const std::size_t pad = (v[skip] & 0x80) ? 1 : 0;
    out[0] = kTagInteger;
    out[1] = static_cast<unsigned char>(n + pad);
    if (pad)
        out[2] = 0;
    std::memcpy(out + 2 + pad, v + skip, n);
    return 2 + pad + n;
}

} // namespace

bool kSm2Crypto::pointFromBlock(const unsigned char* block, unsigned char* xy)
{
    static const unsigned char bitsLe[4] = {0x00, 0x01, 0x00, 0x00};
    static const unsigned char bitsBe[4] = {0x00, 0x00, 0x01, 0x00};
    if (std::memcmp(block, bitsLe, 4) != 0 && std::memcmp(block, bitsBe, 4) != 0)
        return false;
    const unsigned char* xField = block + 4;
    const unsigned char* yField = xField + 2 * kCoordLen;
    if (!allZero(xField, kCoordLen) || !allZero(yField, kCoordLen))
        return false;
    std::memcpy(xy, xField + kCoordLen, kCoordLen);
    std::memcpy(xy + kCoordLen, yField + kCoordLen, kCoordLen);
    return true;
}

bool kSm2Crypto::pointFromRecipientKey(const unsigned char* key, std::size_t len,
                                       unsigned char* xy)
{
    if (len == kEncodedPointLen && key[0] == 0x04) {
        std::memcpy(xy, key + 1, kPointLen);
        return true;
    }
    if (len == kKeyBlockLen)
        return pointFromBlock(key, xy);
    if (len > 0x7FFFFFFF)
        return false;
    const unsigned char* p = key;
    kOssl<EVP_PKEY> pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(len)));
    return pkey && p == key + len && pointOf(pkey.get(), xy);
}

bool kSm2Crypto::isSm2(EVP_PKEY* key)
{
    if (!key)
        return false;
    if (EVP_PKEY_is_a(key, "SM2"))
        return true;
    char group[32] = {};
    std::size_t groupLen = 0;
    return EVP_PKEY_is_a(key, "EC")
        && EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                          &groupLen)
        && std::strcmp(group, "SM2") == 0;
}

bool kSm2Crypto::pointOf(EVP_PKEY* key, unsigned char* xy)
{
    return isSm2(key) && bnParam(key, OSSL_PKEY_PARAM_EC_PUB_X, xy)
        && bnParam(key, OSSL_PKEY_PARAM_EC_PUB_Y, xy + kCoordLen);
}

bool kSm2Crypto::privateScalar(EVP_PKEY* key, unsigned char* d)
{
    return isSm2(key) && bnParam(key, OSSL_PKEY_PARAM_PRIV_KEY, d);
}

kOssl<EVP_PKEY> kSm2Crypto::publicKey(const unsigned char* xy)
{
    unsigned char encoded[kEncodedPointLen];
    encoded[0] = 0x04;
    std::memcpy(encoded + 1, xy, kPointLen);
    char group[] = "SM2";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded),
        OSSL_PARAM_construct_end()};
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0
        || EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
        return nullptr;
    return kOssl<EVP_PKEY>(key);
}

kOssl<EVP_PKEY> kSm2Crypto::keyPair(const unsigned char* d, const unsigned char* xy)
{
    unsigned char point[kEncodedPointLen];
    point[0] = 0x04;
    std::memcpy(point + 1, xy, kPointLen);
    kOsslSecretBn priv(BN_secure_new());
    kOssl<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    if (!priv || !bld || !BN_bin2bn(d, kCoord, priv.get())
        || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1
        || OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point)
            != 1
        || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1)
        return nullptr;
    kOssl<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1)
        return nullptr;
    kOssl<EVP_PKEY> key(raw);
    kOssl<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1)
        return nullptr;
    return key;
}

kOssl<EVP_PKEY> kSm2Crypto::generate()
{
    return kOssl<EVP_PKEY>(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
}

bool kSm2Crypto::zValue(EVP_MD_CTX* ctx, const EVP_MD* sm3, const unsigned char* xy,
                        const char* id, std::size_t idLen, unsigned char* z)
{
    const CurveBytes& curve = curveBytes();
    if (!curve.ok || !ctx || !sm3 || idLen > kMaxUserIdLen || (idLen && !id))
        return false;
    const std::size_t bits = idLen * 8;
    const unsigned char entl[2] = {static_cast<unsigned char>(bits >> 8),
                                   static_cast<unsigned char>(bits & 0xFF)};
    unsigned int zLen = 0;
    return EVP_DigestInit_ex(ctx, sm3, nullptr) > 0 && EVP_DigestUpdate(ctx, entl, 2) > 0
        && EVP_DigestUpdate(ctx, id, idLen) > 0
        && EVP_DigestUpdate(ctx, curve.abxy.data(), curve.abxy.size()) > 0
        && EVP_DigestUpdate(ctx, xy, kPointLen) > 0 && EVP_DigestFinal_ex(ctx, z, &zLen) > 0
        && zLen == kDigestLen;
}

bool kSm2Crypto::zValue(const unsigned char* xy, const char* id, std::size_t idLen,
                        unsigned char* z)
{
    kOssl<EVP_MD> sm3(EVP_MD_fetch(nullptr, "SM3", nullptr));
    kOssl<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    return zValue(ctx.get(), sm3.get(), xy, id, idLen, z);
}

bool kSm2Crypto::messageDigest(EVP_MD_CTX* ctx, const EVP_MD* sm3, const unsigned char* xy,
                               const char* id, std::size_t idLen, const unsigned char* message,
                               std::size_t n, unsigned char* e)
{
    unsigned char z[kDigestLen];
    unsigned int len = 0;
    return (message || n == 0) && zValue(ctx, sm3, xy, id, idLen, z)
        && EVP_DigestInit_ex(ctx, sm3, nullptr) > 0 && EVP_DigestUpdate(ctx, z, sizeof z) > 0
        && EVP_DigestUpdate(ctx, message, n) > 0 && EVP_DigestFinal_ex(ctx, e, &len) > 0
        && len == kDigestLen;
}

bool kSm2Crypto::messageDigest(const unsigned char* xy, const char* id, std::size_t idLen,
                               const unsigned char* message, std::size_t n, unsigned char* e)
{
    kOssl<EVP_MD> sm3(EVP_MD_fetch(nullptr, "SM3", nullptr));
    kOssl<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    return messageDigest(ctx.get(), sm3.get(), xy, id, idLen, message, n, e);
}

bool kSm2Crypto::signDigest(EVP_PKEY* key, const unsigned char* e, unsigned char* rs)
{
    if (!key || !EVP_PKEY_is_a(key, "SM2"))
        return false;
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    unsigned char der[kMaxDerSignatureLen];
    std::size_t len = sizeof der;
    return ctx && EVP_PKEY_sign_init(ctx.get()) == 1
        && EVP_PKEY_sign(ctx.get(), der, &len, e, kDigestLen) == 1
        && signatureFromDer(der, len, rs);
}

bool kSm2Crypto::signMessage(EVP_PKEY* key, const char* id, std::size_t idLen,
                             const unsigned char* message, std::size_t n, unsigned char* rs)
{
    unsigned char xy[kPointLen];
    unsigned char e[kDigestLen];
    return pointOf(key, xy) && messageDigest(xy, id, idLen, message, n, e)
        && signDigest(key, e, rs);
}

int kSm2Crypto::verifyDigest(const unsigned char* xy, const unsigned char* e,
                             const unsigned char* rs)
{
    kSm2Verifier verifier;
    return verifier.verify(xy, e, rs);
}

int kSm2Crypto::verifyMessage(const unsigned char* xy, const char* id, std::size_t idLen,
                              const unsigned char* message, std::size_t n,
                              const unsigned char* rs)
{
    unsigned char e[kDigestLen];
    if (!messageDigest(xy, id, idLen, message, n, e))
        return -1;
    return verifyDigest(xy, e, rs);
}

std::size_t kSm2Crypto::signatureToDer(const unsigned char* rs, unsigned char* out)
{
    // Content is at most 2 * 35 bytes, so the SEQUENCE length always takes the short form.
    std::size_t n = putInteger(rs, out + 2);
    n += putInteger(rs + kCoordLen, out + 2 + n);
    out[0] = kTagSequence;
    out[1] = static_cast<unsigned char>(n);
    return n + 2;
}

bool kSm2Crypto::signatureFromDer(const unsigned char* der, std::size_t len, unsigned char* rs)
{
    if (!der || len == 0 || len > kMaxDerSignatureLen)
        return false;
    const unsigned char* p = der;
    kOssl<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
    unsigned char raw[kRawSignatureLen];
    if (!sig || p != der + len || !coordinate(ECDSA_SIG_get0_r(sig.get()), raw)
        || !coordinate(ECDSA_SIG_get0_s(sig.get()), raw + kCoordLen))
        return false;
    // OpenSSL's reader lets some BER through; only the one canonical form is taken.
    unsigned char canonical[kMaxDerSignatureLen];
    if (signatureToDer(raw, canonical) != len || std::memcmp(canonical, der, len) != 0)
        return false;
    std::memcpy(rs, raw, kRawSignatureLen);
    return true;
}
