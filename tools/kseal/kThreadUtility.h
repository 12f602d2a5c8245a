// A crypto peer for many threads: every calling thread gets a peer instance of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "IUtilityPlugin.h"

// The utility peer keeps its result buffers in one list that releaseBuffers() empties, and is
// meant for one caller at a time: two threads sharing it would free each other's results.
// This dispatcher forwards each call to an instance owned by the calling thread, made with the
// factory on the thread's first call and destroyed when that thread ends. The dispatcher must
// outlive every call made through it; threads that end first leave nothing behind.
class kThreadUtility : public IUtilityPlugin
{
public:
    using Factory = std::function<std::unique_ptr<IUtilityPlugin>()>;

    // factory: makes one peer instance; null gives the built-in OpenSSL peer.
    explicit kThreadUtility(Factory factory = nullptr);
    ~kThreadUtility() override;
    kThreadUtility(const kThreadUtility&) = delete;
    kThreadUtility& operator=(const kThreadUtility&) = delete;

    // Instances made so far (one per thread that called in).
    int instancesMade() const { return m_made.load(); }

    char* GetName() override;
    char* GetDesc() override;
    char* GetVersion() override;
    int Type() override;
    // The Host keeps the dispatcher: does nothing.
    int Release() override;
    int RecycleMemory() override;
    int GetCapability() override;

    // Releases the calling thread's buffers only.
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

private:
    // The calling thread's instance; null when the factory made none.
    IUtilityPlugin* local();

    Factory m_factory;
    // Distinguishes this dispatcher from an earlier one at the same address.
    const std::uint64_t m_id;
    std::atomic<int> m_made{0};
};
