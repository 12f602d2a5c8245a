// The records of a software token folder: their fields, limits and binary form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Every record file is "KST", a kind letter, the format version (1; 2 for the PINs), then the
// body. Body fields
// in a fixed order: u32 big-endian integers, byte strings as a u32 length and the bytes, lists
// as a u32 count and the items. Nothing may follow the body. Names are 1 to their limit bytes
// without NUL; ids are exactly 16 lowercase hex digits, so a path built from an id can never
// leave its folder. Names and ids are unique within their record.
//
// Folder of a token (the serial number names it):
//   device            kind 'D': serial, instance id, label, applications (name, id) in creation order
//   lock              empty; held with flock() while a record is read, changed and written
//   a-<app id>/index  kind 'I': create-file rights, files (name, id, size, read and write
//                     rights) in creation order, containers (name, id) in creation order
//   a-<app id>/pins   kind 'P': administrator PIN, then user PIN. Version 2 (written now):
//                     each PIN is retries, remaining, KDF kind, cost, r, p, salt, wrapped
//                     key. Version 1 (written before scrypt, still read): retries, remaining,
//                     PBKDF2 iterations, salt, wrapped key.
//   a-<app id>/c-<id> kind 'C': one container
//   a-<app id>/f-<id> the bytes of one file, exactly as many as its index entry says

struct kTokenNamedId
{
    std::string name;
    std::string id;
};

struct kTokenDevice
{
    std::string serial;
    // Random id of this making of the token: a folder removed and made again under the same
    // serial is another key, and handles on the first one stay unplugged.
    std::string instance;
    std::string label;
    std::vector<kTokenNamedId> apps;
};

struct kTokenFile
{
    std::string name;
    std::string id;
    std::uint32_t size = 0;
    std::uint32_t readRights = 0;
    std::uint32_t writeRights = 0;
};

struct kTokenIndex
{
    std::uint32_t createFileRights = 0;
    std::vector<kTokenFile> files;
    std::vector<kTokenNamedId> containers;
};

// One PIN: the retry counter and the application's data key wrapped under a key derived from
// the PIN over the salt (kTokenCrypto); the PIN itself is stored nowhere.
struct kTokenPin
{
    // The record's values of the kinds; a PIN set or changed now is Scrypt.
    enum class Kdf : std::uint32_t { Pbkdf2HmacSha256 = 1, Scrypt = 2 };
    std::uint32_t maxRetries = 0;
    std::uint32_t remaining = 0;
    Kdf kdf = Kdf::Scrypt;
    std::uint32_t cost = 0;        // PBKDF2: iterations; scrypt: N
    std::uint32_t blockSize = 0;   // scrypt: r; PBKDF2: 0
    std::uint32_t parallelism = 0; // scrypt: p; PBKDF2: 0
    std::string salt;
    std::string wrappedKey;
};

struct kTokenPins
{
    kTokenPin admin;
    kTokenPin user;
};

// Public key as DER SubjectPublicKeyInfo; private key as OpenSSL's DER private key form (SEC1
// for SM2, PKCS#1 for RSA) sealed under the data key. Both empty while the pair is absent.
struct kTokenKeyPair
{
    std::string publicKey;
    std::string sealedPrivateKey;
};

struct kTokenContainer
{
    std::uint32_t type = 0; // CONTAINER_EMPTY, CONTAINER_RSA or CONTAINER_ECC
    kTokenKeyPair sign;
    kTokenKeyPair enc;
    std::string signCert; // DER, empty when absent
    std::string encCert;
};

class kTokenRecord
{
public:
    kTokenRecord() = delete;

    static constexpr std::size_t kSerialMax = 31;
    static constexpr std::size_t kLabelMax = 31;
    static constexpr std::size_t kAppNameMax = 31;
    static constexpr std::size_t kFileNameMax = 31;
    static constexpr std::size_t kContainerNameMax = 63;
    static constexpr std::size_t kIdLen = 16;
    static constexpr std::size_t kMaxApps = 16;
    static constexpr std::size_t kMaxFiles = 256;
    static constexpr std::size_t kMaxContainers = 64;
    static constexpr std::uint32_t kMaxFileSize = 8u << 20;
    static constexpr std::uint32_t kMaxRetries = 100;
    // A hostile record must not make a PIN check run for minutes or take gigabytes, nor drop
    // to a cost that makes guessing cheap; the lowest is what test configurations set.
    static constexpr std::uint32_t kMinIterations = 1000;
    static constexpr std::uint32_t kMaxIterations = 2000000;
    // scrypt: N from 2^10 to 2^16, and 128 * N * r * p (the memory of a guess when p is 1)
    // from 1 MiB to 64 MiB.
    static constexpr std::uint32_t kMinScryptN = 1u << 10;
    static constexpr std::uint32_t kMaxScryptN = 1u << 16;
    static constexpr std::uint64_t kMinScryptWork = 1u << 20;
    static constexpr std::uint64_t kMaxScryptWork = 64u << 20;
    static constexpr std::size_t kSaltLen = 16;
    static constexpr std::size_t kWrappedKeyLen = 12 + 32 + 16;
    static constexpr std::size_t kMaxPublicKey = 2048;
    static constexpr std::size_t kMaxSealedKey = 8192;
    static constexpr std::size_t kMaxCert = 16384;
    // The largest record file: an index with every list full.
    static constexpr std::size_t kMaxRecordSize = 64 * 1024;

    // The bytes of a record; the encoder writes only what the decoder accepts, so a record
    // that breaks a limit is refused with an empty result.
    static std::string encode(const kTokenDevice& device);
    static std::string encode(const kTokenIndex& index);
    static std::string encode(const kTokenPins& pins);
    static std::string encode(const kTokenContainer& container);

    // False, with out in an unspecified state, when bytes are not exactly one well-formed
    // record of that kind within every limit.
    [[nodiscard]] static bool decode(const std::string& bytes, kTokenDevice& out);
    [[nodiscard]] static bool decode(const std::string& bytes, kTokenIndex& out);
    [[nodiscard]] static bool decode(const std::string& bytes, kTokenPins& out);
    [[nodiscard]] static bool decode(const std::string& bytes, kTokenContainer& out);

    // Name and id rules shared with the token's entry points.
    static bool validName(const std::string& name, std::size_t max);
    static bool validId(const std::string& id);
    static bool validSerial(const std::string& serial);
};
