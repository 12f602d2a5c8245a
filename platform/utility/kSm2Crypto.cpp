// SM2 building blocks on OpenSSL 3.
#include "kSm2Crypto.h"

#include <array>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>

#include "kDerCursor.h"

namespace {

constexpr unsigned char kTagInteger = 0x02;
constexpr unsigned char kTagOctetString = 0x04;
constexpr unsigned char kTagSequence = 0x30;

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
    const int n = static_cast<int>(kSm2Crypto::kCoordLen);
    unsigned char* out = c.abxy.data();
    c.ok = BN_bn2binpad(a.get(), out, n) == n && BN_bn2binpad(b.get(), out + n, n) == n
        && BN_bn2binpad(x.get(), out + 2 * n, n) == n
        && BN_bn2binpad(y.get(), out + 3 * n, n) == n;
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

// One INTEGER read as an unsigned magnitude, right-aligned into 32 bytes.
bool readMagnitude(kDerCursor* seq, unsigned char* out)
{
    kDerCursor content;
    if (!seq->readElement(kTagInteger, &content) || content.empty())
        return false;
    const std::size_t n = content.remaining();
    const unsigned char* bytes = nullptr;
    if (!content.take(n, &bytes))
        return false;
    std::size_t skip = 0;
    while (skip < n && bytes[skip] == 0)
        ++skip;
    const std::size_t mag = n - skip;
    if (mag > kSm2Crypto::kCoordLen)
        return false;
    std::memset(out, 0, kSm2Crypto::kCoordLen - mag);
    if (mag)
        std::memcpy(out + kSm2Crypto::kCoordLen - mag, bytes + skip, mag);
    return true;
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

bool readOctets(kDerCursor* seq, std::size_t expected, unsigned char* out)
{
    kDerCursor content;
    const unsigned char* bytes = nullptr;
    if (!seq->readElement(kTagOctetString, &content) || content.remaining() != expected
        || !content.take(expected, &bytes))
        return false;
    if (expected)
        std::memcpy(out, bytes, expected);
    return true;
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
    if (!pkey || p != key + len)
        return false;
    char group[32] = {};
    std::size_t groupLen = 0;
    if (!EVP_PKEY_is_a(pkey.get(), "SM2")
        && !(EVP_PKEY_is_a(pkey.get(), "EC")
             && EVP_PKEY_get_utf8_string_param(pkey.get(), OSSL_PKEY_PARAM_GROUP_NAME, group,
                                               sizeof group, &groupLen)
             && std::strcmp(group, "SM2") == 0))
        return false;
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    const bool got = EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_EC_PUB_X, &x)
        && EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y);
    kOssl<BIGNUM> ox(x), oy(y);
    const int n = static_cast<int>(kCoordLen);
    return got && BN_bn2binpad(x, xy, n) == n && BN_bn2binpad(y, xy + kCoordLen, n) == n;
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

bool kSm2Crypto::zValue(EVP_MD_CTX* ctx, const EVP_MD* sm3, const unsigned char* xy,
                        const char* id, std::size_t idLen, unsigned char* z)
{
    const CurveBytes& curve = curveBytes();
    if (!curve.ok || idLen > kMaxUserIdLen)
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

bool kSm2Crypto::readSignature(const unsigned char* der, std::size_t len, unsigned char* rs)
{
    kDerCursor input(der, len);
    kDerCursor seq;
    return input.readElement(kTagSequence, &seq) && input.empty() && readMagnitude(&seq, rs)
        && readMagnitude(&seq, rs + kCoordLen) && seq.empty();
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

bool kSm2Crypto::encryptKey(EVP_PKEY* key, const unsigned char* contentKey, unsigned char* out)
{
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    std::array<unsigned char, 256> der{};
    std::size_t derLen = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0
        || EVP_PKEY_encrypt(ctx.get(), nullptr, &derLen, contentKey, kContentKeyLen) <= 0
        || derLen > der.size())
        return false;
    derLen = der.size();
    if (EVP_PKEY_encrypt(ctx.get(), der.data(), &derLen, contentKey, kContentKeyLen) <= 0)
        return false;
    return cipherFromDer(der.data(), derLen, kContentKeyLen, out);
}

bool kSm2Crypto::cipherFromDer(const unsigned char* der, std::size_t len, std::size_t plainLen,
                               unsigned char* out)
{
    kDerCursor input(der, len);
    kDerCursor seq;
    out[0] = 0x04;
    return input.readElement(kTagSequence, &seq) && input.empty()
        && readMagnitude(&seq, out + 1) && readMagnitude(&seq, out + 1 + kCoordLen)
        && readOctets(&seq, kDigestLen, out + 1 + kPointLen)
        && readOctets(&seq, plainLen, out + 1 + kPointLen + kDigestLen) && seq.empty();
}
