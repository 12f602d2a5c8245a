// AES-256-GCM boxes on OpenSSL 3.
#include "kGcmBox.h"

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "kOsslHandles.h"

namespace {

const unsigned char* u8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

} // namespace

std::string kGcmBox::seal(const kSecureBytes& key, const std::string& aad,
                          const unsigned char* data, std::size_t n)
{
    if (key.size() != kKeyLen || (n && !data) || n > kMaxPlainLen || aad.size() > kMaxPlainLen)
        return std::string();
    std::string out(kNonceLen + n + kTagLen, '\0');
    auto* o = reinterpret_cast<unsigned char*>(&out[0]);
    kOssl<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int tail = 0;
    // 12 bytes is GCM's default nonce length (NIST SP 800-38D 8.2.2: random nonces).
    const bool ok = ctx && RAND_bytes(o, static_cast<int>(kNonceLen)) == 1
        && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), o) == 1
        && EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) == 1
        && EVP_EncryptUpdate(ctx.get(), o + kNonceLen, &len, data, static_cast<int>(n)) == 1
        && EVP_EncryptFinal_ex(ctx.get(), o + kNonceLen + len, &tail) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen),
                               o + kNonceLen + n)
            == 1;
    return ok ? out : std::string();
}

bool kGcmBox::open(const kSecureBytes& key, const std::string& aad, const std::string& box,
                   kSecureBytes& out)
{
    out.wipe();
    if (key.size() != kKeyLen || box.size() < kOverhead || box.size() > kOverhead + kMaxPlainLen
        || aad.size() > kMaxPlainLen)
        return false;
    const std::size_t n = box.size() - kOverhead;
    // One spare byte: a zero-length plaintext still has a buffer to point at.
    kSecureBytes plain(n + 1);
    const unsigned char* s = u8(box);
    kOssl<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int tail = 0;
    // The tag is a const input, but OpenSSL's ctrl takes a mutable pointer.
    unsigned char tag[kTagLen];
    std::copy(s + kNonceLen + n, s + kNonceLen + n + kTagLen, tag);
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), s) == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) == 1
        && EVP_DecryptUpdate(ctx.get(), plain.data(), &len, s + kNonceLen, static_cast<int>(n)) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag) == 1
        && EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &tail) == 1;
    if (!ok)
        return false;
    plain.truncate(n);
    out = std::move(plain);
    return true;
}
