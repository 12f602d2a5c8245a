// Points of the SM2 curve y^2 = x^3 - 3x + b over F_p: the constant-time k*G of signing and key
// generation, the constant-time k*P of encryption, and the variable-time s*G + t*P of
// verification.
#pragma once

#include "kSm2Field_p.h"

namespace kgm {

// Montgomery coordinates.
struct Aff
{
    Fe x, y;
};
// x = X / Z^2, y = Y / Z^3; Z = 0 is the point at infinity.
struct Jac
{
    Fe x, y, z;
};

// Odd multiples P, 3P, ..., 31P of a public point, affine: its window table in verification,
// built once per key.
struct OddMultiples
{
    Aff pt[16];
};

// The point of big-endian X || Y; false when a coordinate is >= p or the point is not on the
// curve (so (0, 0), which stands for infinity in some encodings, is refused too). Public
// input: variable time.
[[nodiscard]] bool affFromBytes(Aff& out, const unsigned char xy[64]);
void affToBytes(unsigned char xy[64], const Aff& a);

// k*G for a plain scalar 1 <= k <= n-1, in constant time: a comb of fixed 7-bit signed windows
// over a table of the base point's multiples, every entry of a window read and masked. The
// result is affine (constant-time inversion); the caller keeps k within range.
void mulBaseCt(Aff& out, const Fe& kPlain);

// k*P for a plain scalar 1 <= k <= n-1 and a point P of the curve, in constant time in k (P is
// public): signed 5-bit windows over P's first sixteen multiples, every entry read and masked,
// every addition complete (equal and opposite points included). The result is affine.
void mulCt(Aff& out, const Fe& kPlain, const Aff& p);

void oddMultiples(OddMultiples& out, const Aff& p);

// Whether s*G + t*P, for public plain scalars s and t below n, has an affine x that equals
// xModN modulo n (xModN plain, below n); false when the sum is the point at infinity.
// Variable time: every input is public.
[[nodiscard]] bool mulDoubleMatchesX(const Fe& sPlain, const Fe& tPlain, const OddMultiples& p,
                                     const Fe& xModN);

} // namespace kgm
