// The SM4 rounds on several groups of blocks at once, written once for every instruction set.
// No include guard: each SIMD translation unit includes it once, after defining KSM4_TARGET,
// the vector type V, kWidth (blocks per group of four vectors) and the v* operations.

namespace kgm {
namespace {

// One group is four vectors: loaded, byte-swapped and transposed so that vector i holds word i
// of every block in it (within each 128-bit lane; the transpose is its own inverse, so the
// blocks return to their places). K groups interleave to hide the latency of each round.
template <int K>
KSM4_TARGET inline void sm4Groups(const std::uint32_t* rk, const unsigned char* in,
                                  unsigned char* out)
{
    constexpr std::size_t kVec = sizeof(V);
    V x0[K], x1[K], x2[K], x3[K];
    for (int g = 0; g < K; ++g) {
        const unsigned char* p = in + static_cast<std::size_t>(g) * 4 * kVec;
        x0[g] = vBswap(vLoad(p));
        x1[g] = vBswap(vLoad(p + kVec));
        x2[g] = vBswap(vLoad(p + 2 * kVec));
        x3[g] = vBswap(vLoad(p + 3 * kVec));
        vTranspose(x0[g], x1[g], x2[g], x3[g]);
    }
    // X[i+4] = X[i] ^ L(tau(X[i+1] ^ X[i+2] ^ X[i+3] ^ rk[i])) (GB/T 32907 6.1), four rounds
    // per pass so the words never move.
    for (int r = 0; r < 32; r += 4) {
        V k = vSet1(rk[r]);
        for (int g = 0; g < K; ++g)
            x0[g] = vLinearXor(x0[g], vSbox(vXor4(x1[g], x2[g], x3[g], k)));
        k = vSet1(rk[r + 1]);
        for (int g = 0; g < K; ++g)
            x1[g] = vLinearXor(x1[g], vSbox(vXor4(x2[g], x3[g], x0[g], k)));
        k = vSet1(rk[r + 2]);
        for (int g = 0; g < K; ++g)
            x2[g] = vLinearXor(x2[g], vSbox(vXor4(x3[g], x0[g], x1[g], k)));
        k = vSet1(rk[r + 3]);
        for (int g = 0; g < K; ++g)
            x3[g] = vLinearXor(x3[g], vSbox(vXor4(x0[g], x1[g], x2[g], k)));
    }
    // The output is X35 || X34 || X33 || X32.
    for (int g = 0; g < K; ++g) {
        unsigned char* p = out + static_cast<std::size_t>(g) * 4 * kVec;
        vTranspose(x3[g], x2[g], x1[g], x0[g]);
        vStore(p, vBswap(x3[g]));
        vStore(p + kVec, vBswap(x2[g]));
        vStore(p + 2 * kVec, vBswap(x1[g]));
        vStore(p + 3 * kVec, vBswap(x0[g]));
    }
}

template <int K>
KSM4_TARGET inline void sm4Run(const std::uint32_t* rk, const unsigned char* in,
                               unsigned char* out, std::size_t blocks)
{
    constexpr std::size_t kBig = K * kWidth;
    for (; blocks >= kBig; blocks -= kBig, in += 16 * kBig, out += 16 * kBig)
        sm4Groups<K>(rk, in, out);
    for (; blocks >= kWidth; blocks -= kWidth, in += 16 * kWidth, out += 16 * kWidth)
        sm4Groups<1>(rk, in, out);
}

} // namespace
} // namespace kgm
