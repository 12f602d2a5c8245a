// Symmetric ciphers: block modes (envelope content, session keys, wrapped key pairs) and sealed
// transport messages (SM4-CTR + HMAC-SM3, encrypt-then-MAC).
#pragma once

#include <cstddef>

#include "kOsslHandles.h"
#include "kSm4.h"

// Block modes: SM4-ECB, SM4-CBC and AES-128-ECB under 16-byte keys, with PKCS#7 padding or on
// whole blocks only. Envelope content is SM4-ECB or AES-128-ECB with padding.
//
// Sealed message layout (all under one 16-byte key K):
//   version 01 || IV (16) || SM4-CTR ciphertext (as long as the plaintext) || tag (32)
//   encKey (16) || macKey (32) = HKDF-SM3(K, salt empty, info "kUtility sealed v1")
//   tag = HMAC-SM3(macKey, version || IV || ciphertext)
// The tag is checked in constant time before a byte is decrypted.
//
// SM4 runs on the GM primitives (kSm4) with the engine kGmEngineChoice names at each call; AES,
// HKDF and HMAC on OpenSSL 3. Padding is checked here for both ciphers. Fetched algorithms are
// kept for the object's life; not thread-safe (one object per thread).
class kSymCipher
{
public:
    static constexpr std::size_t kKeyLen = 16;
    static constexpr std::size_t kBlockLen = 16;
    static constexpr std::size_t kIvLen = 16;
    static constexpr std::size_t kTagLen = 32;
    static constexpr unsigned char kVersion = 0x01;
    static constexpr std::size_t kSealOverhead = 1 + kIvLen + kTagLen;

    kSymCipher();
    kSymCipher(const kSymCipher&) = delete;
    kSymCipher& operator=(const kSymCipher&) = delete;

    // False when OpenSSL lacks one of the algorithms; every operation then fails.
    bool ready() const;

    enum class Block { Sm4Ecb, Sm4Cbc, Aes128Ecb };
    // PKCS#7 padding always adds 1 to 16 bytes.
    static std::size_t paddedLength(std::size_t n) { return (n / kBlockLen + 1) * kBlockLen; }
    // Encrypts n bytes of in under key (16 bytes) into out, which holds paddedLength(n) bytes
    // with padding and n without (the caller checks); iv (16 bytes) is read for CBC only.
    // Without padding n must be whole blocks. Writes the length to *written.
    [[nodiscard]] bool encryptBlocks(Block alg, const unsigned char* key, const unsigned char* iv,
                                     bool padding, const unsigned char* in, std::size_t n,
                                     unsigned char* out, std::size_t* written);
    // Decrypts n bytes (whole blocks; at least one with padding) into out, which holds
    // n bytes; with padding the PKCS#7 padding is checked and removed. False for a bad length,
    // a bad padding or a cipher failure; out then holds nothing of worth and the caller wipes it.
    [[nodiscard]] bool decryptBlocks(Block alg, const unsigned char* key, const unsigned char* iv,
                                     bool padding, const unsigned char* in, std::size_t n,
                                     unsigned char* out, std::size_t* written);

    // out holds n + kSealOverhead bytes.
    [[nodiscard]] bool seal(const unsigned char* key, const unsigned char* in, std::size_t n,
                            unsigned char* out);
    // n >= kSealOverhead; out holds n - kSealOverhead bytes. False, with nothing written,
    // on a wrong version, a wrong key or altered bytes.
    [[nodiscard]] bool open(const unsigned char* key, const unsigned char* in, std::size_t n,
                            unsigned char* out);

private:
    bool deriveKeys(const unsigned char* key, unsigned char* encKey, unsigned char* macKey);
    bool mac(const unsigned char* macKey, const unsigned char* in, std::size_t n,
             unsigned char* tag);
    bool blocks(bool encrypt, Block alg, const unsigned char* key, const unsigned char* iv,
                bool padding, const unsigned char* in, std::size_t n, unsigned char* out,
                std::size_t* written);
    // Whole blocks of in into out, in == out allowed; iv (CBC only) carries over.
    bool wholeBlocks(bool encrypt, Block alg, kSm4::Block& iv, const unsigned char* in,
                     std::size_t n, unsigned char* out);
    bool ctr(const unsigned char* encKey, const unsigned char* iv, const unsigned char* in,
             std::size_t n, unsigned char* out);

    kSm4 m_sm4;
    kOssl<EVP_CIPHER> m_aesEcb;
    kOssl<EVP_MAC> m_hmac;
    kOssl<EVP_KDF> m_hkdf;
    kOssl<EVP_CIPHER_CTX> m_cipherCtx;
};
