// SM4 on whole blocks: key schedule, path choice, ECB, CBC and CTR.
#include "kSm4.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "kGmOpenSsl.h"
#include "kSm4Kernels_p.h"

namespace {

using namespace kgm;

// GB/T 32907 7.3: system parameter FK and the constants CK, byte j of CK[i] being (4i + j) * 7
// mod 256.
constexpr std::uint32_t kFk[4] = {0xA3B1BAC6u, 0x56AA3350u, 0x677D9197u, 0xB27022DCu};

constexpr std::uint32_t ck(int i)
{
    std::uint32_t v = 0;
    for (int j = 0; j < 4; ++j)
        v = (v << 8) | (static_cast<std::uint32_t>((4 * i + j) * 7) & 0xFF);
    return v;
}

constexpr std::uint32_t rotl(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Blocks handled at once in a pass of the chunked modes (CBC decryption, CTR): 1 KiB on the
// stack, a multiple of every kernel's width.
constexpr std::size_t kChunkBlocks = 64;
constexpr std::size_t kMaxWidth = 16;

bool cpuHasAesNi()
{
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3");
}

bool cpuHasAvx2()
{
    return cpuHasAesNi() && __builtin_cpu_supports("avx2");
}

bool cpuHasGfni()
{
    return __builtin_cpu_supports("gfni");
}

Sm4Kernel kernelOf(kSm4::Path path)
{
    switch (path) {
    case kSm4::Path::Avx512Gfni:
        return sm4BlocksAvx512Gfni;
    case kSm4::Path::Avx2Gfni:
        return sm4BlocksAvx2Gfni;
    case kSm4::Path::Avx2AesNi:
        return sm4BlocksAvx2AesNi;
    case kSm4::Path::AesNi:
        return sm4BlocksAesNi;
    case kSm4::Path::OpenSsl:
        break;
    }
    return nullptr;
}

std::size_t widthOf(kSm4::Path path)
{
    switch (path) {
    case kSm4::Path::Avx512Gfni:
        return 16;
    case kSm4::Path::Avx2Gfni:
    case kSm4::Path::Avx2AesNi:
        return 8;
    case kSm4::Path::AesNi:
    case kSm4::Path::OpenSsl:
        break;
    }
    return 4;
}

// A whole number of kernel widths from in, the rest padded in a stack copy: the tail's length
// is public, its contents pass through the same kernel.
void runBlocks(kSm4::Path path, const std::uint32_t* rk, const unsigned char* in,
               unsigned char* out, std::size_t blocks)
{
    const Sm4Kernel kernel = kernelOf(path);
    const std::size_t width = widthOf(path);
    const std::size_t whole = blocks - blocks % width;
    if (whole)
        kernel(rk, in, out, whole);
    const std::size_t rest = blocks - whole;
    if (rest) {
        unsigned char buf[kMaxWidth * kSm4::kBlockLen] = {};
        std::memcpy(buf, in + whole * kSm4::kBlockLen, rest * kSm4::kBlockLen);
        kernel(rk, buf, buf, width);
        std::memcpy(out + whole * kSm4::kBlockLen, buf, rest * kSm4::kBlockLen);
        OPENSSL_cleanse(buf, sizeof buf);
    }
}

void xorBlock(unsigned char* out, const unsigned char* a, const unsigned char* b)
{
    for (std::size_t i = 0; i < kSm4::kBlockLen; ++i)
        out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

void incrementCounter(kSm4::Block& counter, std::size_t by)
{
    std::uint64_t carry = by;
    for (std::size_t i = counter.size(); i-- > 0 && carry;) {
        carry += counter[i];
        counter[i] = static_cast<unsigned char>(carry);
        carry >>= 8;
    }
}

const EVP_CIPHER* fetchedCipher(const char* mode)
{
    using Owned = kOssl<EVP_CIPHER>;
    static const Owned ecb(EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr));
    static const Owned cbc(EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr));
    static const Owned ctr(EVP_CIPHER_fetch(nullptr, "SM4-CTR", nullptr));
    if (std::strcmp(mode, "SM4-ECB") == 0)
        return ecb.get();
    if (std::strcmp(mode, "SM4-CBC") == 0)
        return cbc.get();
    return ctr.get();
}

} // namespace

