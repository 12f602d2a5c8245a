// SM2 building blocks on OpenSSL 3: key forms, the Z value, signature forms, key encryption.
#pragma once

#include <cstddef>

#include "kOsslHandles.h"

// Byte layouts, all fixed:
// - point: X || Y, 32 bytes each, big-endian;
// - key block (132 bytes): 32-bit bit length 256 (little- or big-endian), then X and Y each
//   right-aligned in a 64-byte field behind zero bytes;
// - raw signature: r || s, 32 bytes each, big-endian;
// - wrapped key: 04 || X || Y (C1) || C3 (32) || C2, C2 as long as the plaintext.
class kSm2Crypto
{
public:
    kSm2Crypto() = delete;

    static constexpr std::size_t kCoordLen = 32;
    static constexpr std::size_t kPointLen = 64;
    static constexpr std::size_t kKeyBlockLen = 132;
    static constexpr std::size_t kEncodedPointLen = 65;
    static constexpr std::size_t kDigestLen = 32;
    static constexpr std::size_t kRawSignatureLen = 64;
    static constexpr std::size_t kMaxDerSignatureLen = 72;
    // ENTL is a 16-bit count of bits (GM/T 0003.2 5.5).
    static constexpr std::size_t kMaxUserIdLen = 8191;
    static constexpr std::size_t kContentKeyLen = 16;
    static constexpr std::size_t kWrappedKeyLen = 1 + kPointLen + kDigestLen + kContentKeyLen;

    // Writes X || Y (64 bytes) from a 132-byte block. False when the bit length is not 256
    // or a padding byte is not zero. The point itself is not checked here.
    [[nodiscard]] static bool pointFromBlock(const unsigned char* block, unsigned char* xy);
    // Writes X || Y from a recipient key given as 04 || X || Y (65 bytes), as the 132-byte
    // block, or as a DER SubjectPublicKeyInfo on the SM2 curve. False for anything else.
    [[nodiscard]] static bool pointFromRecipientKey(const unsigned char* key, std::size_t len,
                                                    unsigned char* xy);
    // SM2 public key for X || Y; null when the point is not on the curve.
    static kOssl<EVP_PKEY> publicKey(const unsigned char* xy);

    // Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) (GM/T 0003.2 5.5) into z (32
    // bytes), using ctx and sm3 supplied by the caller so hot paths fetch nothing.
    [[nodiscard]] static bool zValue(EVP_MD_CTX* ctx, const EVP_MD* sm3, const unsigned char* xy,
                                     const char* id, std::size_t idLen, unsigned char* z);

    // Reads SEQUENCE { INTEGER r, INTEGER s } into r || s. Lenient where issuers are sloppy:
    // INTEGERs without the 00 pad (negative in strict DER) count as unsigned magnitudes,
    // and extra leading zero octets or non-minimal lengths are accepted. Every length is
    // checked; a magnitude above 32 bytes, an empty INTEGER or trailing bytes fail.
    [[nodiscard]] static bool readSignature(const unsigned char* der, std::size_t len,
                                            unsigned char* rs);
    // Strict DER of r || s into out (room for kMaxDerSignatureLen); returns the length.
    static std::size_t signatureToDer(const unsigned char* rs, unsigned char* out);

    // SM2-encrypts a 16-byte content key to key (C1C3C2 with SM3) into out
    // (kWrappedKeyLen bytes, raw layout above).
    [[nodiscard]] static bool encryptKey(EVP_PKEY* key, const unsigned char* contentKey,
                                         unsigned char* out);
    // Turns SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 } into the raw
    // layout; C2 must be plainLen bytes. out holds 1 + 64 + 32 + plainLen bytes.
    [[nodiscard]] static bool cipherFromDer(const unsigned char* der, std::size_t len,
                                            std::size_t plainLen, unsigned char* out);
};
