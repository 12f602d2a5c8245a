// Symmetric protection of the token's secrets on OpenSSL.
#include "kTokenCrypto.h"

#include <cstdio>
#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

namespace {

struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct GroupFree
{
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct BnFree
{
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

const unsigned char* u8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool zeros(const unsigned char* p, std::size_t n)
{
    unsigned char acc = 0;
    for (std::size_t i = 0; i < n; ++i)
        acc |= p[i];
    return acc == 0;
}

} // namespace

bool kTokenCrypto::random(unsigned char* out, std::size_t n)
{
    return n == 0 || RAND_bytes(out, static_cast<int>(n)) == 1;
}

std::string kTokenCrypto::randomId()
{
    unsigned char r[8];
    if (!random(r, sizeof r))
        return std::string();
    char hex[17];
    for (std::size_t i = 0; i < sizeof r; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", r[i]);
    return std::string(hex, 16);
}

bool kTokenCrypto::deriveKey(const std::string& pin, const std::string& salt, std::uint32_t iterations,
                             kSecureBytes& key)
{
    kSecureBytes out(kKeyLen);
    if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), u8(salt), static_cast<int>(salt.size()),
                          static_cast<int>(iterations), EVP_sha256(), static_cast<int>(kKeyLen), out.data())
        != 1)
        return false;
    key = std::move(out);
    return true;
}

std::string kTokenCrypto::seal(const kSecureBytes& key, const std::string& aad, const unsigned char* data,
                               std::size_t n)
{
    if (key.size() != kKeyLen || n > (1u << 30))
        return std::string();
    std::string out(kIvLen + n + kTagLen, '\0');
    auto* o = reinterpret_cast<unsigned char*>(&out[0]);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int tail = 0;
    const bool ok = ctx && random(o, kIvLen)
        && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), o) == 1
        && EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) == 1
        && EVP_EncryptUpdate(ctx.get(), o + kIvLen, &len, data, static_cast<int>(n)) == 1
        && EVP_EncryptFinal_ex(ctx.get(), o + kIvLen + len, &tail) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, o + kIvLen + n) == 1;
    return ok ? out : std::string();
}

bool kTokenCrypto::open(const kSecureBytes& key, const std::string& aad, const std::string& sealed,
                        kSecureBytes& out)
{
    out.wipe();
    if (key.size() != kKeyLen || sealed.size() < kIvLen + kTagLen)
        return false;
    const std::size_t n = sealed.size() - kIvLen - kTagLen;
    kSecureBytes plain(n + 1);
    const unsigned char* s = u8(sealed);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int tail = 0;
    // The tag is a const input, but OpenSSL's ctrl takes a mutable pointer.
    unsigned char tag[kTagLen];
    std::copy(s + kIvLen + n, s + kIvLen + n + kTagLen, tag);
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), s) == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) == 1
        && EVP_DecryptUpdate(ctx.get(), plain.data(), &len, s + kIvLen, static_cast<int>(n)) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag) == 1
        && EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &tail) == 1;
    if (!ok)
        return false;
    plain.truncate(n);
    out = std::move(plain);
    return true;
}

bool kTokenCrypto::blockDecrypt(Block alg, const unsigned char* key, const unsigned char* iv, bool padding,
                                const unsigned char* in, std::size_t n, kSecureBytes& out)
{
    out.wipe();
    if (!key || (n && !in) || n > (1u << 30) || (!padding && n % 16) || (padding && (n == 0 || n % 16))
        || (alg == Block::Sm4Cbc && !iv))
        return false;
    const EVP_CIPHER* cipher = alg == Block::Sm4Ecb ? EVP_sm4_ecb() : alg == Block::Sm4Cbc ? EVP_sm4_cbc()
                                                                                           : EVP_aes_128_ecb();
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    kSecureBytes plain(n + 16);
    int len = 0;
    int tail = 0;
    const bool ok = ctx && cipher
        && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key, alg == Block::Sm4Cbc ? iv : nullptr) == 1
        && EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) == 1
        && EVP_DecryptUpdate(ctx.get(), plain.data(), &len, in, static_cast<int>(n)) == 1
        && EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &tail) == 1;
    if (!ok)
        return false;
    plain.truncate(static_cast<std::size_t>(len + tail));
    out = std::move(plain);
    return true;
}

bool kTokenCrypto::sm2Z(const ECCPUBLICKEYBLOB& key, const unsigned char* id, std::size_t idLen,
                        unsigned char z[32])
{
    // ENTL is the ID length in bits in two bytes (GM/T 0003.2, 5.5).
    if (key.BitLen != 256 || idLen > 8191 || (idLen > 0 && !id) || !zeros(key.XCoordinate, 32)
        || !zeros(key.YCoordinate, 32))
        return false;
    std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_sm2));
    BnPtr p(BN_new()), a(BN_new()), b(BN_new());
    if (!group || !p || !a || !b || EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), nullptr) != 1)
        return false;
    const EC_POINT* g = EC_GROUP_get0_generator(group.get());
    unsigned char gxy[65];
    unsigned char ab[64];
    if (!g
        || EC_POINT_point2oct(group.get(), g, POINT_CONVERSION_UNCOMPRESSED, gxy, sizeof gxy, nullptr) != sizeof gxy
        || BN_bn2binpad(a.get(), ab, 32) != 32 || BN_bn2binpad(b.get(), ab + 32, 32) != 32)
        return false;
    const unsigned char entl[2] = {static_cast<unsigned char>((idLen * 8) >> 8),
                                   static_cast<unsigned char>(idLen * 8)};
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    unsigned int zLen = 0;
    return md && EVP_DigestInit_ex(md.get(), EVP_sm3(), nullptr) == 1
        && EVP_DigestUpdate(md.get(), entl, 2) == 1 && EVP_DigestUpdate(md.get(), id, idLen) == 1
        && EVP_DigestUpdate(md.get(), ab, 64) == 1 && EVP_DigestUpdate(md.get(), gxy + 1, 64) == 1
        && EVP_DigestUpdate(md.get(), key.XCoordinate + 32, 32) == 1
        && EVP_DigestUpdate(md.get(), key.YCoordinate + 32, 32) == 1
        && EVP_DigestFinal_ex(md.get(), z, &zLen) == 1 && zLen == 32;
}
