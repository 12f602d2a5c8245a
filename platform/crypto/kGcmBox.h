// AES-256-GCM boxes: a secret sealed under a 32-byte key with additional data bound to it.
#pragma once

#include <cstddef>
#include <string>

#include "kSecureBytes.h"

// Layout: nonce (12, random) || ciphertext (as long as the plaintext) || tag (16). The
// additional data is not stored: the opener supplies the same bytes, so a box moved to another
// place (another PIN, container or account) does not open. No additional data and empty
// additional data are the same box (GCM hashes nothing for either).
class kGcmBox
{
public:
    kGcmBox() = delete;

    static constexpr std::size_t kKeyLen = 32;
    static constexpr std::size_t kNonceLen = 12;
    static constexpr std::size_t kTagLen = 16;
    static constexpr std::size_t kOverhead = kNonceLen + kTagLen;
    static constexpr std::size_t kMaxPlainLen = std::size_t(1) << 30;

    // The box of n bytes of data (at most kMaxPlainLen) under key (kKeyLen bytes); empty on
    // failure.
    static std::string seal(const kSecureBytes& key, const std::string& aad,
                            const unsigned char* data, std::size_t n);
    // The plaintext of box; false, with out empty, for a wrong key, other additional data,
    // altered or cut bytes.
    [[nodiscard]] static bool open(const kSecureBytes& key, const std::string& aad,
                                   const std::string& box, kSecureBytes& out);
};
