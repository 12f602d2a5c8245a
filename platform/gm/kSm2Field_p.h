// Arithmetic modulo the SM2 prime p and the group order n: fixed 4x64-bit limbs, Montgomery form.
#pragma once

#include <x86intrin.h>

namespace kgm {

using u64 = unsigned long long;
using u128 = unsigned __int128;

// Little-endian 64-bit limbs. Field and scalar values live in Montgomery form (a * 2^256 mod m)
// unless a name says "plain".
struct Fe
{
    u64 v[4];
};

struct Modulus
{
    u64 m[4];
    u64 n0; // -m^-1 mod 2^64
    u64 rr[4]; // 2^512 mod m: turns a plain value into Montgomery form
    u64 one[4]; // 2^256 mod m: 1 in Montgomery form
};

// p = 2^256 - 2^224 - 2^96 + 2^64 - 1 (GB/T 32918.5). Its low limb is all ones, so
// -p^-1 mod 2^64 = 1 and each Montgomery step needs no multiplication to find its factor.
inline constexpr Modulus kP = {
    {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFEFFFFFFFFull},
    1,
    {0x0000000200000003ull, 0x00000002FFFFFFFFull, 0x0000000100000001ull, 0x0000000400000002ull},
    {0x0000000000000001ull, 0x00000000FFFFFFFFull, 0x0000000000000000ull, 0x0000000100000000ull}};

inline constexpr Modulus kN = {
    {0x53BBF40939D54123ull, 0x7203DF6B21C6052Bull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFEFFFFFFFFull},
    0x327F9E8872350975ull,
    {0x901192AF7C114F20ull, 0x3464504ADE6FA2FAull, 0x620FC84C3AFFE0D4ull, 0x1EB5E412A22B3D3Bull},
    {0xAC440BF6C62ABEDDull, 0x8DFC2094DE39FAD4ull, 0x0000000000000000ull, 0x0000000100000000ull}};

// n - 1: private keys stay below it, as 1 + d must be invertible.
inline constexpr u64 kNMinus1[4] = {0x53BBF40939D54122ull, 0x7203DF6B21C6052Bull,
                                    0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFEFFFFFFFFull};

// Constant-time helpers: masks are all ones or all zeros. Every mask passes through an empty
// asm before use, so the optimiser cannot know it is one of two values and turn a masked blend
// back into a branch or into a load from one of two addresses (clang does that otherwise).
inline u64 ctBarrier(u64 x)
{
    __asm__("" : "+r"(x));
    return x;
}
inline u64 ctNonZeroMask(u64 x)
{
    return ctBarrier(0 - ((x | (0 - x)) >> 63));
}
inline u64 ctZeroMask(u64 x)
{
    return ~ctNonZeroMask(x);
}
inline u64 ctEqMask(u64 a, u64 b)
{
    return ctZeroMask(a ^ b);
}
inline void ctSelect(Fe& r, u64 mask, const Fe& a, const Fe& b) // mask ? a : b
{
    mask = ctBarrier(mask);
    for (int i = 0; i < 4; ++i)
        r.v[i] = (a.v[i] & mask) | (b.v[i] & ~mask);
}
inline u64 feZeroMask(const Fe& a)
{
    return ctZeroMask(a.v[0] | a.v[1] | a.v[2] | a.v[3]);
}
inline u64 feEqMask(const Fe& a, const Fe& b)
{
    return ctZeroMask((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3]));
}

// All ones when a < m (a plain 256-bit value), in constant time.
inline u64 ltMask(const Fe& a, const u64 m[4])
{
    u64 d;
    unsigned char b = _subborrow_u64(0, a.v[0], m[0], &d);
    b = _subborrow_u64(b, a.v[1], m[1], &d);
    b = _subborrow_u64(b, a.v[2], m[2], &d);
    b = _subborrow_u64(b, a.v[3], m[3], &d);
    return ctBarrier(0 - static_cast<u64>(b));
}

// All ones when 1 <= k < upper (plain values), in constant time.
inline u64 inRangeMask(const Fe& k, const u64 upper[4])
{
    return ~feZeroMask(k) & ltMask(k, upper);
}