bool kSm4::supported(Path path)
{
    switch (path) {
    case Path::Avx512Gfni:
        return cpuHasAvx2() && cpuHasGfni() && __builtin_cpu_supports("avx512f")
            && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    case Path::Avx2Gfni:
        return cpuHasAvx2() && cpuHasGfni();
    case Path::Avx2AesNi:
        return cpuHasAvx2();
    case Path::AesNi:
        return cpuHasAesNi();
    case Path::OpenSsl:
        return true;
    }
    return false;
}

kSm4::Path kSm4::fastest()
{
    for (Path p : {Path::Avx512Gfni, Path::Avx2Gfni, Path::Avx2AesNi, Path::AesNi}) {
        if (supported(p))
            return p;
    }
    return Path::OpenSsl;
}

const char* kSm4::name(Path path)
{
    switch (path) {
    case Path::Avx512Gfni:
        return "avx512-gfni";
    case Path::Avx2Gfni:
        return "avx2-gfni";
    case Path::Avx2AesNi:
        return "avx2-aesni";
    case Path::AesNi:
        return "aesni";
    case Path::OpenSsl:
        break;
    }
    return "openssl";
}

kSm4::kSm4() = default;

kSm4::~kSm4()
{
    clear();
}

void kSm4::clear()
{
    OPENSSL_cleanse(m_rkEnc, sizeof m_rkEnc);
    OPENSSL_cleanse(m_rkDec, sizeof m_rkDec);
    OPENSSL_cleanse(m_key.data(), m_key.size());
    m_ready = false;
}

bool kSm4::setKey(const Key& key, kGmEngine engine)
{
    return setKey(key, engine == kGmEngine::OpenSsl ? Path::OpenSsl : fastest());
}

bool kSm4::setKey(const Key& key, Path path)
{
    clear();
    if (!supported(path) || (path == Path::OpenSsl && !fetchedCipher("SM4-ECB")))
        return false;
    m_path = path;
    m_key = key;
    if (path != Path::OpenSsl) {
        // GB/T 32907 7.3: K = MK ^ FK, rk[i] = K[i+4] = K[i] ^ T'(K[i+1] ^ K[i+2] ^ K[i+3] ^ CK[i])
        // with T' = L'(tau), L'(B) = B ^ (B <<< 13) ^ (B <<< 23); tau without tables.
        std::uint32_t k[4];
        for (int i = 0; i < 4; ++i) {
            const unsigned char* p = key.data() + 4 * i;
            k[i] = (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8
                    | p[3])
                ^ kFk[i];
        }
        for (int i = 0; i < 32; ++i) {
            std::uint32_t t = sm4SubWordAesNi(k[(i + 1) & 3] ^ k[(i + 2) & 3] ^ k[(i + 3) & 3] ^ ck(i));
            t ^= rotl(t, 13) ^ rotl(t, 23);
            k[i & 3] ^= t;
            m_rkEnc[i] = k[i & 3];
            m_rkDec[31 - i] = k[i & 3];
        }
        OPENSSL_cleanse(k, sizeof k);
    }
    m_ready = true;
    return true;
}

bool kSm4::runOpenSsl(const char* mode, Dir dir, const unsigned char* iv,
                         const unsigned char* in, unsigned char* out, std::size_t len)
{
    const EVP_CIPHER* cipher = fetchedCipher(mode);
    kOssl<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx
        || EVP_CipherInit_ex2(ctx.get(), cipher, m_key.data(), iv, dir == Dir::Encrypt ? 1 : 0,
                              nullptr)
            <= 0
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) <= 0)
        return false;
    constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
    while (len) {
        const std::size_t piece = std::min(len, kMaxPiece);
        int written = 0;
        if (EVP_CipherUpdate(ctx.get(), out, &written, in, static_cast<int>(piece)) <= 0
            || static_cast<std::size_t>(written) != piece)
            return false;
        in += piece;
        out += piece;
        len -= piece;
    }
    return true;
}

bool kSm4::ecb(Dir dir, const unsigned char* in, unsigned char* out, std::size_t blocks)
{
    if (!m_ready || (blocks && (!in || !out)))
        return false;
    if (blocks == 0)
        return true;
    if (m_path == Path::OpenSsl)
        return runOpenSsl("SM4-ECB", dir, nullptr, in, out, blocks * kBlockLen);
    runBlocks(m_path, dir == Dir::Encrypt ? m_rkEnc : m_rkDec, in, out, blocks);
    return true;
}

