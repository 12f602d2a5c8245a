// SM4 on sixteen blocks per 512-bit vector: AVX-512 rotations and three-way XORs, the S-box as
// two GFNI affine steps.
#include "kSm4Kernels_p.h"

// GCC 12's AVX-512 headers make "undefined" vectors by initialising them from themselves,
// which -Wuninitialized reports wherever such an intrinsic is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

// Helpers are forced inline so that even an unoptimised build keeps values in registers;
// the entry points carry the instruction set only.
#define KSM4_ISA __attribute__((target("avx512f,avx512bw,avx512vl,gfni")))
#define KSM4_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,gfni"), always_inline))

namespace kgm {
namespace {

using V = __m512i;
constexpr std::size_t kWidth = 16;

KSM4_TARGET inline V vConst(const unsigned char (&t)[16])
{
    return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}
KSM4_TARGET inline V vLoad(const unsigned char* p)
{
    return _mm512_loadu_si512(p);
}
KSM4_TARGET inline void vStore(unsigned char* p, V v)
{
    _mm512_storeu_si512(p, v);
}
KSM4_TARGET inline V vBswap(V v)
{
    return _mm512_shuffle_epi8(v, vConst(kSm4Bswap));
}
KSM4_TARGET inline V vSet1(std::uint32_t k)
{
    return _mm512_set1_epi32(static_cast<int>(k));
}
KSM4_TARGET inline V vXor4(V a, V b, V c, V d)
{
    return _mm512_xor_si512(_mm512_ternarylogic_epi32(a, b, c, 0x96), d);
}
KSM4_TARGET inline V vSbox(V x)
{
    const V pre = _mm512_set1_epi64(static_cast<long long>(kSm4GfniPre));
    const V post = _mm512_set1_epi64(static_cast<long long>(kSm4GfniPost));
    x = _mm512_gf2p8affine_epi64_epi8(x, pre, kSm4GfniPreC);
    return _mm512_gf2p8affineinv_epi64_epi8(x, post, kSm4GfniPostC);
}
KSM4_TARGET inline V vLinearXor(V x0, V s)
{
    const V u = _mm512_ternarylogic_epi32(s, _mm512_rol_epi32(s, 2), _mm512_rol_epi32(s, 10), 0x96);
    const V w = _mm512_ternarylogic_epi32(_mm512_rol_epi32(s, 18), _mm512_rol_epi32(s, 24), x0, 0x96);
    return _mm512_xor_si512(u, w);
}
KSM4_TARGET inline void vTranspose(V& a, V& b, V& c, V& d)
{
    const V t0 = _mm512_unpacklo_epi32(a, b);
    const V t1 = _mm512_unpacklo_epi32(c, d);
    const V t2 = _mm512_unpackhi_epi32(a, b);
    const V t3 = _mm512_unpackhi_epi32(c, d);
    a = _mm512_unpacklo_epi64(t0, t1);
    b = _mm512_unpackhi_epi64(t0, t1);
    c = _mm512_unpacklo_epi64(t2, t3);
    d = _mm512_unpackhi_epi64(t2, t3);
}

} // namespace
} // namespace kgm

#include "kSm4Kernel_p.h"

namespace kgm {

KSM4_ISA void sm4BlocksAvx512Gfni(const std::uint32_t* rk, const unsigned char* in,
                                     unsigned char* out, std::size_t blocks)
{
    sm4Run<2>(rk, in, out, blocks);
}

} // namespace kgm