// r = (hi:t) - m when that does not borrow, else t; for values below 2m.
template <const Modulus& M>
inline void reduceOnce(Fe& r, u64 t0, u64 t1, u64 t2, u64 t3, u64 hi)
{
    u64 d0, d1, d2, d3, dh;
    unsigned char b = _subborrow_u64(0, t0, M.m[0], &d0);
    b = _subborrow_u64(b, t1, M.m[1], &d1);
    b = _subborrow_u64(b, t2, M.m[2], &d2);
    b = _subborrow_u64(b, t3, M.m[3], &d3);
    b = _subborrow_u64(b, hi, 0, &dh);
    const u64 keep = ctBarrier(0 - static_cast<u64>(b));
    r.v[0] = (t0 & keep) | (d0 & ~keep);
    r.v[1] = (t1 & keep) | (d1 & ~keep);
    r.v[2] = (t2 & keep) | (d2 & ~keep);
    r.v[3] = (t3 & keep) | (d3 & ~keep);
}

template <const Modulus& M>
inline void modAdd(Fe& r, const Fe& a, const Fe& b)
{
    u64 t0, t1, t2, t3, hi;
    unsigned char c = _addcarry_u64(0, a.v[0], b.v[0], &t0);
    c = _addcarry_u64(c, a.v[1], b.v[1], &t1);
    c = _addcarry_u64(c, a.v[2], b.v[2], &t2);
    c = _addcarry_u64(c, a.v[3], b.v[3], &t3);
    hi = c;
    reduceOnce<M>(r, t0, t1, t2, t3, hi);
}

template <const Modulus& M>
inline void modSub(Fe& r, const Fe& a, const Fe& b)
{
    u64 t0, t1, t2, t3;
    unsigned char c = _subborrow_u64(0, a.v[0], b.v[0], &t0);
    c = _subborrow_u64(c, a.v[1], b.v[1], &t1);
    c = _subborrow_u64(c, a.v[2], b.v[2], &t2);
    c = _subborrow_u64(c, a.v[3], b.v[3], &t3);
    const u64 mask = ctBarrier(0 - static_cast<u64>(c));
    c = _addcarry_u64(0, t0, M.m[0] & mask, &r.v[0]);
    c = _addcarry_u64(c, t1, M.m[1] & mask, &r.v[1]);
    c = _addcarry_u64(c, t2, M.m[2] & mask, &r.v[2]);
    _addcarry_u64(c, t3, M.m[3] & mask, &r.v[3]);
}

// Montgomery product a * b / 2^256 mod m (CIOS: one reduction step per limb of b), for a, b < m.
template <const Modulus& M>
inline void montMul(Fe& r, const Fe& a, const Fe& b)
{
    u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const u64 bi = b.v[i];
        u128 c = static_cast<u128>(a.v[0]) * bi + t0;
        t0 = static_cast<u64>(c);
        c = static_cast<u128>(a.v[1]) * bi + t1 + static_cast<u64>(c >> 64);
        t1 = static_cast<u64>(c);
        c = static_cast<u128>(a.v[2]) * bi + t2 + static_cast<u64>(c >> 64);
        t2 = static_cast<u64>(c);
        c = static_cast<u128>(a.v[3]) * bi + t3 + static_cast<u64>(c >> 64);
        t3 = static_cast<u64>(c);
        c = static_cast<u128>(t4) + static_cast<u64>(c >> 64);
        t4 = static_cast<u64>(c);
        const u64 t5 = static_cast<u64>(c >> 64);
        const u64 q = t0 * M.n0;
        c = static_cast<u128>(q) * M.m[0] + t0;
        c = static_cast<u128>(q) * M.m[1] + t1 + static_cast<u64>(c >> 64);
        t0 = static_cast<u64>(c);
        c = static_cast<u128>(q) * M.m[2] + t2 + static_cast<u64>(c >> 64);
        t1 = static_cast<u64>(c);
        c = static_cast<u128>(q) * M.m[3] + t3 + static_cast<u64>(c >> 64);
        t2 = static_cast<u64>(c);
        c = static_cast<u128>(t4) + static_cast<u64>(c >> 64);
        t3 = static_cast<u64>(c);
        t4 = t5 + static_cast<u64>(c >> 64);
    }
    reduceOnce<M>(r, t0, t1, t2, t3, t4);
}

