// SM4 on four blocks per 128-bit vector: SSSE3 shuffles and the S-box through AES-NI.
#include "kSm4Kernels_p.h"

#include <immintrin.h>

// Helpers are forced inline so that even an unoptimised build keeps values in registers;
// the entry points carry the instruction set only.
#define KSM4_ISA __attribute__((target("aes,ssse3")))
#define KSM4_TARGET __attribute__((target("aes,ssse3"), always_inline))

namespace kgm {
namespace {

using V = __m128i;
constexpr std::size_t kWidth = 4;

KSM4_TARGET inline V vConst(const unsigned char (&t)[16])
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
}
KSM4_TARGET inline V vLoad(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
KSM4_TARGET inline void vStore(unsigned char* p, V v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
KSM4_TARGET inline V vBswap(V v)
{
    return _mm_shuffle_epi8(v, vConst(kSm4Bswap));
}
KSM4_TARGET inline V vSet1(std::uint32_t k)
{
    return _mm_set1_epi32(static_cast<int>(k));
}
KSM4_TARGET inline V vXor4(V a, V b, V c, V d)
{
    return _mm_xor_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
}
// An 8x8 bit affine map on every byte as two 16-entry nibble look-ups in registers.
KSM4_TARGET inline V vAffine(V x, const unsigned char (&lo)[16], const unsigned char (&hi)[16])
{
    const V mask = _mm_set1_epi8(0x0F);
    const V l = _mm_and_si128(x, mask);
    const V h = _mm_and_si128(_mm_srli_epi16(x, 4), mask);
    return _mm_xor_si128(_mm_shuffle_epi8(vConst(lo), l), _mm_shuffle_epi8(vConst(hi), h));
}
KSM4_TARGET inline V vSbox(V x)
{
    x = vAffine(x, kSm4PreLo, kSm4PreHi);
    x = _mm_aesenclast_si128(x, _mm_setzero_si128());
    x = _mm_shuffle_epi8(x, vConst(kSm4InvShiftRows));
    return vAffine(x, kSm4PostLo, kSm4PostHi);
}
// x0 ^ L(s), L(B) = B ^ (B <<< 2) ^ (B <<< 10) ^ (B <<< 18) ^ (B <<< 24), with the three
// middle terms as (B ^ (B <<< 8) ^ (B <<< 16)) <<< 2.
KSM4_TARGET inline V vLinearXor(V x0, V s)
{
    const V t = _mm_xor_si128(_mm_xor_si128(s, _mm_shuffle_epi8(s, vConst(kSm4Rol8))),
                              _mm_shuffle_epi8(s, vConst(kSm4Rol16)));
    const V rot2 = _mm_or_si128(_mm_slli_epi32(t, 2), _mm_srli_epi32(t, 30));
    return _mm_xor_si128(_mm_xor_si128(x0, s),
                         _mm_xor_si128(_mm_shuffle_epi8(s, vConst(kSm4Rol24)), rot2));
}
KSM4_TARGET inline void vTranspose(V& a, V& b, V& c, V& d)
{
    const V t0 = _mm_unpacklo_epi32(a, b);
    const V t1 = _mm_unpacklo_epi32(c, d);
    const V t2 = _mm_unpackhi_epi32(a, b);
    const V t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

} // namespace
} // namespace kgm

#include "kSm4Kernel_p.h"

namespace kgm {

KSM4_ISA void sm4BlocksAesNi(const std::uint32_t* rk, const unsigned char* in,
                                unsigned char* out, std::size_t blocks)
{
    sm4Run<2>(rk, in, out, blocks);
}

KSM4_ISA std::uint32_t sm4SubWordAesNi(std::uint32_t x)
{
    return static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(vSbox(_mm_cvtsi32_si128(static_cast<int>(x)))));
}

} // namespace kgm
