// Points of the SM2 curve: Jacobian formulas for a = -3, the comb table of the base point,
// constant-time k*G and variable-time s*G + t*P.
#include "kSm2Curve_p.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <openssl/crypto.h>

namespace kgm {

namespace {

// b, xG and yG of GB/T 32918.5 in Montgomery form.
constexpr Fe kB = {{0x90D230632BC0DD42ull, 0x71CF379AE9B537ABull, 0x527981505EA51C3Cull,
                    0x240FE188BA20E2C8ull}};
constexpr Aff kG = {{{0x61328990F418029Eull, 0x3E7981EDDCA6C050ull, 0xD6A1ED99AC24C3C3ull,
                      0x91167A5EE1C13B05ull}},
                    {{0xC1354E593C2D0DDDull, 0xC1F5E5788D3295FAull, 0x8D4CFB066E2A48F8ull,
                      0x63CD65D481D735BDull}}};
constexpr Fe kZero = {{0, 0, 0, 0}};

// Signed windows of 7 bits: digits -64..64, so a window's table holds 1..64 times its base.
// 37 windows cover 259 bits; a scalar below 2^256 leaves the top digit non-negative.
constexpr int kWindowBits = 7;
constexpr int kWindows = 37;
constexpr int kEntries = 64;

struct BaseTable
{
    Aff pt[kWindows][kEntries]; // pt[w][j] = (j + 1) * 2^(7w) * G
};

Jac infinity()
{
    return {montOne<kP>(), montOne<kP>(), kZero};
}

// Doubling for a = -3 (Guide to Elliptic Curve Cryptography, algorithm 3.21): 4M + 4S and ten
// additions, halvings included. Infinity (Z = 0) stays infinity; no point of odd order has
// Y = 0, so there is no other exception.
void dbl(Jac& r, const Jac& a)
{
    Fe t1, t2, t3, y3, z3, x3;
    fpSqr(t1, a.z);
    fpSub(t2, a.x, t1);
    fpAdd(t1, a.x, t1);
    fpMul(t2, t2, t1);
    fpAdd(t1, t2, t2);
    fpAdd(t2, t1, t2); // alpha = 3 (X - Z^2)(X + Z^2)
    fpAdd(y3, a.y, a.y);
    fpMul(z3, y3, a.z); // Z3 = 2 Y Z
    fpSqr(y3, y3); // 4 Y^2
    fpMul(t3, y3, a.x); // 4 X Y^2
    fpSqr(y3, y3);
    fpHalf(y3, y3); // 8 Y^4
    fpSqr(x3, t2);
    fpAdd(t1, t3, t3);
    fpSub(x3, x3, t1); // X3 = alpha^2 - 8 X Y^2
    fpSub(t1, t3, x3);
    fpMul(t1, t1, t2);
    fpSub(r.y, t1, y3); // Y3 = alpha (4 X Y^2 - X3) - 8 Y^4
    r.x = x3;
    r.z = z3;
}

// The end of an addition (add-1998-cmo): from U1, S1 of the first point, H = U2 - U1,
// R = S2 - S1 and the product of the Z coordinates, X3 = R^2 - H^3 - 2 U1 H^2,
// Y3 = R (U1 H^2 - X3) - S1 H^3, Z3 = Z1 Z2 H.
void addFinish(Jac& r, const Fe& u1, const Fe& s1, const Fe& h, const Fe& rr, const Fe& zz)
{
    Fe hh, hhh, v, t, x3, y3, z3;
    fpSqr(hh, h);
    fpMul(hhh, h, hh);
    fpMul(v, u1, hh);
    fpSqr(x3, rr);
    fpSub(x3, x3, hhh);
    fpSub(x3, x3, v);
    fpSub(x3, x3, v);
    fpSub(t, v, x3);
    fpMul(t, rr, t);
    fpMul(y3, s1, hhh);
    fpSub(y3, t, y3);
    fpMul(z3, zz, h);
    r.x = x3;
    r.y = y3;
    r.z = z3;
}

// The shared part of mixed addition (Z2 = 1, 8M + 3S). h and rr are the differences that
// vanish when b equals a (both zero) or -a (h zero only).
void maddCore(Jac& r, Fe& h, Fe& rr, const Jac& a, const Aff& b)
{
    Fe z1z1, u2, s2, t;
    fpSqr(z1z1, a.z);
    fpMul(u2, b.x, z1z1);
    fpMul(t, a.z, z1z1);
    fpMul(s2, b.y, t);
    fpSub(h, u2, a.x);
    fpSub(rr, s2, a.y);
    addFinish(r, a.x, a.y, h, rr, a.z);
}

// r = s, the formulas' a + b, with the cases of infinity on either side taken by masks (bInf
// all ones when b stands for infinity).
void takeInfinities(Jac& r, Jac s, const Jac& a, const Aff& b, u64 bInf)
{
    const u64 aInf = feZeroMask(a.z);
    const Fe one = montOne<kP>();
    ctSelect(s.x, aInf, b.x, s.x);
    ctSelect(s.y, aInf, b.y, s.y);
    ctSelect(s.z, aInf, one, s.z);
    ctSelect(r.x, bInf, a.x, s.x);
    ctSelect(r.y, bInf, a.y, s.y);
    ctSelect(r.z, bInf, a.z, s.z);
}

// Constant-time a + b with b affine, infinity on either side included. a = b is not: in the comb
// the running sum holds a multiple of G smaller in size than the next window's entry, so it can
// neither equal it nor, for 1 <= k <= n-1, wrap around to it (mulBaseCt).
void maddCt(Jac& r, const Jac& a, const Aff& b, u64 bInf)
{
    Jac s;
    Fe h, rr;
    maddCore(s, h, rr, a, b);
    takeInfinities(r, s, a, b, bInf);
}

// maddCt for any a and b, a = b included: the doubling of a is computed every time and taken
// when both differences vanish; a = -b leaves Z = 0, the point at infinity, by itself.
void maddCtComplete(Jac& r, const Jac& a, const Aff& b, u64 bInf)
{
    Jac s, twice;
    Fe h, rr;
    maddCore(s, h, rr, a, b);
    dbl(twice, a);
    const u64 same = feZeroMask(h) & feZeroMask(rr);
    ctSelect(s.x, same, twice.x, s.x);
    ctSelect(s.y, same, twice.y, s.y);
    ctSelect(s.z, same, twice.z, s.z);
    takeInfinities(r, s, a, b, bInf);
}

bool isZero(const Fe& a)
{
    return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0;
}

bool isInfinity(const Jac& a)
{
    return isZero(a.z);
}

// Variable-time mixed addition, every case handled.
void maddVar(Jac& r, const Jac& a, const Aff& b)
{
    if (isInfinity(a)) {
        r = {b.x, b.y, montOne<kP>()};
        return;
    }
    Jac s;
    Fe h, rr;
    maddCore(s, h, rr, a, b);
    if (isZero(h)) {
        if (isZero(rr))
            dbl(r, a);
        else
            r = infinity();
        return;
    }
    r = s;
}

// Variable-time Jacobian addition (add-1998-cmo-2, 12M + 4S), every case handled.
void addVar(Jac& r, const Jac& a, const Jac& b)
{
    if (isInfinity(a)) {
        r = b;
        return;
    }
    if (isInfinity(b)) {
        r = a;
        return;
    }
    Fe z1z1, z2z2, u1, u2, s1, s2, h, rr, t;
    fpSqr(z1z1, a.z);
    fpSqr(z2z2, b.z);
    fpMul(u1, a.x, z2z2);
    fpMul(u2, b.x, z1z1);
    fpMul(t, b.z, z2z2);
    fpMul(s1, a.y, t);
    fpMul(t, a.z, z1z1);
    fpMul(s2, b.y, t);
    fpSub(h, u2, u1);
    fpSub(rr, s2, s1);
    if (isZero(h)) {
        if (isZero(rr))
            dbl(r, a);
        else
            r = infinity();
        return;
    }
    fpMul(t, a.z, b.z);
    addFinish(r, u1, s1, h, rr, t);
}

// Affine forms of n finite points with one inversion (Montgomery's trick). Public points only.
void batchToAffine(Aff* out, const Jac* in, std::size_t n)
{
    std::vector<Fe> prefix(n);
    prefix[0] = in[0].z;
    for (std::size_t i = 1; i < n; ++i)
        fpMul(prefix[i], prefix[i - 1], in[i].z);
    Fe inv;
    fpInv(inv, prefix[n - 1]);
    for (std::size_t i = n; i-- > 0;) {
        Fe zinv = inv;
        if (i > 0) {
            fpMul(zinv, inv, prefix[i - 1]);
            fpMul(inv, inv, in[i].z);
        }
        Fe zinv2, zinv3;
        fpSqr(zinv2, zinv);
        fpMul(zinv3, zinv2, zinv);
        fpMul(out[i].x, in[i].x, zinv2);
        fpMul(out[i].y, in[i].y, zinv3);
    }
}

std::unique_ptr<const BaseTable> buildBaseTable()
{
    auto table = std::make_unique<BaseTable>();
    std::vector<Jac> jac(static_cast<std::size_t>(kWindows) * kEntries);
    Jac base = {kG.x, kG.y, montOne<kP>()};
    for (int w = 0; w < kWindows; ++w) {
        Jac* row = &jac[static_cast<std::size_t>(w) * kEntries];
        row[0] = base;
        for (int j = 1; j < kEntries; ++j)
            addVar(row[j], row[j - 1], base);
        for (int i = 0; i < kWindowBits; ++i)
            dbl(base, base);
    }
    batchToAffine(&table->pt[0][0], jac.data(), jac.size());
    return table;
}

const BaseTable& baseTable()
{
    static const std::unique_ptr<const BaseTable> table = buildBaseTable();
    return *table;
}

// Signed digit of window w of W bits of a plain scalar below 2^256 (Booth recoding: the window's
// W bits plus the top bit of the window below): |digit| in 0..2^(W-1) and a mask set when it is
// negative. w is public; the scalar's bits only pass through arithmetic.
template <int W>
void boothDigit(const Fe& k, int w, u64& magnitude, u64& negative)
{
    const int pos = W * w - 1;
    u64 bits;
    if (pos < 0) {
        bits = k.v[0] << 1;
    } else {
        const int limb = pos >> 6;
        const int off = pos & 63;
        bits = k.v[limb] >> off;
        if (off > 63 - W && limb < 3)
            bits |= k.v[limb + 1] << (64 - off);
    }
    bits &= (u64{2} << W) - 1;
    const u64 v = (bits >> 1) + (bits & 1);
    negative = ctBarrier(0 - (bits >> W));
    magnitude = (v & ~negative) | (((u64{1} << W) - v) & negative);
}

// Signed windows of 5 bits for k*P: digits -16..16 over P's first sixteen multiples; 52 windows
// cover 260 bits, so the top digit of a scalar below 2^256 is not negative.
constexpr int kPointWindowBits = 5;
constexpr int kPointWindows = 52;
constexpr int kPointEntries = 16;

// Entry magnitude of a row of count entries (1..count), or (0, 0) for 0, reading every entry.
void scanCt(Aff& out, const Aff* row, int count, u64 magnitude)
{
    Aff acc = {kZero, kZero};
    for (int j = 0; j < count; ++j) {
        const u64 m = ctEqMask(static_cast<u64>(j + 1), magnitude);
        for (int l = 0; l < 4; ++l) {
            acc.x.v[l] |= row[j].x.v[l] & m;
            acc.y.v[l] |= row[j].y.v[l] & m;
        }
    }
    out = acc;
}

void toAffineCt(Aff& out, const Jac& a)
{
    Fe zinv, zinv2, zinv3;
    fpInv(zinv, a.z);
    fpSqr(zinv2, zinv);
    fpMul(zinv3, zinv2, zinv);
    fpMul(out.x, a.x, zinv2);
    fpMul(out.y, a.y, zinv3);
}

// Width-w NAF of a plain scalar below 2^256: odd digits of size below 2^(w-1), at most 257.
int wnaf(signed char* digits, const Fe& k, int w)
{
    const u64 window = u64{1} << w;
    u64 d[5] = {k.v[0], k.v[1], k.v[2], k.v[3], 0};
    int len = 0;
    while ((d[0] | d[1] | d[2] | d[3] | d[4]) != 0) {
        int digit = 0;
        if (d[0] & 1) {
            digit = static_cast<int>(d[0] & (window - 1));
            if (digit >= static_cast<int>(window / 2))
                digit -= static_cast<int>(window);
            unsigned char c;
            if (digit > 0) {
                c = _subborrow_u64(0, d[0], static_cast<u64>(digit), &d[0]);
                for (int i = 1; i < 5; ++i)
                    c = _subborrow_u64(c, d[i], 0, &d[i]);
            } else {
                c = _addcarry_u64(0, d[0], static_cast<u64>(-digit), &d[0]);
                for (int i = 1; i < 5; ++i)
                    c = _addcarry_u64(c, d[i], 0, &d[i]);
            }
        }
        digits[len++] = static_cast<signed char>(digit);
        for (int i = 0; i < 4; ++i)
            d[i] = (d[i] >> 1) | (d[i + 1] << 63);
        d[4] >>= 1;
    }
    return len;
}

// P, 3P, 5P, ... (n of them), affine. Public points only.
void oddMultiplesOf(Aff* out, std::size_t n, const Aff& p)
{
    std::vector<Jac> jac(n);
    jac[0] = {p.x, p.y, montOne<kP>()};
    Jac twice;
    dbl(twice, jac[0]);
    for (std::size_t i = 1; i < n; ++i)
        addVar(jac[i], jac[i - 1], twice);
    batchToAffine(out, jac.data(), n);
}

// P, 2P, ..., nP, affine. Public points only.
void multiplesOf(Aff* out, std::size_t n, const Aff& p)
{
    std::vector<Jac> jac(n);
    jac[0] = {p.x, p.y, montOne<kP>()};
    for (std::size_t i = 1; i < n; ++i)
        addVar(jac[i], jac[i - 1], jac[0]);
    batchToAffine(out, jac.data(), n);
}

// G, 3G, ..., 127G: the base point's window table in verification (width-8 NAF).
constexpr int kBaseNafWidth = 8;
constexpr int kPointNafWidth = 6;

struct BaseOddTable
{
    Aff pt[64];
};

const BaseOddTable& baseOddTable()
{
    static const std::unique_ptr<const BaseOddTable> table = [] {
        auto t = std::make_unique<BaseOddTable>();
        oddMultiplesOf(t->pt, 64, kG);
        return std::unique_ptr<const BaseOddTable>(std::move(t));
    }();
    return *table;
}

void negateY(Aff& a)
{
    fpSub(a.y, kZero, a.y);
}

} // namespace

bool affFromBytes(Aff& out, const unsigned char xy[64])
{
    Fe x, y;
    feFromBytes(x, xy);
    feFromBytes(y, xy + 32);
    if (!ltMask(x, kP.m) || !ltMask(y, kP.m))
        return false;
    toMont<kP>(x, x);
    toMont<kP>(y, y);
    Fe lhs, rhs, t;
    fpSqr(lhs, y);
    fpSqr(t, x);
    fpMul(rhs, t, x);
    fpAdd(t, x, x);
    fpAdd(t, t, x);
    fpSub(rhs, rhs, t);
    fpAdd(rhs, rhs, kB);
    if (!feEqMask(lhs, rhs))
        return false;
    out.x = x;
    out.y = y;
    return true;
}

void affToBytes(unsigned char xy[64], const Aff& a)
{
    Fe x, y;
    fromMont<kP>(x, a.x);
    fromMont<kP>(y, a.y);
    feToBytes(xy, x);
    feToBytes(xy + 32, y);
}

void mulBaseCt(Aff& out, const Fe& kPlain)
{
    // Why no window meets the running sum: after windows 0..w-1 the sum is m*G with
    // |m| <= 64 * (2^(7w) - 1) / 127, just over 2^(7w) / 2, and window w adds d * 2^(7w) * G with
    // 1 <= |d| <= 64. Below the top window both factors are far below n/2, so equal points would
    // need equal integers. In the top window (w = 36) d is 0..16 as k < 2^256: for d <= 15 the
    // values congruent to d * 2^252 nearest to 0 are d * 2^252 and d * 2^252 - n, both larger
    // than 0.6 * 2^252 in size; for d = 16, m = 2^256 - n would make k = m + 2^256 larger than n.
    // So maddCt never meets a = b.
    const BaseTable& table = baseTable();
    Jac acc = infinity();
    for (int w = 0; w < kWindows; ++w) {
        u64 magnitude, negative;
        boothDigit<kWindowBits>(kPlain, w, magnitude, negative);
        Aff t;
        scanCt(t, table.pt[w], kEntries, magnitude);
        Fe ny;
        fpSub(ny, kZero, t.y);
        ctSelect(t.y, negative, ny, t.y);
        const u64 tInf = ctEqMask(magnitude, 0);
        if (w == 0) {
            acc.x = t.x;
            acc.y = t.y;
            ctSelect(acc.z, tInf, kZero, montOne<kP>());
        } else {
            maddCt(acc, acc, t, tInf);
        }
        OPENSSL_cleanse(&t, sizeof t);
    }
    toAffineCt(out, acc);
    OPENSSL_cleanse(&acc, sizeof acc);
}

void mulCt(Aff& out, const Fe& kPlain, const Aff& p)
{
    // The table depends on P alone, which is public; only its reading depends on k.
    Aff table[kPointEntries];
    multiplesOf(table, kPointEntries, p);
    Jac acc = infinity();
    for (int w = kPointWindows - 1; w >= 0; --w) {
        for (int i = 0; i < kPointWindowBits; ++i)
            dbl(acc, acc);
        u64 magnitude, negative;
        boothDigit<kPointWindowBits>(kPlain, w, magnitude, negative);
        Aff t;
        scanCt(t, table, kPointEntries, magnitude);
        Fe ny;
        fpSub(ny, kZero, t.y);
        ctSelect(t.y, negative, ny, t.y);
        maddCtComplete(acc, acc, t, ctEqMask(magnitude, 0));
        OPENSSL_cleanse(&t, sizeof t);
    }
    toAffineCt(out, acc);
    OPENSSL_cleanse(&acc, sizeof acc);
}

void oddMultiples(OddMultiples& out, const Aff& p)
{
    oddMultiplesOf(out.pt, 16, p);
}

bool mulDoubleMatchesX(const Fe& sPlain, const Fe& tPlain, const OddMultiples& p,
                       const Fe& xModN)
{
    // Straus: one chain of doublings, the base point's digits (width-8 NAF, fixed table) and
    // P's (width-6 NAF, the key's table) added in as they come.
    const BaseOddTable& gTable = baseOddTable();
    signed char nafS[260], nafT[260];
    const int lenS = wnaf(nafS, sPlain, kBaseNafWidth);
    const int lenT = wnaf(nafT, tPlain, kPointNafWidth);
    Jac sum = infinity();
    for (int i = std::max(lenS, lenT) - 1; i >= 0; --i) {
        if (!isInfinity(sum))
            dbl(sum, sum);
        const int ds = i < lenS ? nafS[i] : 0;
        if (ds != 0) {
            Aff t = gTable.pt[(ds < 0 ? -ds : ds) / 2];
            if (ds < 0)
                negateY(t);
            maddVar(sum, sum, t);
        }
        const int dt = i < lenT ? nafT[i] : 0;
        if (dt != 0) {
            Aff t = p.pt[(dt < 0 ? -dt : dt) / 2];
            if (dt < 0)
                negateY(t);
            maddVar(sum, sum, t);
        }
    }

    if (isInfinity(sum))
        return false;
    // x = X / Z^2 is compared without inverting Z: x mod n = xModN means x = xModN or, when
    // that stays below p, x = xModN + n.
    Fe zz, cand;
    fpSqr(zz, sum.z);
    toMont<kP>(cand, xModN);
    fpMul(cand, cand, zz);
    if (feEqMask(cand, sum.x))
        return true;
    Fe plus;
    unsigned char c = _addcarry_u64(0, xModN.v[0], kN.m[0], &plus.v[0]);
    for (int i = 1; i < 4; ++i)
        c = _addcarry_u64(c, xModN.v[i], kN.m[i], &plus.v[i]);
    if (c || !ltMask(plus, kP.m))
        return false;
    toMont<kP>(cand, plus);
    fpMul(cand, cand, zz);
    return feEqMask(cand, sum.x) != 0;
}

} // namespace kgm
