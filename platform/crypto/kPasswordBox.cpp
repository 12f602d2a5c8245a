// A secret kept under a password, on OpenSSL 3.
#include "kPasswordBox.h"

#include <climits>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "kGcmBox.h"
#include "kOsslErrorMark.h"
#include "kOsslHandles.h"

namespace {

const unsigned char* u8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::size_t derivedLen(const kPasswordBox::Scheme& scheme)
{
    return (scheme.verifier ? kPasswordBox::kVerifierLen : 0) + kPasswordBox::kKeyLen;
}

bool isPbkdf2(const kPasswordBox::Scheme& scheme) { return scheme.kdf != kPasswordBox::Kdf::Scrypt; }

// 128 * N * r * p when it stays within limit; false otherwise (also on what would overflow).
bool scryptWork(std::uint64_t n, std::uint64_t r, std::uint64_t p, std::uint64_t limit, std::uint64_t& work)
{
    if (n == 0 || r == 0 || p == 0 || n > limit / 128)
        return false;
    work = 128 * n;
    if (r > limit / work)
        return false;
    work *= r;
    if (p > limit / work)
        return false;
    work *= p;
    return true;
}

bool pbkdf2(const kPasswordBox::Scheme& scheme, std::uint32_t cost, const std::string& password,
            const std::string& salt, kSecureBytes& out)
{
    const EVP_MD* md = scheme.kdf == kPasswordBox::Kdf::Pbkdf2HmacSha512 ? EVP_sha512() : EVP_sha256();
    return password.size() <= INT_MAX
        && PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), u8(salt),
                             static_cast<int>(salt.size()), static_cast<int>(cost), md,
                             static_cast<int>(out.size()), out.data())
        == 1;
}

bool scrypt(std::uint64_t n, std::uint32_t r, std::uint32_t p, const std::string& password, const std::string& salt,
            kSecureBytes& out)
{
    kOsslErrorMark mark;
    const kOssl<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr));
    const kOssl<EVP_KDF_CTX> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    // OpenSSL's own limit is 32 MiB by default; what it allocates is 128 * r * (N + 2 + p)
    // bytes, so the parameters (already within the scheme's work range) set it.
    std::uint64_t maxMem = 128 * std::uint64_t(r) * (n + 2 + p);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.data()),
                                          password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxMem),
        OSSL_PARAM_construct_end(),
    };
    return ctx && EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

// Verifier (when kept) || key into out.
bool derive(const kPasswordBox::Scheme& scheme, const kPasswordBox::Record& record, const std::string& password,
            kSecureBytes& out)
{
    kSecureBytes derived(derivedLen(scheme));
    if (!kPasswordBox::parametersAccepted(scheme, record.cost, record.blockSize, record.parallelism)
        || record.salt.size() != kPasswordBox::kSaltLen)
        return false;
    const bool ok = isPbkdf2(scheme)
        ? pbkdf2(scheme, record.cost, password, record.salt, derived)
        : scrypt(record.cost, record.blockSize, record.parallelism, password, record.salt, derived);
    if (!ok)
        return false;
    out = std::move(derived);
    return true;
}

// The box key: the last kKeyLen bytes of what derive() gave.
kSecureBytes boxKey(const kSecureBytes& derived)
{
    return kSecureBytes(derived.data() + derived.size() - kPasswordBox::kKeyLen, kPasswordBox::kKeyLen);
}

} // namespace

bool kPasswordBox::parametersAccepted(const Scheme& scheme, std::uint32_t cost, std::uint32_t blockSize,
                                      std::uint32_t parallelism)
{
    if (cost < scheme.minCost || cost > scheme.maxCost || cost > INT_MAX)
        return false;
    if (isPbkdf2(scheme))
        return blockSize == 0 && parallelism == 0;
    std::uint64_t work = 0;
    // scrypt's N must be a power of two above 1 (RFC 7914, 2).
    return cost >= 2 && (cost & (cost - 1)) == 0
        && scryptWork(cost, blockSize, parallelism, scheme.maxWork, work) && work >= scheme.minWork;
}

bool kPasswordBox::seal(const Scheme& scheme, std::uint32_t cost, const std::string& password,
                        const std::string& aad, const unsigned char* secret, std::size_t n,
                        Record& out)
{
    Record r;
    r.cost = cost;
    if (!isPbkdf2(scheme)) {
        r.blockSize = scheme.blockSize;
        r.parallelism = scheme.parallelism;
    }
    r.salt.assign(kSaltLen, '\0');
    kSecureBytes derived;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&r.salt[0]), static_cast<int>(kSaltLen)) != 1
        || !derive(scheme, r, password, derived))
        return false;
    if (scheme.verifier)
        r.verifier.assign(reinterpret_cast<const char*>(derived.data()), kVerifierLen);
    r.box = kGcmBox::seal(boxKey(derived), aad, secret, n);
    if (r.box.empty())
        return false;
    out = std::move(r);
    return true;
}

bool kPasswordBox::open(const Scheme& scheme, const std::string& password, const std::string& aad,
                        const Record& record, kSecureBytes& secret)
{
    secret.wipe();
    const std::size_t verifierLen = scheme.verifier ? kVerifierLen : 0;
    kSecureBytes derived;
    if (record.verifier.size() != verifierLen || record.box.size() < kGcmBox::kOverhead
        || !derive(scheme, record, password, derived))
        return false;
    if (verifierLen && CRYPTO_memcmp(derived.data(), record.verifier.data(), verifierLen) != 0)
        return false;
    return kGcmBox::open(boxKey(derived), aad, record.box, secret);
}
