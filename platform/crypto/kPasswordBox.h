// A secret kept under a password: a slow key derivation over the password and a salt, and the
// secret in a kGcmBox under the derived key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kSecureBytes.h"

// What a record holds: the kind's parameters, the salt, an optional verifier and the box. Where
// and how these are stored is the owner's format (the software token's PIN record, the seal
// server's account row); this class only reads and writes the fields, and every record written
// before it existed reads the same, because each PBKDF2 kind below is exactly the scheme of its
// old owner.
//
// Derivation, for every kind: KDF(password, salt, parameters) gives 32 bytes of verifier (only
// when the scheme keeps one) followed by the 32-byte AES-256-GCM key of the box. The box's tag
// checks the password in any case; a verifier lets the owner check it without opening the box,
// and is compared in constant time.
// - Kdf::Pbkdf2HmacSha256: PBKDF2 (RFC 8018 5.2) with HMAC-SHA256, cost = iterations. The
//   software token's PINs set before scrypt: no verifier, the PIN's role as additional data.
// - Kdf::Pbkdf2HmacSha512: PBKDF2 with HMAC-SHA512, cost = iterations. The seal server's
//   accounts: a verifier, no additional data.
// - Kdf::Scrypt: scrypt (RFC 7914) with cost = N (a power of two), and the record's own r
//   (blockSize) and p (parallelism). One guess needs 128 * N * r bytes of memory and time in
//   proportion to N * r * p, so guessing in parallel on cheap hardware costs memory, where PBKDF2
//   costs nothing but cores. The PBKDF2 kinds keep r and p at 0.
// An owner whose format has no kind field gains one when it first stores a second kind.
class kPasswordBox
{
public:
    kPasswordBox() = delete;

    enum class Kdf { Pbkdf2HmacSha256, Pbkdf2HmacSha512, Scrypt };

    struct Scheme
    {
        Kdf kdf = Kdf::Pbkdf2HmacSha256;
        bool verifier = false;
        // The costs a record may carry. Outside them a record is damaged, not slow or weak: a
        // hostile record must not make a check run for minutes, nor drop to a cost that makes
        // guessing cheap.
        std::uint32_t minCost = 1000;
        std::uint32_t maxCost = 1000;
        // Scrypt only: r and p of new records, and the range of 128 * N * r * p (the bytes one
        // derivation works through; its memory when p is 1) a record may ask for, which bounds
        // both the memory and the time of a check whatever r and p a record carries.
        std::uint32_t blockSize = 0;
        std::uint32_t parallelism = 0;
        std::uint64_t minWork = 0;
        std::uint64_t maxWork = 0;
    };

    static constexpr std::size_t kSaltLen = 16;
    static constexpr std::size_t kVerifierLen = 32;
    static constexpr std::size_t kKeyLen = 32;

    struct Record
    {
        std::uint32_t cost = 0;
        std::uint32_t blockSize = 0;   // scrypt's r; 0 for PBKDF2
        std::uint32_t parallelism = 0; // scrypt's p; 0 for PBKDF2
        std::string salt;     // kSaltLen bytes
        std::string verifier; // kVerifierLen bytes when the scheme keeps one, empty otherwise
        std::string box;      // kGcmBox layout
    };

    // True when a record of the scheme's kind may carry these parameters: cost within the
    // scheme's range and, for scrypt, N a power of two, r and p at least 1 and 128 * N * r * p
    // within the scheme's work range; for PBKDF2, r and p both 0.
    [[nodiscard]] static bool parametersAccepted(const Scheme& scheme, std::uint32_t cost, std::uint32_t blockSize,
                                                 std::uint32_t parallelism);

    // A new record (fresh random salt and nonce) of n bytes of secret under password, with the
    // scheme's r and p for scrypt; aad is bound to the box and must be given again to open it.
    // False when the parameters are not accepted or the library fails (out of memory, for
    // scrypt); out is then unchanged.
    [[nodiscard]] static bool seal(const Scheme& scheme, std::uint32_t cost,
                                   const std::string& password, const std::string& aad,
                                   const unsigned char* secret, std::size_t n, Record& out);
    // The secret when password and aad are the record's; false, with secret empty, for a wrong
    // password, other additional data, or a record whose parameters, salt, verifier or box is
    // damaged. The answer does not tell these apart.
    [[nodiscard]] static bool open(const Scheme& scheme, const std::string& password,
                                   const std::string& aad, const Record& record,
                                   kSecureBytes& secret);
};
