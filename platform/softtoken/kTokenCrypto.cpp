// The software token's use of the crypto toolkit.
#include "kTokenCrypto.h"

#include <cstdio>

#include <openssl/rand.h>

// Each side is 128·r·p shifted by a cost, that is 128·r·p·2^cost; at r = 8, p = 1 it is 2^20 at
// cost 10 and 2^26 at cost 16, and both ends must fall within the record's accepted range.
static_assert(kTokenRecord::kMinScryptWork <= 128ull * kTokenCrypto::kScryptBlockSize * kTokenCrypto::kScryptParallelism
                      << kTokenCrypto::kMinPinCost
                  && 128ull * kTokenCrypto::kScryptBlockSize * kTokenCrypto::kScryptParallelism << kTokenCrypto::kMaxPinCost
                      <= kTokenRecord::kMaxScryptWork,
              "every cost the setting takes makes a record the token reads");

// Positional fields: scrypt, the record's N and work bounds, and this class's r and p.
const kPasswordBox::Scheme kTokenCrypto::kPinScheme = {
    kPasswordBox::Kdf::Scrypt, false, kTokenRecord::kMinScryptN, kTokenRecord::kMaxScryptN,
    kScryptBlockSize,          kScryptParallelism, kTokenRecord::kMinScryptWork, kTokenRecord::kMaxScryptWork};
const kPasswordBox::Scheme kTokenCrypto::kOldPinScheme = {kPasswordBox::Kdf::Pbkdf2HmacSha256, false,
                                                          kTokenRecord::kMinIterations,
                                                          kTokenRecord::kMaxIterations};

namespace {

// Any kind other than scrypt is read as PBKDF2.
const kPasswordBox::Scheme& schemeOf(const kTokenPin& entry)
{
    return entry.kdf == kTokenPin::Kdf::Scrypt ? kTokenCrypto::kPinScheme : kTokenCrypto::kOldPinScheme;
}

} // namespace

bool kTokenCrypto::parametersAccepted(const kTokenPin& entry)
{
    return kPasswordBox::parametersAccepted(schemeOf(entry), entry.cost, entry.blockSize, entry.parallelism);
}

// n == 0 succeeds without calling RAND_bytes.
bool kTokenCrypto::random(unsigned char* out, std::size_t n)
{
    return n == 0 || RAND_bytes(out, static_cast<int>(n)) == 1;
}

std::string kTokenCrypto::randomId()
{
    unsigned char r[8];
    if (!random(r, sizeof r))
        return std::string();
    // Each snprintf writes two digits and a NUL; the last NUL lands at hex[16], hence 17 bytes,
    // and the result leaves it out.
    char hex[17];
    for (std::size_t i = 0; i < sizeof r; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", r[i]);
    return std::string(hex, 16);
}

bool kTokenCrypto::wrapDataKey(const std::string& pin, const std::string& aad, std::uint32_t cost,
                               const kSecureBytes& dataKey, kTokenPin& entry)
{
    kPasswordBox::Record record;
    // N is 1u << cost, e.g. 32768 at the default cost 15; a cost outside 10 to 16 fails before any
    // work, leaving entry unchanged.
    if (cost < kMinPinCost || cost > kMaxPinCost
        || !kPasswordBox::seal(kPinScheme, 1u << cost, pin, aad, dataKey.data(), dataKey.size(), record))
        return false;
    entry.kdf = kTokenPin::Kdf::Scrypt;
    entry.cost = record.cost;
    entry.blockSize = record.blockSize;
    entry.parallelism = record.parallelism;
    entry.salt = std::move(record.salt);
    entry.wrappedKey = std::move(record.box);
    return true;
}

bool kTokenCrypto::unwrapDataKey(const std::string& pin, const std::string& aad, const kTokenPin& entry,
                                 kSecureBytes& out)
{
    kPasswordBox::Record record;
    record.cost = entry.cost;
    record.blockSize = entry.blockSize;
    record.parallelism = entry.parallelism;
    record.salt = entry.salt;
    record.box = entry.wrappedKey;
    // A box that opens but holds a key of other than kKeyLen bytes is refused like a wrong PIN.
    if (kPasswordBox::open(schemeOf(entry), pin, aad, record, out) && out.size() == kKeyLen)
        return true;
    out.wipe();
    return false;
}

// Room for the input plus one block, then cut to what the cipher wrote; out is wiped first so
// every false leaves it empty.
bool kTokenCrypto::blockDecrypt(kSymCipher::Block alg, const unsigned char* key, const unsigned char* iv, bool padding,
                                const unsigned char* in, std::size_t n, kSecureBytes& out)
{
    out.wipe();
    if (n > (1u << 30))
        return false;
    kSymCipher cipher;
    kSecureBytes plain(n + kSymCipher::kBlockLen);
    std::size_t written = 0;
    if (!cipher.decryptBlocks(alg, key, iv, padding, in, n, plain.data(), &written))
        return false;
    plain.truncate(written);
    out = std::move(plain);
    return true;
}
