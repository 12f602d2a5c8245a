// The crypto and Base64 peer on OpenSSL 3, found by the Host as "IUtilityPlugin".
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "IUtilityPlugin.h"

class kSettings;

// Key and data forms beyond the interface's comments:
// - SM2 key block: 132 bytes, bit length 256 as a 32-bit word in either byte order, then
//   X and Y right-aligned in 64-byte fields behind zero bytes (non-zero padding fails).
// - sm3_with_sm2: user ID of 0 to 8191 bytes (ENTL is 16 bits).
// - sm2Verify: DER signature read leniently (see kSm2SignatureReader); 0 valid,
//   1 does not verify, -1 refused input (arguments, key block, signature encoding, key
//   not on the curve).
// - sm2EncryptKey: recipient as 04 || X || Y (65 bytes), the 132-byte block, or a DER
//   SubjectPublicKeyInfo on the SM2 curve; result 04 || X || Y || C3 || C2, 113 bytes.
// - rsaEncryptKey: recipient as DER RSAPublicKey or SubjectPublicKeyInfo; *outLen in:
//   capacity (any size from the modulus length up), out: bytes written; returns that count.
// - sm4EncryptContent / aesEncryptContent: SM4-ECB / AES-128-ECB, PKCS#7 padding; needs
//   (inLen / 16 + 1) * 16 bytes of capacity, otherwise refused with nothing written.
// - symEncrypt: 01 || IV (16) || SM4-CTR ciphertext || HMAC-SM3 tag (32), len + 49 bytes
//   (layout in kSymCipher.h); symDecrypt checks the tag before decrypting anything.
// - bmpToBytes / bmpToString (identical): text points at 2 * count bytes of UTF-16BE as
//   found in a DER BMPString, read byte-pair-wise high byte first (any alignment); output
//   UTF-8, whole characters only, no NUL appended; returns bytes written.
// - base64Encode / base64Decode: strict RFC 4648 alphabet with padding, no line breaks;
//   an empty text does not decode.
// Every failure leaves *outLen (when given) at 0. Pointers returned stay owned here until
// releaseBuffers(), which wipes and frees them. One caller at a time: no locks.
class kUtilityPlugin : public IUtilityPlugin
{
    Q_OBJECT
public:
    struct Options
    {
        // CryptoEngine: what runs SM2 and SM4 in this library (kGmEngineChoice::fromSetting).
        std::string cryptoEngine;
    };
    // Options from the settings.
    static Options optionsFrom(const kSettings& settings);
    // optionsFrom() on the configuration file: what the loadable peer is created with.
    static Options configuredOptions();

    // Leaves the engine choice as it is (a test or program that links the peer makes it).
    explicit kUtilityPlugin(QObject* parent = nullptr);
    // Applies the options first: the engine choice of this library.
    explicit kUtilityPlugin(const Options& options, QObject* parent = nullptr);
    ~kUtilityPlugin() override;

    // IPlugin: constant texts owned by the class.
    char* GetName() override;
    char* GetDesc() override;
    char* GetVersion() override;
    int Type() override;
    int Release() override;
    // Same as releaseBuffers(); returns 0.
    int RecycleMemory() override;
    int GetCapability() override;

    void releaseBuffers() override;
    int sm3_with_sm2(const unsigned char* data, int dataLen, const unsigned char* pubKeyBlock,
                     int pubKeyBlockLen, const char* userId, int userIdLen,
                     unsigned char* digest) override;
    int sm2Verify(const unsigned char* pubKeyBlock, int pubKeyBlockLen,
                  const unsigned char* digest, int digestLen, const unsigned char* signature,
                  int signatureLen) override;
    unsigned char* sm2SignatureToDer(const unsigned char* rs, int rsLen, int* derLen) override;
    int rsaVerify(const unsigned char* cert, int certLen, const unsigned char* data, int dataLen,
                  const unsigned char* signature, int signatureLen) override;
    int bmpToBytes(const unsigned short* text, int count, char* out, int capacity) override;
    int bmpToString(const unsigned short* text, int count, char* out, int capacity) override;
    char* base64Encode(const unsigned char* data, int len) override;
    unsigned char* base64Decode(const char* text, int len, int* outLen) override;
    unsigned char* symEncrypt(const unsigned char* key, int keyLen, const unsigned char* data,
                              int len, int* outLen) override;
    unsigned char* symDecrypt(const unsigned char* key, int keyLen, const unsigned char* data,
                              int len, int* outLen) override;
    unsigned char* generateContentKey() override;
    unsigned char* sm2EncryptKey(const unsigned char* key, int keyLen,
                                 const unsigned char* pubKey, int pubKeyLen) override;
    int sm4EncryptContent(const unsigned char* key, int keyLen, const unsigned char* in,
                          int inLen, unsigned char* out, int* outLen) override;
    int aesEncryptContent(const unsigned char* key, int keyLen, const unsigned char* in,
                          int inLen, unsigned char* out, int* outLen) override;
    int rsaEncryptKey(const unsigned char* pubKey, int pubKeyLen, const unsigned char* key,
                      int keyLen, unsigned char* out, int* outLen) override;

    // Result buffers handed out since the last releaseBuffers().
    std::size_t heldBuffers() const;

private:
    struct Private;
    int encryptContent(bool sm4, const unsigned char* key, int keyLen, const unsigned char* in,
                       int inLen, unsigned char* out, int* outLen);

    std::unique_ptr<Private> d;
};