template <const Modulus& M>
inline void toMont(Fe& r, const Fe& plain)
{
    const Fe rr = {{M.rr[0], M.rr[1], M.rr[2], M.rr[3]}};
    montMul<M>(r, plain, rr);
}

template <const Modulus& M>
inline void fromMont(Fe& plain, const Fe& a)
{
    const Fe one = {{1, 0, 0, 0}};
    montMul<M>(plain, a, one);
}

template <const Modulus& M>
inline Fe montOne()
{
    return {{M.one[0], M.one[1], M.one[2], M.one[3]}};
}

// Montgomery product modulo p with MULX/ADCX/ADOX (BMI2 + ADX): CIOS with the two carry chains
// of the ADX instructions running side by side, the reduction factor being t0 itself (n0 = 1),
// and the final subtraction of p chosen by a mask. Only for processors that have both.
// Operands are addressed through pointers, so the statement is volatile with a memory clobber:
// exact memory operands would need more registers than an unoptimised sanitizer build has.
__attribute__((always_inline)) inline void fpMulAdx(Fe& r, const Fe& a, const Fe& b)
{
    u64 t0, t1, t2, t3, t4, t5, lo, hi, z;
    __asm__ volatile(
        "xorq %[t0], %[t0]\n\t"
        "xorq %[t1], %[t1]\n\t"
        "xorq %[t2], %[t2]\n\t"
        "xorq %[t3], %[t3]\n\t"
        "xorq %[t4], %[t4]\n\t"
        "xorq %[t5], %[t5]\n\t"
        "movq 0(%[b]), %%rdx\n\t"
        "xorq %[z], %[z]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t0]\n\t"
        "adoxq %[hi], %[t1]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t1]\n\t"
        "adoxq %[hi], %[t2]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t2]\n\t"
        "adoxq %[hi], %[t3]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adoxq %[hi], %[t4]\n\t"
        "adcxq %[z], %[t4]\n\t"
        "adoxq %[z], %[t5]\n\t"
        "adcxq %[z], %[t5]\n\t"
        "movq %[t0], %%rdx\n\t"
        "xorq %[z], %[z]\n\t"
        "mulxq 0+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t0]\n\t"
        "adoxq %[hi], %[t1]\n\t"
        "mulxq 8+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t1]\n\t"
        "adoxq %[hi], %[t2]\n\t"
        "mulxq 16+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t2]\n\t"
        "adoxq %[hi], %[t3]\n\t"
        "mulxq 24+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adoxq %[hi], %[t4]\n\t"
        "adcxq %[z], %[t4]\n\t"
        "adoxq %[z], %[t5]\n\t"
        "adcxq %[z], %[t5]\n\t"
        "movq 8(%[b]), %%rdx\n\t"
        "xorq %[z], %[z]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t1]\n\t"
        "adoxq %[hi], %[t2]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t2]\n\t"
        "adoxq %[hi], %[t3]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adoxq %[hi], %[t4]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t4]\n\t"
        "adoxq %[hi], %[t5]\n\t"
        "adcxq %[z], %[t5]\n\t"
        "adoxq %[z], %[t0]\n\t"
        "adcxq %[z], %[t0]\n\t"
        "movq %[t1], %%rdx\n\t"
        "xorq %[z], %[z]\n\t"
        "mulxq 0+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t1]\n\t"
        "adoxq %[hi], %[t2]\n\t"
        "mulxq 8+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t2]\n\t"
        "adoxq %[hi], %[t3]\n\t"
        "mulxq 16+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adoxq %[hi], %[t4]\n\t"
        "mulxq 24+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t4]\n\t"
        "adoxq %[hi], %[t5]\n\t"
        "adcxq %[z], %[t5]\n\t"
        "adoxq %[z], %[t0]\n\t"
        "adcxq %[z], %[t0]\n\t"
        "movq 16(%[b]), %%rdx\n\t"
        "xorq %[z], %[z]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t2]\n\t"
        "adoxq %[hi], %[t3]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adoxq %[hi], %[t4]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t4]\n\t"
        "adoxq %[hi], %[t5]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t5]\n\t"
        "adoxq %[hi], %[t0]\n\t"
        "adcxq %[z], %[t0]\n\t"
        "adoxq %[z], %[t1]\n\t"
        "adcxq %[z], %[t1]\n\t"
        "movq %[t2], %%rdx\n\t"
        "xorq %[z], %[z]\n\t"
        "mulxq 0+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t2]\n\t"
        "adoxq %[hi], %[t3]\n\t"
        "mulxq 8+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adoxq %[hi], %[t4]\n\t"
        "mulxq 16+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t4]\n\t"
        "adoxq %[hi], %[t5]\n\t"
        "mulxq 24+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t5]\n\t"
        "adoxq %[hi], %[t0]\n\t"
        "adcxq %[z], %[t0]\n\t"
        "adoxq %[z], %[t1]\n\t"
        "adcxq %[z], %[t1]\n\t"
        "movq 24(%[b]), %%rdx\n\t"
        "xorq %[z], %[z]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adoxq %[hi], %[t4]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t4]\n\t"
        "adoxq %[hi], %[t5]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t5]\n\t"
        "adoxq %[hi], %[t0]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t0]\n\t"
        "adoxq %[hi], %[t1]\n\t"
        "adcxq %[z], %[t1]\n\t"
        "adoxq %[z], %[t2]\n\t"
        "adcxq %[z], %[t2]\n\t"
        "movq %[t3], %%rdx\n\t"
        "xorq %[z], %[z]\n\t"
        "mulxq 0+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adoxq %[hi], %[t4]\n\t"
        "mulxq 8+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t4]\n\t"
        "adoxq %[hi], %[t5]\n\t"
        "mulxq 16+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t5]\n\t"
        "adoxq %[hi], %[t0]\n\t"
        "mulxq 24+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t0]\n\t"
        "adoxq %[hi], %[t1]\n\t"
        "adcxq %[z], %[t1]\n\t"
        "adoxq %[z], %[t2]\n\t"
        "adcxq %[z], %[t2]\n\t"
        "movq %[t4], %%rdx\n\t"
        "movq %[t5], %[lo]\n\t"
        "movq %[t0], %[hi]\n\t"
        "movq %[t1], %[z]\n\t"
        "subq %[p], %%rdx\n\t"
        "sbbq 8+%[p], %[lo]\n\t"
        "sbbq 16+%[p], %[hi]\n\t"
        "sbbq 24+%[p], %[z]\n\t"
        "sbbq $0, %[t2]\n\t"
        "xorq %%rdx, %[t4]\n\t"
        "andq %[t2], %[t4]\n\t"
        "xorq %%rdx, %[t4]\n\t"
        "movq %[t4], 0(%[r])\n\t"
        "xorq %[lo], %[t5]\n\t"
        "andq %[t2], %[t5]\n\t"
        "xorq %[lo], %[t5]\n\t"
        "movq %[t5], 8(%[r])\n\t"
        "xorq %[hi], %[t0]\n\t"
        "andq %[t2], %[t0]\n\t"
        "xorq %[hi], %[t0]\n\t"
        "movq %[t0], 16(%[r])\n\t"
        "xorq %[z], %[t1]\n\t"
        "andq %[t2], %[t1]\n\t"
        "xorq %[z], %[t1]\n\t"
        "movq %[t1], 24(%[r])\n\t"
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4),
          [t5] "=&r"(t5), [lo] "=&r"(lo), [hi] "=&r"(hi), [z] "=&r"(z)
        : [r] "r"(r.v), [a] "r"(a.v), [b] "r"(b.v), [p] "m"(kP.m)
        : "rdx", "cc", "memory");
}

