// Crypto and Base64 peer plug-in, found by the name "IUtilityPlugin".
#pragma once

#include "IPlugin.h"

// Every returned pointer is owned by the peer and stays valid until releaseBuffers();
// callers copy what they keep, then call releaseBuffers(). Lengths are 32-bit.
class K_INTERFACES_EXPORT IUtilityPlugin : public IPlugin
{
public:
    using IPlugin::IPlugin;
    ~IUtilityPlugin() override;

    // Frees every buffer handed out so far.
    virtual void releaseBuffers() = 0;

    // SM3(Z || data), Z from userId and the 132-byte key block (GM/T 0003).
    // Writes 32 bytes to digest. Non-zero on success.
    virtual int sm3_with_sm2(const unsigned char* data, int dataLen,
                             const unsigned char* pubKeyBlock, int pubKeyBlockLen,
                             const char* userId, int userIdLen, unsigned char* digest) = 0;
    // Verifies a DER SM2 signature over a 32-byte digest (INTEGERs missing their 00 pad are
    // read as unsigned). 0 when valid.
    virtual int sm2Verify(const unsigned char* pubKeyBlock, int pubKeyBlockLen,
                          const unsigned char* digest, int digestLen,
                          const unsigned char* signature, int signatureLen) = 0;
    // Raw r||s (64 bytes) to a DER SEQUENCE of two INTEGERs; null on failure.
    virtual unsigned char* sm2SignatureToDer(const unsigned char* rs, int rsLen, int* derLen) = 0;
    // PKCS#1 v1.5 signature check against the certificate's key. Non-zero when valid.
    virtual int rsaVerify(const unsigned char* cert, int certLen, const unsigned char* data,
                          int dataLen, const unsigned char* signature, int signatureLen) = 0;

    // UTF-16 text (count 16-bit units) to UTF-8 in out (capacity bytes). Bytes written.
    // text points at the bytes of a DER BMPString: each unit high byte first, whatever the
    // host's byte order. Only whole characters are written; no NUL is appended.
    virtual int bmpToBytes(const unsigned short* text, int count, char* out, int capacity) = 0;
    virtual int bmpToString(const unsigned short* text, int count, char* out, int capacity) = 0;

    // NUL-terminated Base64 text; null on failure.
    virtual char* base64Encode(const unsigned char* data, int len) = 0;
    // Decoded bytes, *outLen set; null on malformed input.
    virtual unsigned char* base64Decode(const char* text, int len, int* outLen) = 0;

    // Authenticated encryption under a 16-byte key; a wrong key or altered bytes give null.
    virtual unsigned char* symEncrypt(const unsigned char* key, int keyLen,
                                      const unsigned char* data, int len, int* outLen) = 0;
    virtual unsigned char* symDecrypt(const unsigned char* key, int keyLen,
                                      const unsigned char* data, int len, int* outLen) = 0;

    // 16 random bytes; null on failure.
    virtual unsigned char* generateContentKey() = 0;
    // SM2-encrypts the 16-byte key to the recipient's key (04||X||Y, 65 bytes, the 132-byte
    // block, or a DER SubjectPublicKeyInfo). Result is 04||X||Y||C3||C2: 113 bytes. Null on
    // failure.
    virtual unsigned char* sm2EncryptKey(const unsigned char* key, int keyLen,
                                         const unsigned char* pubKey, int pubKeyLen) = 0;
    // Content encryption into the caller's buffer, which needs (inLen / 16 + 1) * 16 bytes
    // (inLen + 16 always suffices); *outLen in: capacity, out: bytes written. Non-zero on
    // success.
    virtual int sm4EncryptContent(const unsigned char* key, int keyLen, const unsigned char* in,
                                  int inLen, unsigned char* out, int* outLen) = 0;
    virtual int aesEncryptContent(const unsigned char* key, int keyLen, const unsigned char* in,
                                  int inLen, unsigned char* out, int* outLen) = 0;
    // PKCS#1 v1.5 key transport to a DER RSAPublicKey (or SubjectPublicKeyInfo); out holds
    // *outLen (in: 1024) bytes. Returns the bytes written (the modulus size), 0 on failure.
    virtual int rsaEncryptKey(const unsigned char* pubKey, int pubKeyLen, const unsigned char* key,
                              int keyLen, unsigned char* out, int* outLen) = 0;
};
