// SM2 keys, signatures and their forms: the GM primitives' engines behind EVP keys.
#include "kSm2Crypto.h"

#include <cstring>

#include <openssl/core_names.h>

#include "kGmOpenSsl.h"
#include "kSm2.h"
#include "kSm2PrivateKey.h"
#include "kSm2Verifier.h"

namespace {

constexpr unsigned char kTagInteger = 0x02;
constexpr unsigned char kTagSequence = 0x30;
constexpr int kCoord = static_cast<int>(kSm2Crypto::kCoordLen);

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
    kSm2Point point;
    std::memcpy(point.data(), xy, point.size());
    return kGmOpenSsl::publicKey(point);
}

kOssl<EVP_PKEY> kSm2Crypto::keyPair(const unsigned char* d, const unsigned char* xy)
{
    kSm2Scalar scalar;
    std::memcpy(scalar.data(), d, scalar.size());
    kSm2PrivateKey check;
    const bool owns = check.assign(scalar) && std::memcmp(check.publicPoint().data(), xy, kPointLen) == 0;
    kOssl<EVP_PKEY> key = owns ? kGmOpenSsl::keyPair(scalar, check.publicPoint()) : nullptr;
    OPENSSL_cleanse(scalar.data(), scalar.size());
    return key;
}

kOssl<EVP_PKEY> kSm2Crypto::generate()
{
    if (kGmEngineChoice::current() == kGmEngine::OpenSsl)
        return kOssl<EVP_PKEY>(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    kSm2PrivateKey made;
    kSm2Scalar d{};
    kOssl<EVP_PKEY> key =
        made.generate(kGmEngine::Ours) && made.exportScalar(d) ? kGmOpenSsl::keyPair(d, made.publicPoint()) : nullptr;
    OPENSSL_cleanse(d.data(), d.size());
    return key;
}

bool kSm2Crypto::signDigest(EVP_PKEY* key, const unsigned char* e, unsigned char* rs)
{
    if (!key || !EVP_PKEY_is_a(key, "SM2"))
        return false;
    kSm2Digest digest;
    std::memcpy(digest.data(), e, digest.size());
    kSm2Signature sig;
    bool ok = false;
    if (kGmEngineChoice::current() == kGmEngine::OpenSsl) {
        ok = kGmOpenSsl::sign(key, digest, sig);
    } else {
        // A key used once: the scalar goes into our engine for this signature only.
        kSm2Scalar d{};
        kSm2PrivateKey signer;
        ok = privateScalar(key, d.data()) && signer.assign(d, kGmEngine::Ours) && signer.sign(digest, sig);
        OPENSSL_cleanse(d.data(), d.size());
    }
    if (ok)
        std::memcpy(rs, sig.data(), sig.size());
    return ok;
}

bool kSm2Crypto::signMessage(EVP_PKEY* key, const char* id, std::size_t idLen,
                             const unsigned char* message, std::size_t n, unsigned char* rs)
{
    kSm2Point xy;
    kSm2Digest e;
    return pointOf(key, xy.data())
        && kSm2::digest(xy, reinterpret_cast<const unsigned char*>(id), idLen, message, n, e)
        && signDigest(key, e.data(), rs);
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
    kSm2Point point;
    kSm2Digest e;
    std::memcpy(point.data(), xy, point.size());
    if (!kSm2::digest(point, reinterpret_cast<const unsigned char*>(id), idLen, message, n, e))
        return -1;
    return verifyDigest(xy, e.data(), rs);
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
