// SM4 on eight blocks per 256-bit vector: AVX2, the S-box through AES-NI on each 128-bit half
// (valgrind runs this path; it knows neither VAES nor GFNI).
#include "kSm4Kernels_p.h"

// Helpers are forced inline so that even an unoptimised build keeps values in registers;
// the entry points carry the instruction set only.
#define KSM4_ISA __attribute__((target("avx2,aes")))
#define KSM4_TARGET __attribute__((target("avx2,aes"), always_inline))

#include "kSm4Ymm_p.h"

namespace kgm {
namespace {

KSM4_TARGET inline V vSbox(V x)
{
    x = vAffine(x, kSm4PreLo, kSm4PreHi);
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_aesenclast_si128(_mm256_castsi256_si128(x), zero);
    const __m128i hi = _mm_aesenclast_si128(_mm256_extracti128_si256(x, 1), zero);
    x = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    x = _mm256_shuffle_epi8(x, vConst(kSm4InvShiftRows));
    return vAffine(x, kSm4PostLo, kSm4PostHi);
}

} // namespace
} // namespace kgm

#include "kSm4Kernel_p.h"

namespace kgm {

KSM4_ISA void sm4BlocksAvx2AesNi(const std::uint32_t* rk, const unsigned char* in,
                                    unsigned char* out, std::size_t blocks)
{
    sm4Run<2>(rk, in, out, blocks);
}

} // namespace kgm
