// Helpers of the GM primitive tests.
#include "kGmTestKit.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include "kOsslHandles.h"

namespace gmtest {

namespace {

// Short alias for the OpenSSL handle wrapper that owns every BIGNUM, context, group and point made
// below.
template <typename T>
using Own = kOssl<T>;

// Reads n bytes as a big-endian unsigned number into a new BIGNUM, so a 32-byte scalar or one
// coordinate of a point converts directly.
Own<BIGNUM> bn(const unsigned char* p, std::size_t n)
{
    return Own<BIGNUM>(BN_bin2bn(p, static_cast<int>(n), nullptr));
}

// Writes v back as exactly 32 big-endian bytes, left-padded with zeros (the value 5 gives 31 zero
// bytes, then 05); a value needing more than 32 bytes makes BN_bn2binpad return -1 and fails the
// test.
kSm2Scalar toScalar(const BIGNUM* v)
{
    kSm2Scalar out{};
    EXPECT_EQ(BN_bn2binpad(v, out.data(), 32), 32);
    return out;
}

// Returns the value of one hex digit in either case, or -1 for any other character so that
// hexBytes can report it.
int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Spaces are skipped anywhere, even between the two digits of one byte. For "0 4A", '0' and '4'
// make 0x04, and the lone 'A' is left over and reported as odd.
std::vector<unsigned char> hexBytes(const char* text)
{
    std::vector<unsigned char> out;
    int high = -1;
    for (const char* c = text; *c; ++c) {
        if (*c == ' ')
            continue;
        const int v = nibble(*c);
        EXPECT_GE(v, 0) << "bad hex constant " << text;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high << 4 | v));
            high = -1;
        }
    }
    // A digit still waiting here means the constant had an odd number of digits.
    EXPECT_LT(high, 0) << "odd hex constant " << text;
    return out;
}

// A constant of the wrong length is reported; at most N bytes are copied, and any bytes it lacks
// stay zero.
template <std::size_t N>
std::array<unsigned char, N> hex(const char* text)
{
    const std::vector<unsigned char> v = hexBytes(text);
    std::array<unsigned char, N> a{};
    EXPECT_EQ(v.size(), N) << text;
    std::memcpy(a.data(), v.data(), std::min(v.size(), N));
    return a;
}
// The template is defined only in this file, so these three sizes are the only ones other test
// files can link against.
template std::array<unsigned char, 16> hex<16>(const char*);
template std::array<unsigned char, 32> hex<32>(const char*);
template std::array<unsigned char, 64> hex<64>(const char*);

// Uppercase digits, high nibble first, so results compare as strings against the uppercase
// constants in the tests.
std::string toHex(const unsigned char* p, std::size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::vector<unsigned char> randomBytes(std::size_t n)
{
    std::vector<unsigned char> v(n);
    // A zero length returns an empty vector without calling RAND_bytes.
    if (n) {
        EXPECT_EQ(RAND_bytes(v.data(), static_cast<int>(n)), 1);
    }
    return v;
}

const kSm2Scalar kOrder =
    hex<32>("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");
const kSm2Scalar kPrime =
    hex<32>("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF");
const kSm2Point kBase = hex<64>("32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
                                "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");

namespace {

// Inputs may be anywhere below 2^256; BN_mod_add and BN_mod_sub always return a value in [0, n).
// For example, subModN(0, 1) gives n-1.
kSm2Scalar modN(const kSm2Scalar& a, const kSm2Scalar& b, bool add)
{
    Own<BN_CTX> ctx(BN_CTX_new());
    Own<BIGNUM> x = bn(a.data(), 32), y = bn(b.data(), 32), n = bn(kOrder.data(), 32);
    Own<BIGNUM> r(BN_new());
    EXPECT_TRUE(add ? BN_mod_add(r.get(), x.get(), y.get(), n.get(), ctx.get())
                    : BN_mod_sub(r.get(), x.get(), y.get(), n.get(), ctx.get()));
    return toScalar(r.get());
}

} // namespace

kSm2Scalar addModN(const kSm2Scalar& a, const kSm2Scalar& b)
{
    return modN(a, b, true);
}

kSm2Scalar subModN(const kSm2Scalar& a, const kSm2Scalar& b)
{
    return modN(a, b, false);
}

// EC_POINT_mul takes the generator's scalar first and P's second, so this computes s*G + t*P. A
// zero scalar drops its term: joint(k, 0, p) is k*G. P must be on the curve, or setting its
// coordinates fails the test.
bool joint(const kSm2Scalar& s, const kSm2Scalar& t, const kSm2Point& p, kSm2Point& xy)
{
    Own<BN_CTX> ctx(BN_CTX_new());
    Own<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_sm2));
    Own<EC_POINT> pt(EC_POINT_new(group.get())), sum(EC_POINT_new(group.get()));
    Own<BIGNUM> px = bn(p.data(), 32), py = bn(p.data() + 32, 32);
    Own<BIGNUM> sb = bn(s.data(), 32), tb = bn(t.data(), 32), xr(BN_new()), yr(BN_new());
    EXPECT_TRUE(EC_POINT_set_affine_coordinates(group.get(), pt.get(), px.get(), py.get(), ctx.get()));
    EXPECT_TRUE(EC_POINT_mul(group.get(), sum.get(), sb.get(), pt.get(), tb.get(), ctx.get()));
    // xy is left untouched when the sum is infinity.
    if (EC_POINT_is_at_infinity(group.get(), sum.get()))
        return false;
    EXPECT_TRUE(EC_POINT_get_affine_coordinates(group.get(), sum.get(), xr.get(), yr.get(), ctx.get()));
    // Each coordinate is padded to 32 bytes, so xy is x || y.
    const kSm2Scalar x = toScalar(xr.get()), y = toScalar(yr.get());
    std::memcpy(xy.data(), x.data(), 32);
    std::memcpy(xy.data() + 32, y.data(), 32);
    return true;
}

