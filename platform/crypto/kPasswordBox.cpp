// A secret kept under a password, on OpenSSL 3.
#include "kPasswordBox.h"

#include <climits>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "kGcmBox.h"

namespace {

const unsigned char* u8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::size_t derivedLen(const kPasswordBox::Scheme& scheme)
{
    return (scheme.verifier ? kPasswordBox::kVerifierLen : 0) + kPasswordBox::kKeyLen;
}

bool costInRange(const kPasswordBox::Scheme& scheme, std::uint32_t cost)
{
    return cost >= scheme.minCost && cost <= scheme.maxCost && cost <= INT_MAX;
}

// Verifier (when kept) || key into out.
bool derive(const kPasswordBox::Scheme& scheme, std::uint32_t cost, const std::string& password,
            const std::string& salt, kSecureBytes& out)
{
    const EVP_MD* md = scheme.kdf == kPasswordBox::Kdf::Pbkdf2HmacSha512 ? EVP_sha512() : EVP_sha256();
    kSecureBytes derived(derivedLen(scheme));
    if (!costInRange(scheme, cost) || salt.size() != kPasswordBox::kSaltLen || password.size() > INT_MAX
        || PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), u8(salt),
                             static_cast<int>(salt.size()), static_cast<int>(cost), md,
                             static_cast<int>(derived.size()), derived.data())
            != 1)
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

bool kPasswordBox::seal(const Scheme& scheme, std::uint32_t cost, const std::string& password,
                        const std::string& aad, const unsigned char* secret, std::size_t n,
                        Record& out)
{
    Record r;
    r.cost = cost;
    r.salt.assign(kSaltLen, '\0');
    kSecureBytes derived;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&r.salt[0]), static_cast<int>(kSaltLen)) != 1
        || !derive(scheme, cost, password, r.salt, derived))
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
        || !derive(scheme, record.cost, password, record.salt, derived))
        return false;
    if (verifierLen && CRYPTO_memcmp(derived.data(), record.verifier.data(), verifierLen) != 0)
        return false;
    return kGcmBox::open(boxKey(derived), aad, record.box, secret);
}
