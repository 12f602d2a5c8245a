// A secret kept under a password: a slow key derivation over the password and a salt, and the
// secret in a kGcmBox under the derived key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kSecureBytes.h"

// What a record holds: the cost, the salt, an optional verifier and the box. Where and how
// these are stored is the owner's format (the software token's PIN record, the seal server's
// account row); this class only reads and writes the fields, and every record written before
// it existed reads the same, because each kind below is exactly the scheme of its old owner.
//
// Derivation, for every kind: KDF(password, salt, cost) gives 32 bytes of verifier (only when
// the scheme keeps one) followed by the 32-byte AES-256-GCM key of the box. The box's tag checks
// the password in any case; a verifier lets the owner check it without opening the box, and is
// compared in constant time.
// - Kdf::Pbkdf2HmacSha256: PBKDF2 (RFC 8018 5.2) with HMAC-SHA256, cost = iterations. The
//   software token's PINs: no verifier, the PIN's role as additional data.
// - Kdf::Pbkdf2HmacSha512: PBKDF2 with HMAC-SHA512, cost = iterations. The seal server's
//   accounts: a verifier, no additional data.
// A memory-hard kind (scrypt) is a further Kdf value whose cost names its work factor; r and p
// are fixed by the kind, so a record keeps the same fields. An owner whose format has no kind
// field gains one when it first stores a second kind.
class kPasswordBox
{
public:
    kPasswordBox() = delete;

    enum class Kdf { Pbkdf2HmacSha256, Pbkdf2HmacSha512 };

    struct Scheme
    {
        Kdf kdf = Kdf::Pbkdf2HmacSha256;
        bool verifier = false;
        // The costs a record may carry. Outside them a record is damaged, not slow or weak: a
        // hostile record must not make a check run for minutes, nor drop to a cost that makes
        // guessing cheap.
        std::uint32_t minCost = 1000;
        std::uint32_t maxCost = 1000;
    };

    static constexpr std::size_t kSaltLen = 16;
    static constexpr std::size_t kVerifierLen = 32;
    static constexpr std::size_t kKeyLen = 32;

    struct Record
    {
        std::uint32_t cost = 0;
        std::string salt;     // kSaltLen bytes
        std::string verifier; // kVerifierLen bytes when the scheme keeps one, empty otherwise
        std::string box;      // kGcmBox layout
    };

    // A new record (fresh random salt and nonce) of n bytes of secret under password; aad is
    // bound to the box and must be given again to open it. False when cost is outside the
    // scheme's range or the library fails; out is then unchanged.
    [[nodiscard]] static bool seal(const Scheme& scheme, std::uint32_t cost,
                                   const std::string& password, const std::string& aad,
                                   const unsigned char* secret, std::size_t n, Record& out);
    // The secret when password and aad are the record's; false, with secret empty, for a wrong
    // password, other additional data, or a record whose cost, salt, verifier or box is damaged.
    [[nodiscard]] static bool open(const Scheme& scheme, const std::string& password,
                                   const std::string& aad, const Record& record,
                                   kSecureBytes& secret);
};
