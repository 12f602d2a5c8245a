// SM2 public-key encryption on our engine.
#include "kSm2Encryption.h"

#include <algorithm>
#include <cstdint>

#include <openssl/crypto.h>

#include "kGmOpenSsl.h"
#include "kSm2Curve_p.h"
#include "kSm2PrivateKey.h"
#include "kSm2Secret_p.h"

namespace {

using namespace kgm;

constexpr std::size_t kSharedLen = 64; // x2 || y2

// t = KDF(x2 || y2, n) (GB/T 32918.4 5.4.3) XORed with in into out; the OR of t's bytes goes into
// any, so that the caller decides on an all-zero t with one published bit.
bool kdfXor(const unsigned char* shared, const unsigned char* in, unsigned char* out, std::size_t n,
            unsigned char& any)
{
    const EVP_MD* sm3 = kGmOpenSsl::sm3();
    kOssl<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    if (!sm3 || !ctx)
        return false;
    unsigned char block[32];
    bool ok = true;
    std::uint32_t counter = 1;
    for (std::size_t off = 0; ok && off < n; off += sizeof block, ++counter) {
        const unsigned char ct[4] = {static_cast<unsigned char>(counter >> 24), static_cast<unsigned char>(counter >> 16),
                                     static_cast<unsigned char>(counter >> 8), static_cast<unsigned char>(counter)};
        unsigned int len = 0;
        ok = EVP_DigestInit_ex2(ctx.get(), sm3, nullptr) && EVP_DigestUpdate(ctx.get(), shared, kSharedLen)
            && EVP_DigestUpdate(ctx.get(), ct, sizeof ct) && EVP_DigestFinal_ex(ctx.get(), block, &len)
            && len == sizeof block;
        const std::size_t take = std::min(n - off, sizeof block);
        for (std::size_t i = 0; ok && i < take; ++i) {
            any = static_cast<unsigned char>(any | block[i]);
            out[off + i] = static_cast<unsigned char>(in[off + i] ^ block[i]);
        }
    }
    OPENSSL_cleanse(block, sizeof block);
    return ok;
}

// C3 = SM3(x2 || M || y2).
bool c3Of(const unsigned char* shared, const unsigned char* msg, std::size_t n, unsigned char* c3)
{
    const EVP_MD* sm3 = kGmOpenSsl::sm3();
    kOssl<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    unsigned int len = 0;
    return sm3 && ctx && EVP_DigestInit_ex2(ctx.get(), sm3, nullptr) && EVP_DigestUpdate(ctx.get(), shared, 32)
        && EVP_DigestUpdate(ctx.get(), msg, n) && EVP_DigestUpdate(ctx.get(), shared + 32, 32)
        && EVP_DigestFinal_ex(ctx.get(), c3, &len) && len == kSm2Encryption::kC3Len;
}

// x2 || y2 of k*P.
void sharedPoint(unsigned char* shared, const Fe& k, const Aff& p)
{
    Aff s;
    mulCt(s, k, p);
    affToBytes(shared, s);
    OPENSSL_cleanse(&s, sizeof s);
}

// GB/T 32918.4 6.1 A2 to A7 for a plain k: C1, then C2 and C3. Draw is set when k must be drawn
// again (out of range, or an all-zero t at A5); false on a failure of SM3.
bool encryptCore(const Aff& p, const Fe& k, const unsigned char* plain, std::size_t n, unsigned char* out, bool& draw)
{
    draw = !publishedBit(inRangeMask(k, kN.m));
    if (draw)
        return true;
    unsigned char shared[kSharedLen];
    sharedPoint(shared, k, p);
    unsigned char any = 0;
    bool ok = kdfXor(shared, plain, out + kSm2Encryption::kOverhead, n, any);
    draw = ok && !publishedBit(ctNonZeroMask(any));
    ok = ok && (draw || c3Of(shared, plain, n, out + kSm2Encryption::kC1Len));
    if (ok && !draw) {
        Aff c1;
        mulBaseCt(c1, k);
        out[0] = 0x04;
        affToBytes(out + 1, c1);
    }
    OPENSSL_cleanse(shared, sizeof shared);
    return ok;
}

} // namespace

bool kSm2Encryption::encrypt(const kSm2Point& xy, const unsigned char* plain, std::size_t n, unsigned char* out)
{
    Aff p;
    if (!plain || !out || n == 0 || !affFromBytes(p, xy.data()))
        return false;
    kSm2Scalar bytes{};
    Fe k{};
    bool ok = false;
    bool draw = true;
    // A1: a fresh k, again for a k out of range or an all-zero t.
    for (int i = 0; i < kMaxDraws && draw; ++i) {
        if (!drawSecret(bytes))
            break;
        feFromBytes(k, bytes.data());
        ok = encryptCore(p, k, plain, n, out, draw);
        if (!ok)
            break;
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    OPENSSL_cleanse(&k, sizeof k);
    return ok && !draw;
}

bool kSm2Encryption::encryptWithNonce(const kSm2Point& xy, const kSm2Scalar& k, const unsigned char* plain,
                                      std::size_t n, unsigned char* out)
{
    Aff p;
    if (!plain || !out || n == 0 || !affFromBytes(p, xy.data()))
        return false;
    Fe kPlain;
    feFromBytes(kPlain, k.data());
    bool draw = true;
    const bool ok = encryptCore(p, kPlain, plain, n, out, draw);
    OPENSSL_cleanse(&kPlain, sizeof kPlain);
    return ok && !draw;
}

bool kSm2Encryption::decrypt(const kSm2PrivateKey& key, const unsigned char* in, std::size_t n, unsigned char* plain)
{
    Aff c1;
    if (key.empty() || !in || !plain || n <= kOverhead || in[0] != 0x04 || !affFromBytes(c1, in + 1))
        return false;
    // GB/T 32918.4 7.1: B1 (C1 on the curve; the cofactor is 1, so B2 holds), then B3 to B6.
    kSm2Scalar bytes{};
    Fe d{};
    unsigned char shared[kSharedLen];
    const bool exported = key.exportScalar(bytes);
    feFromBytes(d, bytes.data());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    const std::size_t m = n - kOverhead;
    unsigned char any = 0;
    unsigned char c3[kC3Len];
    bool ok = exported;
    if (ok) {
        sharedPoint(shared, d, c1);
        ok = kdfXor(shared, in + kOverhead, plain, m, any) && c3Of(shared, plain, m, c3);
    }
    // An all-zero t (B4) and another C3 (B6) refuse the ciphertext as one decision.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < kC3Len; ++i)
        diff = static_cast<unsigned char>(diff | (c3[i] ^ in[kC1Len + i]));
    ok = ok && publishedBit(ctNonZeroMask(any) & ctZeroMask(diff));
    if (!ok)
        OPENSSL_cleanse(plain, m);
    OPENSSL_cleanse(&d, sizeof d);
    OPENSSL_cleanse(shared, sizeof shared);
    OPENSSL_cleanse(c3, sizeof c3);
    return ok;
}
