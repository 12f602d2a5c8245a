// Symmetric protection of the token's secrets on OpenSSL: PIN-derived keys, sealed bytes, SM3 Z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kSecureBytes.h"
#include "skf.h"

class kTokenCrypto
{
public:
    kTokenCrypto() = delete;

    static constexpr std::size_t kKeyLen = 32;
    static constexpr std::size_t kIvLen = 12;
    static constexpr std::size_t kTagLen = 16;
    // PBKDF2 iterations when the setting SoftTokenKdfIterations is absent.
    static constexpr std::uint32_t kPinIterations = 100000;

    // n random bytes from OpenSSL's generator; false when it fails.
    [[nodiscard]] static bool random(unsigned char* out, std::size_t n);
    // 16 lowercase hex digits from 8 random bytes; empty on failure.
    static std::string randomId();

    // PBKDF2-HMAC-SHA256(pin, salt, iterations) into a 32-byte key; false on failure.
    [[nodiscard]] static bool deriveKey(const std::string& pin, const std::string& salt,
                                        std::uint32_t iterations, kSecureBytes& key);

    // AES-256-GCM under a 32-byte key: IV (12) || ciphertext || tag (16), aad bound to it.
    // Empty on failure.
    static std::string seal(const kSecureBytes& key, const std::string& aad,
                            const unsigned char* data, std::size_t n);
    // The plaintext of sealed; false (out empty) for a wrong key, other aad or altered bytes.
    [[nodiscard]] static bool open(const kSecureBytes& key, const std::string& aad,
                                   const std::string& sealed, kSecureBytes& out);

    // Block ciphers of session keys and imported key pairs: 16-byte keys; iv is read for CBC
    // only (16 bytes). With padding, PKCS#7 padding is checked and removed; without it the
    // input must be whole blocks. False for a bad length, a bad padding or a cipher failure.
    enum class Block { Sm4Ecb, Sm4Cbc, Aes128Ecb };
    [[nodiscard]] static bool blockDecrypt(Block alg, const unsigned char* key, const unsigned char* iv,
                                           bool padding, const unsigned char* in, std::size_t n,
                                           kSecureBytes& out);

    // Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) of GM/T 0003.2 for the public key
    // in the blob (256-bit, coordinates right-aligned behind zero bytes) and an ID of at most
    // 8191 bytes. False for a malformed blob or an ID that is too long.
    [[nodiscard]] static bool sm2Z(const ECCPUBLICKEYBLOB& key, const unsigned char* id,
                                   std::size_t idLen, unsigned char z[32]);
};