// Montgomery square modulo p with MULX/ADCX/ADOX: the six cross products once, doubled, plus
// the four squares; then the reduction of the low half (four steps as in fpMulAdx), the high
// half added, and p subtracted under a mask.
__attribute__((always_inline)) inline void fpSqrAdx(Fe& r, const Fe& a)
{
    static constexpr u64 zero = 0;
    u64 t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
    const u64* ap = a.v; // its register holds the reduction's top limb once a is read
    __asm__ volatile(
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq 8(%[a]), %[t1], %[t2]\n\t"
        "mulxq 16(%[a]), %[lo], %[t3]\n\t"
        "addq %[lo], %[t2]\n\t"
        "mulxq 24(%[a]), %[lo], %[t4]\n\t"
        "adcq %[lo], %[t3]\n\t"
        "adcq %[zero], %[t4]\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "xorq %[lo], %[lo]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adoxq %[hi], %[t4]\n\t"
        "mulxq 24(%[a]), %[lo], %[t5]\n\t"
        "adcxq %[lo], %[t4]\n\t"
        "adoxq %[zero], %[t5]\n\t"
        "adcxq %[zero], %[t5]\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq 24(%[a]), %[lo], %[t6]\n\t"
        "addq %[lo], %[t5]\n\t"
        "adcq %[zero], %[t6]\n\t"
        "xorq %[t7], %[t7]\n\t"
        "addq %[t1], %[t1]\n\t"
        "adcq %[t2], %[t2]\n\t"
        "adcq %[t3], %[t3]\n\t"
        "adcq %[t4], %[t4]\n\t"
        "adcq %[t5], %[t5]\n\t"
        "adcq %[t6], %[t6]\n\t"
        "adcq %[zero], %[t7]\n\t"
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[t0], %[hi]\n\t"
        "addq %[hi], %[t1]\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t2]\n\t"
        "adcq %[hi], %[t3]\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t4]\n\t"
        "adcq %[hi], %[t5]\n\t"
        "movq 24(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t6]\n\t"
        "adcq %[hi], %[t7]\n\t"
        "movq %[t0], %%rdx\n\t"
        "xorq %[lo], %[lo]\n\t"
        "xorq %[a], %[a]\n\t"
        "mulxq %[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t0]\n\t"
        "adoxq %[hi], %[t1]\n\t"
        "mulxq 8+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t1]\n\t"
        "adoxq %[hi], %[t2]\n\t"
        "mulxq 16+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t2]\n\t"
        "adoxq %[hi], %[t3]\n\t"
        "mulxq 24+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adoxq %[hi], %[a]\n\t"
        "adcxq %[zero], %[a]\n\t"
        "movq %[t1], %%rdx\n\t"
        "xorq %[lo], %[lo]\n\t"
        "mulxq %[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t1]\n\t"
        "adoxq %[hi], %[t2]\n\t"
        "mulxq 8+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t2]\n\t"
        "adoxq %[hi], %[t3]\n\t"
        "mulxq 16+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adoxq %[hi], %[a]\n\t"
        "mulxq 24+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[a]\n\t"
        "adoxq %[hi], %[t0]\n\t"
        "adcxq %[zero], %[t0]\n\t"
        "movq %[t2], %%rdx\n\t"
        "xorq %[lo], %[lo]\n\t"
        "mulxq %[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t2]\n\t"
        "adoxq %[hi], %[t3]\n\t"
        "mulxq 8+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adoxq %[hi], %[a]\n\t"
        "mulxq 16+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[a]\n\t"
        "adoxq %[hi], %[t0]\n\t"
        "mulxq 24+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t0]\n\t"
        "adoxq %[hi], %[t1]\n\t"
        "adcxq %[zero], %[t1]\n\t"
        "movq %[t3], %%rdx\n\t"
        "xorq %[lo], %[lo]\n\t"
        "mulxq %[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adoxq %[hi], %[a]\n\t"
        "mulxq 8+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[a]\n\t"
        "adoxq %[hi], %[t0]\n\t"
        "mulxq 16+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t0]\n\t"
        "adoxq %[hi], %[t1]\n\t"
        "mulxq 24+%[p], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t1]\n\t"
        "adoxq %[hi], %[t2]\n\t"
        "adcxq %[zero], %[t2]\n\t"
        "addq %[t4], %[a]\n\t"
        "adcq %[t5], %[t0]\n\t"
        "adcq %[t6], %[t1]\n\t"
        "adcq %[t7], %[t2]\n\t"
        "movq $0, %[t4]\n\t"
        "adcq %[zero], %[t4]\n\t"
        "movq %[a], %%rdx\n\t"
        "movq %[t0], %[lo]\n\t"
        "movq %[t1], %[hi]\n\t"
        "movq %[t2], %[t5]\n\t"
        "subq %[p], %%rdx\n\t"
        "sbbq 8+%[p], %[lo]\n\t"
        "sbbq 16+%[p], %[hi]\n\t"
        "sbbq 24+%[p], %[t5]\n\t"
        "sbbq %[zero], %[t4]\n\t"
        "xorq %%rdx, %[a]\n\t"
        "andq %[t4], %[a]\n\t"
        "xorq %%rdx, %[a]\n\t"
        "movq %[a], 0(%[r])\n\t"
        "xorq %[lo], %[t0]\n\t"
        "andq %[t4], %[t0]\n\t"
        "xorq %[lo], %[t0]\n\t"
        "movq %[t0], 8(%[r])\n\t"
        "xorq %[hi], %[t1]\n\t"
        "andq %[t4], %[t1]\n\t"
        "xorq %[hi], %[t1]\n\t"
        "movq %[t1], 16(%[r])\n\t"
        "xorq %[t5], %[t2]\n\t"
        "andq %[t4], %[t2]\n\t"
        "xorq %[t5], %[t2]\n\t"
        "movq %[t2], 24(%[r])\n\t"
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4),
          [t5] "=&r"(t5), [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi),
          [a] "+&r"(ap)
        : [r] "r"(r.v), [p] "m"(kP.m), [zero] "m"(zero)
        : "rdx", "cc", "memory");
}