bool kSm4::encryptEcb(const unsigned char* in, unsigned char* out, std::size_t blocks)
{
    return ecb(Dir::Encrypt, in, out, blocks);
}

bool kSm4::decryptEcb(const unsigned char* in, unsigned char* out, std::size_t blocks)
{
    return ecb(Dir::Decrypt, in, out, blocks);
}

bool kSm4::encryptCbc(Block& iv, const unsigned char* in, unsigned char* out, std::size_t blocks)
{
    if (!m_ready || (blocks && (!in || !out)))
        return false;
    if (blocks == 0)
        return true;
    if (m_path == Path::OpenSsl) {
        if (!runOpenSsl("SM4-CBC", Dir::Encrypt, iv.data(), in, out, blocks * kBlockLen))
            return false;
        std::memcpy(iv.data(), out + (blocks - 1) * kBlockLen, kBlockLen);
        return true;
    }
    // Each block waits for the one before: one kernel pass per block, in lane 0 of a buffer
    // kept for the whole call (the other lanes carry along whatever they hold).
    const Sm4Kernel kernel = kernelOf(m_path);
    const std::size_t width = widthOf(m_path);
    unsigned char buf[kMaxWidth * kBlockLen] = {};
    std::memcpy(buf, iv.data(), kBlockLen);
    for (std::size_t i = 0; i < blocks; ++i) {
        xorBlock(buf, buf, in + i * kBlockLen);
        kernel(m_rkEnc, buf, buf, width);
        std::memcpy(out + i * kBlockLen, buf, kBlockLen);
    }
    std::memcpy(iv.data(), buf, kBlockLen);
    OPENSSL_cleanse(buf, sizeof buf);
    return true;
}

bool kSm4::decryptCbc(Block& iv, const unsigned char* in, unsigned char* out, std::size_t blocks)
{
    if (!m_ready || (blocks && (!in || !out)))
        return false;
    if (blocks == 0)
        return true;
    if (m_path == Path::OpenSsl) {
        Block next;
        std::memcpy(next.data(), in + (blocks - 1) * kBlockLen, kBlockLen);
        if (!runOpenSsl("SM4-CBC", Dir::Decrypt, iv.data(), in, out, blocks * kBlockLen))
            return false;
        iv = next;
        return true;
    }
    // The ciphertext of a chunk is copied first, so that in == out still has it for the XOR.
    unsigned char cipher[kChunkBlocks * kBlockLen];
    while (blocks) {
        const std::size_t n = std::min(blocks, kChunkBlocks);
        std::memcpy(cipher, in, n * kBlockLen);
        runBlocks(m_path, m_rkDec, cipher, out, n);
        xorBlock(out, out, iv.data());
        for (std::size_t i = 1; i < n; ++i)
            xorBlock(out + i * kBlockLen, out + i * kBlockLen, cipher + (i - 1) * kBlockLen);
        std::memcpy(iv.data(), cipher + (n - 1) * kBlockLen, kBlockLen);
        in += n * kBlockLen;
        out += n * kBlockLen;
        blocks -= n;
    }
    return true;
}

bool kSm4::ctr(Block& counter, const unsigned char* in, unsigned char* out, std::size_t len)
{
    if (!m_ready || (len && (!in || !out)))
        return false;
    const std::size_t blocks = (len + kBlockLen - 1) / kBlockLen;
    if (m_path == Path::OpenSsl) {
        if (len && !runOpenSsl("SM4-CTR", Dir::Encrypt, counter.data(), in, out, len))
            return false;
        incrementCounter(counter, blocks);
        return true;
    }
    unsigned char stream[kChunkBlocks * kBlockLen];
    while (len) {
        const std::size_t n = std::min(len, sizeof stream);
        const std::size_t nBlocks = (n + kBlockLen - 1) / kBlockLen;
        for (std::size_t i = 0; i < nBlocks; ++i) {
            std::memcpy(stream + i * kBlockLen, counter.data(), kBlockLen);
            incrementCounter(counter, 1);
        }
        runBlocks(m_path, m_rkEnc, stream, stream, nBlocks);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>(in[i] ^ stream[i]);
        in += n;
        out += n;
        len -= n;
    }
    OPENSSL_cleanse(stream, sizeof stream);
    return true;
}
