// Symmetric ciphers: SM4 on the GM primitives, the rest on OpenSSL 3.
#include "kSymCipher.h"

#include <algorithm>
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
    : m_aesEcb(EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr)),
      m_hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr)),
      m_hkdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr)),
      m_cipherCtx(EVP_CIPHER_CTX_new())
{
}

bool kSymCipher::ready() const
{
    return m_aesEcb && m_hmac && m_hkdf && m_cipherCtx;
}

bool kSymCipher::wholeBlocks(bool encrypt, Block alg, kSm4::Block& iv, const unsigned char* in,
                             std::size_t n, unsigned char* out)
{
    const std::size_t count = n / kBlockLen;
    switch (alg) {
    case Block::Sm4Ecb:
        return encrypt ? m_sm4.encryptEcb(in, out, count) : m_sm4.decryptEcb(in, out, count);
    case Block::Sm4Cbc:
        return encrypt ? m_sm4.encryptCbc(iv, in, out, count) : m_sm4.decryptCbc(iv, in, out, count);
    case Block::Aes128Ecb:
        break;
    }
    // EVP counts in int: whole blocks a piece at a time.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t done = 0; done < n;) {
        const std::size_t piece = std::min(n - done, kPiece);
        int len = 0;
        if (EVP_CipherUpdate(m_cipherCtx.get(), out + done, &len, in + done, static_cast<int>(piece)) <= 0
            || static_cast<std::size_t>(len) != piece)
            return false;
        done += piece;
    }
    return true;
}

bool kSymCipher::blocks(bool encrypt, Block alg, const unsigned char* key,
                        const unsigned char* iv, bool padding, const unsigned char* in,
                        std::size_t n, unsigned char* out, std::size_t* written)
{
    const bool cbc = alg == Block::Sm4Cbc;
    // Only encryption with padding takes a partial block; decryption with padding needs one
    // block at least to find the padding in.
    const bool whole = n % kBlockLen == 0;
    const bool lengthOk = encrypt ? (padding || whole) : (whole && (!padding || n > 0));
    if (!ready() || !key || (n && !in) || !written || (cbc && !iv) || !lengthOk)
        return false;
    // Nothing in and no padding: nothing comes out, so there need be no buffer for it.
    if (n == 0 && !padding) {
        *written = 0;
        return true;
    }
    if (!out)
        return false;
    kSm4::Key sm4Key;
    std::memcpy(sm4Key.data(), key, sm4Key.size());
    const bool keyed = alg == Block::Aes128Ecb
        ? EVP_CipherInit_ex2(m_cipherCtx.get(), m_aesEcb.get(), key, nullptr, encrypt ? 1 : 0, nullptr) > 0
            && EVP_CIPHER_CTX_set_padding(m_cipherCtx.get(), 0) > 0
        : m_sm4.setKey(sm4Key);
    OPENSSL_cleanse(sm4Key.data(), sm4Key.size());
    kSm4::Block chain{};
    if (cbc)
        std::memcpy(chain.data(), iv, chain.size());
    const std::size_t body = n - n % kBlockLen;
    bool ok = keyed && wholeBlocks(encrypt, alg, chain, in, body, out);
    std::size_t length = n;
    if (ok && encrypt && padding) {
        // PKCS#7 (RFC 5652 6.3): the tail and 1 to 16 bytes each holding the count.
        unsigned char last[kBlockLen];
        const std::size_t tail = n - body;
        if (tail)
            std::memcpy(last, in + body, tail);
        std::memset(last + tail, static_cast<int>(kBlockLen - tail), kBlockLen - tail);
        ok = wholeBlocks(true, alg, chain, last, kBlockLen, out + body);
        OPENSSL_cleanse(last, sizeof last);
        length = body + kBlockLen;
    } else if (ok && padding) {
        // Every padding byte is looked at whatever the count says.
        const unsigned pad = out[n - 1];
        unsigned bad = static_cast<unsigned>(pad == 0) | static_cast<unsigned>(pad > kBlockLen);
        for (std::size_t i = 0; i < kBlockLen; ++i)
            bad |= static_cast<unsigned>(i < pad) & static_cast<unsigned>(out[n - 1 - i] != pad);
        ok = bad == 0;
        length = n - pad;
    }
    m_sm4.clear();
    EVP_CIPHER_CTX_reset(m_cipherCtx.get());
    if (!ok)
        return false;
    *written = length;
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
    kSm4::Key sm4Key;
    kSm4::Block counter;
    std::memcpy(sm4Key.data(), encKey, sm4Key.size());
    std::memcpy(counter.data(), iv, counter.size());
    const bool ok = m_sm4.setKey(sm4Key) && m_sm4.ctr(counter, in, out, n);
    m_sm4.clear();
    OPENSSL_cleanse(sm4Key.data(), sm4Key.size());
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
