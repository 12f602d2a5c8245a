// Inversions modulo p and n, and the byte forms of field and scalar values.
#include "kSm2Field_p.h"

namespace kgm {

namespace {

void fpSqrN(Fe& r, const Fe& a, int n)
{
    fpSqr(r, a);
    for (int i = 1; i < n; ++i)
        fpSqr(r, r);
}

} // namespace

void fpInv(Fe& r, const Fe& a)
{
    // p - 2 = FFFFFFFE FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 00000000 FFFFFFFF FFFFFFFD: runs of
    // ones built from a^(2^k - 1), 256 squarings and 15 products whatever a is.
    Fe x2, x3, x6, x12, x15, x30, x31, x32, t;
    fpSqr(t, a);
    fpMul(x2, t, a);
    fpSqr(t, x2);
    fpMul(x3, t, a);
    fpSqrN(t, x3, 3);
    fpMul(x6, t, x3);
    fpSqrN(t, x6, 6);
    fpMul(x12, t, x6);
    fpSqrN(t, x12, 3);
    fpMul(x15, t, x3);
    fpSqrN(t, x15, 15);
    fpMul(x30, t, x15);
    fpSqr(t, x30);
    fpMul(x31, t, a);
    fpSqr(t, x31);
    fpMul(x32, t, a);

    fpSqr(t, x31); // 31 ones, then one zero
    for (int i = 0; i < 4; ++i) { // 128 ones
        fpSqrN(t, t, 32);
        fpMul(t, t, x32);
    }
    fpSqrN(t, t, 32); // 32 zeros
    fpSqrN(t, t, 32);
    fpMul(t, t, x32); // 32 ones
    fpSqrN(t, t, 30);
    fpMul(t, t, x30); // 30 ones
    fpSqrN(t, t, 2);
    fpMul(r, t, a); // 0, 1
}

void fnInv(Fe& r, const Fe& a)
{
    // n - 2, most significant limb first; its digits are public, so fixed 4-bit windows
    // indexed by them leak nothing about a.
    static constexpr u64 kExp[4] = {0x53BBF40939D54121ull, 0x7203DF6B21C6052Bull,
                                    0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFEFFFFFFFFull};
    Fe pow[16];
    pow[0] = montOne<kN>();
    pow[1] = a;
    for (int i = 2; i < 16; ++i)
        montMul<kN>(pow[i], pow[i - 1], a);
    Fe t = pow[0];
    for (int limb = 3; limb >= 0; --limb) {
        for (int shift = 60; shift >= 0; shift -= 4) {
            for (int s = 0; s < 4; ++s)
                montMul<kN>(t, t, t);
            montMul<kN>(t, t, pow[(kExp[limb] >> shift) & 0xF]);
        }
    }
    r = t;
}

void feFromBytes(Fe& r, const unsigned char in[32])
{
    for (int limb = 0; limb < 4; ++limb) {
        const unsigned char* p = in + 8 * (3 - limb);
        u64 v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | p[i];
        r.v[limb] = v;
    }
}

void feToBytes(unsigned char out[32], const Fe& a)
{
    for (int limb = 0; limb < 4; ++limb) {
        unsigned char* p = out + 8 * (3 - limb);
        for (int i = 0; i < 8; ++i)
            p[i] = static_cast<unsigned char>(a.v[limb] >> (56 - 8 * i));
    }
}

} // namespace kgm
