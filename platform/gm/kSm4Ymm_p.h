// The 256-bit vector operations of the AVX2 SM4 kernels, all but the S-box. No include guard:
// included once by each AVX2 translation unit after it defines KSM4_TARGET.
#include <immintrin.h>

namespace kgm {
namespace {

using V = __m256i;
constexpr std::size_t kWidth = 8;

// A 16-byte pattern in both 128-bit lanes.
KSM4_TARGET inline V vConst(const unsigned char (&t)[16])
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}
KSM4_TARGET inline V vLoad(const unsigned char* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KSM4_TARGET inline void vStore(unsigned char* p, V v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
KSM4_TARGET inline V vBswap(V v)
{
    return _mm256_shuffle_epi8(v, vConst(kSm4Bswap));
}
KSM4_TARGET inline V vSet1(std::uint32_t k)
{
    return _mm256_set1_epi32(static_cast<int>(k));
}
KSM4_TARGET inline V vXor4(V a, V b, V c, V d)
{
    return _mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
}
KSM4_TARGET inline V vAffine(V x, const unsigned char (&lo)[16], const unsigned char (&hi)[16])
{
    const V mask = _mm256_set1_epi8(0x0F);
    const V l = _mm256_and_si256(x, mask);
    const V h = _mm256_and_si256(_mm256_srli_epi16(x, 4), mask);
    return _mm256_xor_si256(_mm256_shuffle_epi8(vConst(lo), l), _mm256_shuffle_epi8(vConst(hi), h));
}
KSM4_TARGET inline V vLinearXor(V x0, V s)
{
    const V t = _mm256_xor_si256(_mm256_xor_si256(s, _mm256_shuffle_epi8(s, vConst(kSm4Rol8))),
                                 _mm256_shuffle_epi8(s, vConst(kSm4Rol16)));
    const V rot2 = _mm256_or_si256(_mm256_slli_epi32(t, 2), _mm256_srli_epi32(t, 30));
    return _mm256_xor_si256(_mm256_xor_si256(x0, s),
                            _mm256_xor_si256(_mm256_shuffle_epi8(s, vConst(kSm4Rol24)), rot2));
}
KSM4_TARGET inline void vTranspose(V& a, V& b, V& c, V& d)
{
    const V t0 = _mm256_unpacklo_epi32(a, b);
    const V t1 = _mm256_unpacklo_epi32(c, d);
    const V t2 = _mm256_unpackhi_epi32(a, b);
    const V t3 = _mm256_unpackhi_epi32(c, d);
    a = _mm256_unpacklo_epi64(t0, t1);
    b = _mm256_unpackhi_epi64(t0, t1);
    c = _mm256_unpacklo_epi64(t2, t3);
    d = _mm256_unpackhi_epi64(t2, t3);
}

} // namespace
} // namespace kgm
