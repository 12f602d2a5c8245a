// SM2 keys, signatures over a digest or a message, and the signature's forms.
#pragma once

#include <cstddef>

#include "kOsslHandles.h"

// Byte layouts, all fixed:
// - point: X || Y, 32 bytes each, big-endian;
// - key block (132 bytes, the layout of SKF's ECCPUBLICKEYBLOB): a 32-bit bit length 256
//   (little- or big-endian), then X and Y each right-aligned in a 64-byte field behind zero
//   bytes;
// - raw signature: r || s, 32 bytes each, big-endian.
//
// The Z value and e = SM3(Z || M) are kSm2's (the GM primitives), the one computation of the
// project. Every signature the project makes or checks over a message goes through kSm2 or this
// class, SM2 over SM3(Z || M). OpenSSL computes Z itself only inside its X.509 code, where a
// certificate is checked under a distinguishing ID; the toolkit's tests show that both give the
// same value.
//
// Encryption is kSm2Cipher's; repeated checks against one key are kSm2Verifier's. Signatures and
// key generation run on the engine of kGmEngineChoice (ours, or OpenSSL's); a key kept open for
// many signatures is a kSm2PrivateKey. Functions that take an EVP_PKEY borrow it; those that
// return one hand it over.
class kSm2Crypto
{
public:
    kSm2Crypto() = delete;

    static constexpr std::size_t kCoordLen = 32;
    static constexpr std::size_t kPointLen = 64;
    static constexpr std::size_t kKeyBlockLen = 132;
    static constexpr std::size_t kEncodedPointLen = 65;
    static constexpr std::size_t kScalarLen = 32;
    static constexpr std::size_t kDigestLen = 32;
    static constexpr std::size_t kRawSignatureLen = 64;
    static constexpr std::size_t kMaxDerSignatureLen = 72;
    // ENTL is a 16-bit count of bits (GM/T 0003.2 5.5).
    static constexpr std::size_t kMaxUserIdLen = 8191;
    // GM/T 0009's default user ID: the ID of certificate signatures (GM/T 0015), and the ID a
    // signer uses when it is given none.
    static constexpr const char* kDefaultUserId = "1234567812345678";
    static constexpr std::size_t kDefaultUserIdLen = 16;

    // Writes X || Y (64 bytes) from a 132-byte block. False when the bit length is not 256
    // or a padding byte is not zero. The point itself is not checked here.
    [[nodiscard]] static bool pointFromBlock(const unsigned char* block, unsigned char* xy);
    // Writes X || Y from a recipient key given as 04 || X || Y (65 bytes), as the 132-byte
    // block, or as a DER SubjectPublicKeyInfo on the SM2 curve. False for anything else.
    [[nodiscard]] static bool pointFromRecipientKey(const unsigned char* key, std::size_t len,
                                                    unsigned char* xy);
    // Whether key is an SM2 key (OpenSSL's SM2 type, or an EC key on the SM2 curve).
    static bool isSm2(EVP_PKEY* key);
    // X || Y of an SM2 key; false for any other key.
    [[nodiscard]] static bool pointOf(EVP_PKEY* key, unsigned char* xy);
    // The 32-byte private scalar of an SM2 key pair; false for a public key or another type.
    // The caller wipes d.
    [[nodiscard]] static bool privateScalar(EVP_PKEY* key, unsigned char* d);

    // SM2 public key for X || Y; null when the point is not on the curve.
    static kOssl<EVP_PKEY> publicKey(const unsigned char* xy);
    // SM2 key pair from the private scalar d (32 bytes) and its point; null when the point is
    // not d·G, so that the pair never signs for a key it does not own, or when d is outside
    // 1..n-2 (1 + d must be invertible to sign).
    static kOssl<EVP_PKEY> keyPair(const unsigned char* d, const unsigned char* xy);
    // A fresh SM2 key pair; null on failure.
    static kOssl<EVP_PKEY> generate();

    // r || s (64 bytes) of an SM2 signature of the 32-byte digest e with key, which must be an
    // SM2 key pair (an EC key on the curve would sign ECDSA, so it is refused).
    [[nodiscard]] static bool signDigest(EVP_PKEY* key, const unsigned char* e, unsigned char* rs);
    // r || s of an SM2 signature over message, Z from key's own point and id (at most
    // kMaxUserIdLen bytes; may be null when idLen is 0).
    [[nodiscard]] static bool signMessage(EVP_PKEY* key, const char* id, std::size_t idLen,
                                          const unsigned char* message, std::size_t n,
                                          unsigned char* rs);
    // 1 when r || s verifies for the 32-byte digest e under the point xy, 0 when it does not,
    // -1 when the point is refused (not on the curve) or the library fails.
    static int verifyDigest(const unsigned char* xy, const unsigned char* e, const unsigned char* rs);
    // The same for a signature over message under id.
    static int verifyMessage(const unsigned char* xy, const char* id, std::size_t idLen,
                             const unsigned char* message, std::size_t n, const unsigned char* rs);

    // Strict DER (SEQUENCE { INTEGER r, INTEGER s }) of r || s into out (room for
    // kMaxDerSignatureLen); returns the length.
    static std::size_t signatureToDer(const unsigned char* rs, unsigned char* out);
    // r || s from strict DER, as OpenSSL and signatureToDer write it; false for anything else,
    // trailing bytes included. Signatures from outside, which issuers encode loosely, are read by
    // the utility peer's lenient reader instead.
    [[nodiscard]] static bool signatureFromDer(const unsigned char* der, std::size_t len,
                                               unsigned char* rs);
};
