// The software token's use of the crypto toolkit: random ids, PIN-wrapped data keys, the
// block ciphers of session keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kPasswordBox.h"
#include "kSecureBytes.h"
#include "kSymCipher.h"

struct kTokenPin;

class kTokenCrypto
{
public:
    kTokenCrypto() = delete;

    // An application's data key: the AES-256-GCM key of its sealed private keys (kGcmBox).
    static constexpr std::size_t kKeyLen = 32;
    // PBKDF2 iterations when the setting SoftTokenKdfIterations is absent.
    static constexpr std::uint32_t kPinIterations = 100000;
    // How PINs wrap the data key (kPasswordBox): PBKDF2-HMAC-SHA256 to a 32-byte key, no
    // verifier (the box's tag checks the PIN), the PIN's role as additional data, iterations in
    // the range kTokenRecord accepts.
    static const kPasswordBox::Scheme kPinScheme;

    // n random bytes from OpenSSL's generator; false when it fails.
    [[nodiscard]] static bool random(unsigned char* out, std::size_t n);
    // 16 lowercase hex digits from 8 random bytes; empty on failure.
    static std::string randomId();

    // Fills entry's iterations, salt and wrapped key so that pin opens dataKey; aad names the
    // PIN's role. False (entry unchanged) on failure.
    [[nodiscard]] static bool wrapDataKey(const std::string& pin, const std::string& aad,
                                          std::uint32_t iterations, const kSecureBytes& dataKey,
                                          kTokenPin& entry);
    // The data key entry wraps, when pin and aad are the ones it was wrapped with; false (out
    // empty) otherwise.
    [[nodiscard]] static bool unwrapDataKey(const std::string& pin, const std::string& aad,
                                            const kTokenPin& entry, kSecureBytes& out);

    // Block ciphers of session keys and imported key pairs: 16-byte keys; iv is read for CBC
    // only (16 bytes). With padding, PKCS#7 padding is checked and removed; without it the
    // input must be whole blocks. False for a bad length, a bad padding or a cipher failure.
    [[nodiscard]] static bool blockDecrypt(kSymCipher::Block alg, const unsigned char* key, const unsigned char* iv,
                                           bool padding, const unsigned char* in, std::size_t n,
                                           kSecureBytes& out);
};
