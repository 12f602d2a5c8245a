// SM4 on eight blocks per 256-bit vector: AVX2, the S-box as two GFNI affine steps.
#include "kSm4Kernels_p.h"

// Helpers are forced inline so that even an unoptimised build keeps values in registers;
// the entry points carry the instruction set only.
#define KSM4_ISA __attribute__((target("avx2,gfni")))
#define KSM4_TARGET __attribute__((target("avx2,gfni"), always_inline))

#include "kSm4Ymm_p.h"

namespace kgm {
namespace {

KSM4_TARGET inline V vSbox(V x)
{
    const V pre = _mm256_set1_epi64x(static_cast<long long>(kSm4GfniPre));
    const V post = _mm256_set1_epi64x(static_cast<long long>(kSm4GfniPost));
    x = _mm256_gf2p8affine_epi64_epi8(x, pre, kSm4GfniPreC);
    return _mm256_gf2p8affineinv_epi64_epi8(x, post, kSm4GfniPostC);
}

} // namespace
} // namespace kgm

#include "kSm4Kernel_p.h"

namespace kgm {

KSM4_ISA void sm4BlocksAvx2Gfni(const std::uint32_t* rk, const unsigned char* in,
                                   unsigned char* out, std::size_t blocks)
{
    sm4Run<2>(rk, in, out, blocks);
}

} // namespace kgm
