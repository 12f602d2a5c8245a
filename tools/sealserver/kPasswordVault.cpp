// An account's password check and its private key at rest.
#include "kPasswordVault.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "kOsslHandles.h"

namespace {

constexpr int kSaltLength = 16;
constexpr int kHalf = 32;
constexpr int kNonceLength = 12;
constexpr int kTagLength = 16;

const unsigned char* bytes(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }
unsigned char* bytes(QByteArray& a) { return reinterpret_cast<unsigned char*>(a.data()); }

// 64 bytes into out: verifier, then key; the caller wipes them when done.
bool derive(const std::string& password, const QByteArray& salt, int iterations, QByteArray& out)
{
    out = QByteArray(2 * kHalf, '\0');
    // A record outside the range is damaged, not slow or weak.
    return iterations >= kPasswordVault::kMinIterations && iterations <= kPasswordVault::kMaxIterations
           && salt.size() == kSaltLength
           && PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes(salt), salt.size(),
                                iterations, EVP_sha512(), out.size(), bytes(out))
                  == 1;
}

bool gcm(bool encrypt, const unsigned char* key, const unsigned char* nonce, const unsigned char* in,
         int len, unsigned char* out, unsigned char* tag)
{
    kOssl<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    int last = 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) != 1
        || EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, nonce, -1) != 1
        || (len > 0 && EVP_CipherUpdate(ctx.get(), out, &n, in, len) != 1))
        return false;
    if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tag) != 1)
        return false;
    if (EVP_CipherFinal_ex(ctx.get(), out + n, &last) != 1)
        return false;
    return !encrypt || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, tag) == 1;
}

} // namespace

bool kPasswordVault::seal(const std::string& password, const QByteArray& secret, Record& out, int iterations)
{
    Record r;
    r.salt = QByteArray(kSaltLength, '\0');
    r.iterations = iterations;
    QByteArray nonce(kNonceLength, '\0');
    if (RAND_bytes(bytes(r.salt), kSaltLength) != 1 || RAND_bytes(bytes(nonce), kNonceLength) != 1)
        return false;
    QByteArray keys;
    if (!derive(password, r.salt, r.iterations, keys))
        return false;
    r.verifier = keys.left(kHalf);
    QByteArray sealed(secret.size() + kTagLength, '\0');
    const bool ok = gcm(true, bytes(keys) + kHalf, bytes(nonce), bytes(secret), secret.size(), bytes(sealed),
                        bytes(sealed) + secret.size());
    keys.fill('\0');
    if (!ok)
        return false;
    r.box = nonce + sealed;
    out = r;
    return true;
}

bool kPasswordVault::open(const std::string& password, const Record& record, QByteArray& secret)
{
    if (record.verifier.size() != kHalf || record.box.size() < kNonceLength + kTagLength)
        return false;
    QByteArray keys;
    if (!derive(password, record.salt, record.iterations, keys))
        return false;
    const bool match = CRYPTO_memcmp(keys.constData(), record.verifier.constData(), kHalf) == 0;
    const int length = record.box.size() - kNonceLength - kTagLength;
    QByteArray plain(length, '\0');
    QByteArray tag = record.box.right(kTagLength);
    const bool ok = match
                    && gcm(false, bytes(keys) + kHalf, bytes(record.box), bytes(record.box) + kNonceLength,
                           length, bytes(plain), bytes(tag));
    keys.fill('\0');
    if (!ok)
        return false;
    secret = plain;
    return true;
}
