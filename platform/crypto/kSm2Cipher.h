// SM2 public-key encryption (GM/T 0003.4) in the raw C1 || C3 || C2 layout.
#pragma once

#include <cstddef>
#include <string>

#include "kOsslHandles.h"
#include "kSecureBytes.h"
#include "kSm2Encryption.h"

// Raw layout: C1 = 04 || X || Y (65 bytes), C3 = SM3 hash (32 bytes), C2 as long as the
// plaintext; SM3 is the scheme's hash throughout. OpenSSL speaks the DER of GM/T 0009
// (SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 }); the conversions
// between the two are here too. Keys are borrowed. Encryption and decryption run on the engine of
// kGmEngineChoice: ours (kSm2Encryption, whose layout is the raw one) or OpenSSL's.
class kSm2Cipher
{
public:
    kSm2Cipher() = delete;

    // One raw layout for both engines: ours writes and reads it as it is.
    static constexpr std::size_t kC1Len = kSm2Encryption::kC1Len;
    static constexpr std::size_t kC3Len = kSm2Encryption::kC3Len;
    static constexpr std::size_t kOverhead = kSm2Encryption::kOverhead;
    // Plaintexts the toolkit encrypts or decrypts: session and content keys, wrapped secrets.
    static constexpr std::size_t kMaxPlainLen = 1024;

    // Encrypts n (1 to kMaxPlainLen) bytes to the SM2 key recipient (public or pair) into out,
    // which holds n + kOverhead bytes. False on failure.
    [[nodiscard]] static bool encrypt(EVP_PKEY* recipient, const unsigned char* plain,
                                      std::size_t n, unsigned char* out);
    // The plaintext of a raw ciphertext of n bytes (more than kOverhead, at most kOverhead +
    // kMaxPlainLen) with the SM2 key pair key; false, with plain empty, when it does not
    // decrypt (wrong key, altered bytes, C1 not on the curve).
    [[nodiscard]] static bool decrypt(EVP_PKEY* key, const unsigned char* raw, std::size_t n,
                                      kSecureBytes& plain);

    // The raw layout (out: plainLen + kOverhead bytes) of DER whose C2 is exactly plainLen bytes,
    // C3 32 bytes, x and y non-negative and at most 32 bytes, nothing after the SEQUENCE.
    [[nodiscard]] static bool rawFromDer(const unsigned char* der, std::size_t len,
                                         std::size_t plainLen, unsigned char* out);
    // The DER of a raw ciphertext of n (more than kOverhead) bytes; empty on failure.
    static std::string derFromRaw(const unsigned char* raw, std::size_t n);
};