// Whether fpMul takes the MULX/ADCX/ADOX form; set once from the processor (kGmCpu).
extern bool gFieldAdx;

// Field p.
inline void fpAdd(Fe& r, const Fe& a, const Fe& b)
{
    modAdd<kP>(r, a, b);
}
inline void fpSub(Fe& r, const Fe& a, const Fe& b)
{
    modSub<kP>(r, a, b);
}
// r = a / 2 mod p: add p when a is odd (under a mask), then shift the 257-bit sum.
inline void fpHalf(Fe& r, const Fe& a)
{
    const u64 odd = ctBarrier(0 - (a.v[0] & 1));
    u64 t[4];
    unsigned char c = _addcarry_u64(0, a.v[0], kP.m[0] & odd, &t[0]);
    c = _addcarry_u64(c, a.v[1], kP.m[1] & odd, &t[1]);
    c = _addcarry_u64(c, a.v[2], kP.m[2] & odd, &t[2]);
    c = _addcarry_u64(c, a.v[3], kP.m[3] & odd, &t[3]);
    r.v[0] = (t[0] >> 1) | (t[1] << 63);
    r.v[1] = (t[1] >> 1) | (t[2] << 63);
    r.v[2] = (t[2] >> 1) | (t[3] << 63);
    r.v[3] = (t[3] >> 1) | (static_cast<u64>(c) << 63);
}

__attribute__((always_inline)) inline void fpMul(Fe& r, const Fe& a, const Fe& b)
{
    if (gFieldAdx)
        fpMulAdx(r, a, b);
    else
        montMul<kP>(r, a, b);
}
__attribute__((always_inline)) inline void fpSqr(Fe& r, const Fe& a)
{
    if (gFieldAdx)
        fpSqrAdx(r, a);
    else
        montMul<kP>(r, a, a);
}
// r = a^(p-2) = a^-1 (0 for 0), by a fixed chain: constant time.
void fpInv(Fe& r, const Fe& a);

// Scalars mod n. r = a^(n-2) = a^-1 (0 for 0), fixed windows of a public exponent: constant time.
void fnInv(Fe& r, const Fe& a);

// Big-endian 32 bytes <-> plain limbs.
void feFromBytes(Fe& r, const unsigned char in[32]);
void feToBytes(unsigned char out[32], const Fe& a);

} // namespace kgm