bool jointX(const kSm2Scalar& s, const kSm2Scalar& t, const kSm2Point& p, kSm2Scalar& x)
{
    kSm2Point xy;
    if (!joint(s, t, p, xy))
        return false;
    std::memcpy(x.data(), xy.data(), 32);
    return true;
}

std::vector<unsigned char> sm2EncryptReference(const kSm2Point& p, const kSm2Scalar& k,
                                               const std::vector<unsigned char>& plain)
{
    kSm2Point c1, shared;
    // C1 = k*G and the shared point (x2, y2) = k*P.
    if (!joint(k, kSm2Scalar{}, p, c1) || !joint(kSm2Scalar{}, k, p, shared))
        return {};
    const auto sm3 = [](std::initializer_list<std::pair<const unsigned char*, std::size_t>> parts) {
        Own<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
        std::vector<unsigned char> out(32);
        unsigned int len = 0;
        EXPECT_TRUE(EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr));
        for (const auto& [data, n] : parts)
            EXPECT_TRUE(EVP_DigestUpdate(ctx.get(), data, n));
        EXPECT_TRUE(EVP_DigestFinal_ex(ctx.get(), out.data(), &len));
        return out;
    };
    // The layout is 04 || C1 || C3 || C2, so a 45-byte message gives 1 + 64 + 32 + 45 = 142 bytes.
    std::vector<unsigned char> out{0x04};
    out.insert(out.end(), c1.begin(), c1.end());
    // C3 = SM3(x2 || M || y2), hashed in the order the parts are listed.
    const std::vector<unsigned char> c3 =
        sm3({{shared.data(), 32}, {plain.data(), plain.size()}, {shared.data() + 32, 32}});
    out.insert(out.end(), c3.begin(), c3.end());
    // KDF (GB/T 32918.4 5.4.3): SM3(x2 || y2 || ct) for ct = 1, 2, ... as 32-bit big-endian.
    for (std::size_t off = 0; off < plain.size(); off += 32) {
        const unsigned ct = static_cast<unsigned>(off / 32 + 1);
        const unsigned char counter[4] = {static_cast<unsigned char>(ct >> 24), static_cast<unsigned char>(ct >> 16),
                                          static_cast<unsigned char>(ct >> 8), static_cast<unsigned char>(ct)};
        const std::vector<unsigned char> t = sm3({{shared.data(), 64}, {counter, 4}});
        // The last block uses only part of its hash: for 45 bytes, ct = 1 covers bytes 0 to 31 and
        // ct = 2 covers bytes 32 to 44.
        for (std::size_t i = off; i < plain.size() && i < off + 32; ++i)
            out.push_back(static_cast<unsigned char>(plain[i] ^ t[i - off]));
    }
    return out;
}

bool craftDigest(const kSm2Point& p, const kSm2Signature& rs, kSm2Digest& e)
{
    kSm2Scalar r{}, s{};
    std::memcpy(r.data(), rs.data(), 32);
    std::memcpy(s.data(), rs.data() + 32, 32);
    kSm2Scalar x;
    // Verification takes x1 of s*G + t*P with t = (r + s) mod n and accepts when (e + x1) mod n
    // equals r, so solving for e gives r - x1. When r + s equals n, t is 0 and only s*G remains.
    if (!jointX(s, addModN(r, s), p, x))
        return false;
    // x may exceed n; reduce it before subtracting.
    e = subModN(r, addModN(x, kSm2Scalar{}));
    return true;
}

// With padding off, ECB and CBC input must be whole 16-byte blocks or the final step fails; out
// has one spare block of room and is cut to the bytes actually written.
std::vector<unsigned char> evpCipher(const char* name, bool encrypt, const unsigned char* key,
                                     const unsigned char* iv, const std::vector<unsigned char>& data)
{
    Own<EVP_CIPHER> cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
    Own<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    std::vector<unsigned char> out(data.size() + 16);
    int a = 0, b = 0;
    EXPECT_TRUE(cipher && ctx
                && EVP_CipherInit_ex2(ctx.get(), cipher.get(), key, iv, encrypt ? 1 : 0, nullptr)
                && EVP_CIPHER_CTX_set_padding(ctx.get(), 0)
                && EVP_CipherUpdate(ctx.get(), out.data(), &a, data.data(), static_cast<int>(data.size()))
                && EVP_CipherFinal_ex(ctx.get(), out.data() + a, &b));
    out.resize(static_cast<std::size_t>(a + b));
    return out;
}

} // namespace gmtest
