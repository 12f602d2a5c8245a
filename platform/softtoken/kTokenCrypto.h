// The software token's use of the crypto toolkit: random ids, PIN-wrapped data keys, the
// block ciphers of session keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kPasswordBox.h"
#include "kSecureBytes.h"
#include "kSymCipher.h"
#include "kTokenRecord.h"

class kTokenCrypto
{
public:
    kTokenCrypto() = delete;

    // An application's data key: the AES-256-GCM key of its sealed private keys (kGcmBox).
    static constexpr std::size_t kKeyLen = 32;
    // scrypt's N is 2^cost for a PIN set or changed; the cost when the setting SoftTokenKdfCost
    // is absent, and its range (kTokenRecord's N range at r = 8, p = 1).
    static constexpr std::uint32_t kPinCost = 15;
    static constexpr std::uint32_t kMinPinCost = 10;
    static constexpr std::uint32_t kMaxPinCost = 16;
    static constexpr std::uint32_t kScryptBlockSize = 8;
    static constexpr std::uint32_t kScryptParallelism = 1;
    // PBKDF2 iterations of PINs set before scrypt when the setting SoftTokenKdfIterations was
    // absent (reading a PIN never needs it: each record keeps its own count).
    static constexpr std::uint32_t kPinIterations = 100000;
    // How PINs wrap the data key (kPasswordBox): to a 32-byte key, no verifier (the box's tag
    // checks the PIN), the PIN's role as additional data, the parameters kTokenRecord accepts.
    // kPinScheme: scrypt (r = 8, p = 1 for new PINs), what every PIN set or changed now gets.
    // kOldPinScheme: PBKDF2-HMAC-SHA256, the PINs set before, read only.
    static const kPasswordBox::Scheme kPinScheme;
    static const kPasswordBox::Scheme kOldPinScheme;

    // True when the record may carry entry's KDF kind and parameters.
    [[nodiscard]] static bool parametersAccepted(const kTokenPin& entry);

    // n random bytes from OpenSSL's generator; false when it fails.
    [[nodiscard]] static bool random(unsigned char* out, std::size_t n);
    // 16 lowercase hex digits from 8 random bytes; empty on failure.
    static std::string randomId();

    // Fills entry's KDF fields, salt and wrapped key so that pin opens dataKey under scrypt
    // with N = 2^cost (kMinPinCost to kMaxPinCost); aad names the PIN's role. False (entry
    // unchanged) on failure.
    [[nodiscard]] static bool wrapDataKey(const std::string& pin, const std::string& aad, std::uint32_t cost,
                                          const kSecureBytes& dataKey, kTokenPin& entry);
    // The data key entry wraps, whichever kind wrapped it, when pin and aad are the ones it was
    // wrapped with; false (out empty) otherwise, and the same false for a wrong PIN, a damaged
    // entry or a key of the wrong size.
    [[nodiscard]] static bool unwrapDataKey(const std::string& pin, const std::string& aad,
                                            const kTokenPin& entry, kSecureBytes& out);

    // Block ciphers of session keys and imported key pairs: 16-byte keys; iv is read for CBC
    // only (16 bytes). With padding, PKCS#7 padding is checked and removed; without it the
    // input must be whole blocks. False for a bad length, a bad padding or a cipher failure.
    [[nodiscard]] static bool blockDecrypt(kSymCipher::Block alg, const unsigned char* key, const unsigned char* iv,
                                           bool padding, const unsigned char* in, std::size_t n,
                                           kSecureBytes& out);
};
