// SM4 (GB/T 32907) on whole blocks: ECB, CBC and CTR, with our constant-time SIMD kernels or
// OpenSSL's implementation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kGmEngine.h"

// Our kernels compute the S-box without tables (AES-NI or GFNI affine transforms), 4 to 16
// blocks at once, and are chosen at run time from what the processor offers; where it offers
// none, "ours" runs OpenSSL's. Serial work (CBC encryption, a tail shorter than the kernel's
// width) runs the 4-block kernel on padded copies, in constant time as well.
//
// One object per key; not thread-safe (like an EVP_CIPHER_CTX). Round keys and the OpenSSL
// contexts are wiped when the key changes and when the object is destroyed.
class kSm4
{
public:
    static constexpr std::size_t kKeyLen = 16;
    static constexpr std::size_t kBlockLen = 16;
    using Key = std::array<unsigned char, kKeyLen>;
    using Block = std::array<unsigned char, kBlockLen>;

    enum class Path : unsigned char
    {
        Avx512Gfni, // 16 blocks per vector
        Avx2Gfni, // 8
        Avx2AesNi, // 8, S-box by AES-NI on each 128-bit half
        AesNi, // 4
        OpenSsl,
    };
    // Whether this processor (and its operating system) runs the path; OpenSsl always.
    static bool supported(Path path);
    // The fastest supported path of ours, or OpenSsl when there is none.
    static Path fastest();
    static const char* name(Path path);

    kSm4();
    ~kSm4();
    kSm4(const kSm4&) = delete;
    kSm4& operator=(const kSm4&) = delete;

    // Ours takes fastest(), OpenSsl OpenSSL's path. False (no key set) when OpenSSL fails.
    [[nodiscard]] bool setKey(const Key& key, kGmEngine engine = kGmEngineChoice::current());
    // A given path, for tests and measurements; false when it is not supported here.
    [[nodiscard]] bool setKey(const Key& key, Path path);
    void clear();

    bool ready() const { return m_ready; }
    Path path() const { return m_path; }

    // `blocks` whole blocks from in to out; in == out is allowed, any other overlap is not.
    // False when no key is set, a pointer is null while there is data, or OpenSSL fails.
    [[nodiscard]] bool encryptEcb(const unsigned char* in, unsigned char* out, std::size_t blocks);
    [[nodiscard]] bool decryptEcb(const unsigned char* in, unsigned char* out, std::size_t blocks);
    // CBC; iv becomes the last ciphertext block, so a message may come in pieces.
    [[nodiscard]] bool encryptCbc(Block& iv, const unsigned char* in, unsigned char* out,
                                  std::size_t blocks);
    [[nodiscard]] bool decryptCbc(Block& iv, const unsigned char* in, unsigned char* out,
                                  std::size_t blocks);
    // CTR with a 128-bit big-endian counter (as OpenSSL's SM4-CTR): XORs len bytes with the
    // key stream from counter, which advances by the blocks begun (the unused rest of a partial
    // last block is dropped, so only whole blocks continue a stream).
    [[nodiscard]] bool ctr(Block& counter, const unsigned char* in, unsigned char* out,
                           std::size_t len);

private:
    enum class Dir : unsigned char { Encrypt, Decrypt };
    bool ecb(Dir dir, const unsigned char* in, unsigned char* out, std::size_t blocks);
    bool runOpenSsl(const char* mode, Dir dir, const unsigned char* iv, const unsigned char* in,
                       unsigned char* out, std::size_t len);

    bool m_ready = false;
    Path m_path = Path::OpenSsl;
    std::uint32_t m_rkEnc[32] = {};
    std::uint32_t m_rkDec[32] = {};
    Key m_key{}; // kept for OpenSSL's contexts
};
