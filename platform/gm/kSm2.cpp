// SM2 byte forms, Z and e, curve checks, public keys from private ones, one-shot verification.
#include "kSm2.h"

#include <openssl/crypto.h>

#include "kGmOpenSsl.h"
#include "kSm2Curve_p.h"
#include "kSm2PublicKey.h"
#include "kSm2Secret_p.h"

namespace {

// a || b || xG || yG as they enter Z (GB/T 32918.5).
constexpr unsigned char kCurveBytes[128] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC,
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93,
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7,
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};

// Whether 1 <= d <= n-1, deciding on one published bit.
bool scalarInRange(const kgm::Fe& d)
{
    return kgm::publishedBit(kgm::inRangeMask(d, kgm::kN.m));
}

} // namespace

bool kSm2::isOnCurve(const kSm2Point& xy, kGmEngine engine)
{
    if (engine == kGmEngine::OpenSsl)
        return kGmOpenSsl::publicKey(xy) != nullptr;
    kgm::Aff p;
    return kgm::affFromBytes(p, xy.data());
}

bool kSm2::publicFromPrivate(const kSm2Scalar& d, kSm2Point& xy, kGmEngine engine)
{
    kgm::Fe k;
    kgm::feFromBytes(k, d.data());
    const bool inRange = scalarInRange(k);
    OPENSSL_cleanse(&k, sizeof k);
    if (!inRange)
        return false;
    if (engine == kGmEngine::OpenSsl)
        return kGmOpenSsl::multiplyBase(d, xy);
    kgm::feFromBytes(k, d.data());
    kgm::Aff p;
    kgm::mulBaseCt(p, k);
    kgm::affToBytes(xy.data(), p);
    OPENSSL_cleanse(&k, sizeof k);
    return true;
}

bool kSm2::zValue(const kSm2Point& xy, const unsigned char* id, std::size_t idLen, kSm2Digest& z)
{
    if (idLen > kMaxIdLen || (!id && idLen))
        return false;
    const EVP_MD* sm3 = kGmOpenSsl::sm3();
    kOssl<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    const unsigned char entl[2] = {static_cast<unsigned char>((idLen * 8) >> 8),
                                   static_cast<unsigned char>(idLen * 8)};
    unsigned int len = 0;
    return sm3 && ctx && EVP_DigestInit_ex2(ctx.get(), sm3, nullptr)
        && EVP_DigestUpdate(ctx.get(), entl, sizeof entl)
        && (idLen == 0 || EVP_DigestUpdate(ctx.get(), id, idLen))
        && EVP_DigestUpdate(ctx.get(), kCurveBytes, sizeof kCurveBytes)
        && EVP_DigestUpdate(ctx.get(), xy.data(), xy.size())
        && EVP_DigestFinal_ex(ctx.get(), z.data(), &len) && len == z.size();
}

bool kSm2::digest(const kSm2Point& xy, const unsigned char* id, std::size_t idLen,
                  const unsigned char* msg, std::size_t msgLen, kSm2Digest& e)
{
    kSm2Digest z;
    if ((!msg && msgLen) || !zValue(xy, id, idLen, z))
        return false;
    const EVP_MD* sm3 = kGmOpenSsl::sm3();
    kOssl<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    unsigned int len = 0;
    return ctx && EVP_DigestInit_ex2(ctx.get(), sm3, nullptr)
        && EVP_DigestUpdate(ctx.get(), z.data(), z.size())
        && (msgLen == 0 || EVP_DigestUpdate(ctx.get(), msg, msgLen))
        && EVP_DigestFinal_ex(ctx.get(), e.data(), &len) && len == e.size();
}

bool kSm2::verify(const kSm2Point& xy, const kSm2Digest& e, const kSm2Signature& rs,
                  kGmEngine engine)
{
    kSm2PublicKey key;
    return key.assign(xy, engine) && key.verify(e, rs);
}
