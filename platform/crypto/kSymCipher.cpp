// Symmetric ciphers on OpenSSL 3.
#include "kSymCipher.h"

#include <climits>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace {

constexpr std::size_t kEncKeyLen = kSymCipher::kKeyLen;
constexpr std::size_t kMacKeyLen = 32;
const char kKdfInfo[] = "kUtility sealed v1";

// Wipes derived keys on every path out of the function that made them.
struct kKeyMaterial
{
    unsigned char bytes[kEncKeyLen + kMacKeyLen];
    ~kKeyMaterial() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

} // namespace

kSymCipher::kSymCipher()
    : m_sm4Ecb(EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr)),
      m_sm4Cbc(EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr)),
      m_aesEcb(EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr)),
      m_sm4Ctr(EVP_CIPHER_fetch(nullptr, "SM4-CTR", nullptr)),
      m_hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr)),
      m_hkdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr)),
      m_cipherCtx(EVP_CIPHER_CTX_new())
{
}

bool kSymCipher::ready() const
{
    return m_sm4Ecb && m_sm4Cbc && m_aesEcb && m_sm4Ctr && m_hmac && m_hkdf && m_cipherCtx;
}

const EVP_CIPHER* kSymCipher::cipher(Block alg) const
{
    switch (alg) {
    case Block::Sm4Ecb: return m_sm4Ecb.get();
    case Block::Sm4Cbc: return m_sm4Cbc.get();
    case Block::Aes128Ecb: return m_aesEcb.get();
    }
    return nullptr;
}

bool kSymCipher::blocks(bool encrypt, Block alg, const unsigned char* key,
                        const unsigned char* iv, bool padding, const unsigned char* in,
                        std::size_t n, unsigned char* out, std::size_t* written)
{
    const bool cbc = alg == Block::Sm4Cbc;
    // Only encryption with padding takes a partial block; decryption with padding needs one
    // block at least to find the padding in.
    const bool wholeBlocks = n % kBlockLen == 0;
    const bool lengthOk = encrypt ? (padding || wholeBlocks) : (wholeBlocks && (!padding || n > 0));
    if (!ready() || !key || (n && !in) || !written || (cbc && !iv) || !lengthOk
        || n > static_cast<std::size_t>(INT_MAX - kBlockLen))
        return false;
    // Nothing in and no padding: nothing comes out, so there need be no buffer for it.
    if (n == 0 && !padding) {
        *written = 0;
        return true;
    }
    if (!out)
        return false;
    EVP_CIPHER_CTX* ctx = m_cipherCtx.get();
    int body = 0;
    int tail = 0;
    // PKCS#7 padding is OpenSSL's default for block modes.
    const bool ok = EVP_CipherInit_ex2(ctx, cipher(alg), key, cbc ? iv : nullptr, encrypt ? 1 : 0,
                                       nullptr) > 0
        && EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) > 0
        && EVP_CipherUpdate(ctx, out, &body, in, static_cast<int>(n)) > 0
        && EVP_CipherFinal_ex(ctx, out + body, &tail) > 0;
    EVP_CIPHER_CTX_reset(ctx);
    if (!ok)
        return false;
    *written = static_cast<std::size_t>(body) + static_cast<std::size_t>(tail);
    return true;
}

bool kSymCipher::encryptBlocks(Block alg, const unsigned char* key, const unsigned char* iv,
                               bool padding, const unsigned char* in, std::size_t n,
                               unsigned char* out, std::size_t* written)
{
    return blocks(true, alg, key, iv, padding, in, n, out, written);
}

bool kSymCipher::decryptBlocks(Block alg, const unsigned char* key, const unsigned char* iv,
                               bool padding, const unsigned char* in, std::size_t n,
                               unsigned char* out, std::size_t* written)
{
    return blocks(false, alg, key, iv, padding, in, n, out, written);
}

bool kSymCipher::deriveKeys(const unsigned char* key, unsigned char* encKey,
                            unsigned char* macKey)
{
    kOssl<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(m_hkdf.get()));
    char digest[] = "SM3";
    char info[sizeof kKdfInfo];
    std::memcpy(info, kKdfInfo, sizeof kKdfInfo);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(key),
                                          kKeyLen),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof kKdfInfo - 1),
        OSSL_PARAM_construct_end()};
    kKeyMaterial okm;
    if (!ctx || EVP_KDF_derive(ctx.get(), okm.bytes, sizeof okm.bytes, params) <= 0)
        return false;
    std::memcpy(encKey, okm.bytes, kEncKeyLen);
    std::memcpy(macKey, okm.bytes + kEncKeyLen, kMacKeyLen);
    return true;
}

bool kSymCipher::mac(const unsigned char* macKey, const unsigned char* in, std::size_t n,
                     unsigned char* tag)
{
    kOssl<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(m_hmac.get()));
    char digest[] = "SM3";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    std::size_t tagLen = 0;
    return ctx && EVP_MAC_init(ctx.get(), macKey, kMacKeyLen, params) > 0
        && EVP_MAC_update(ctx.get(), in, n) > 0
        && EVP_MAC_final(ctx.get(), tag, &tagLen, kTagLen) > 0 && tagLen == kTagLen;
}

bool kSymCipher::ctr(const unsigned char* encKey, const unsigned char* iv,
                     const unsigned char* in, std::size_t n, unsigned char* out)
{
    EVP_CIPHER_CTX* ctx = m_cipherCtx.get();
    int body = 0;
    int tail = 0;
    const bool ok = n <= static_cast<std::size_t>(INT_MAX)
        && EVP_EncryptInit_ex2(ctx, m_sm4Ctr.get(), encKey, iv, nullptr) > 0
        && EVP_EncryptUpdate(ctx, out, &body, in, static_cast<int>(n)) > 0
        && EVP_EncryptFinal_ex(ctx, out + body, &tail) > 0
        && static_cast<std::size_t>(body) + static_cast<std::size_t>(tail) == n;
    EVP_CIPHER_CTX_reset(ctx);
    return ok;
}

bool kSymCipher::seal(const unsigned char* key, const unsigned char* in, std::size_t n,
                      unsigned char* out)
{
    kKeyMaterial keys;
    unsigned char* encKey = keys.bytes;
    unsigned char* macKey = keys.bytes + kEncKeyLen;
    unsigned char* iv = out + 1;
    unsigned char* body = iv + kIvLen;
    out[0] = kVersion;
    return ready() && deriveKeys(key, encKey, macKey) && RAND_bytes(iv, kIvLen) > 0
        && ctr(encKey, iv, in, n, body) && mac(macKey, out, 1 + kIvLen + n, body + n);
}

bool kSymCipher::open(const unsigned char* key, const unsigned char* in, std::size_t n,
                      unsigned char* out)
{
    if (!ready() || n < kSealOverhead || in[0] != kVersion)
        return false;
    const std::size_t bodyLen = n - kSealOverhead;
    const unsigned char* iv = in + 1;
    const unsigned char* body = iv + kIvLen;
    kKeyMaterial keys;
    unsigned char* encKey = keys.bytes;
    unsigned char* macKey = keys.bytes + kEncKeyLen;
    unsigned char tag[kTagLen];
    if (!deriveKeys(key, encKey, macKey) || !mac(macKey, in, 1 + kIvLen + bodyLen, tag)
        || CRYPTO_memcmp(tag, body + bodyLen, kTagLen) != 0)
        return false;
    return ctr(encKey, iv, body, bodyLen, out);
}
