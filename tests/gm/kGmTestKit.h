// Helpers of the GM primitive tests: hex constants, random bytes, and an independent OpenSSL
// reference for point arithmetic and arithmetic modulo n.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "kSm2.h"

namespace gmtest {

// N bytes from 2N hex digits (spaces allowed); the test fails on a malformed constant.
template <std::size_t N>
std::array<unsigned char, N> hex(const char* text);
std::vector<unsigned char> hexBytes(const char* text);
std::string toHex(const unsigned char* p, std::size_t n);
template <std::size_t N>
std::string toHex(const std::array<unsigned char, N>& a)
{
    return toHex(a.data(), N);
}

std::vector<unsigned char> randomBytes(std::size_t n);
template <std::size_t N>
std::array<unsigned char, N> randomArray()
{
    std::array<unsigned char, N> a{};
    const std::vector<unsigned char> v = randomBytes(N);
    for (std::size_t i = 0; i < N; ++i)
        a[i] = v[i];
    return a;
}

// The curve's constants, big-endian.
extern const kSm2Scalar kOrder; // n
extern const kSm2Scalar kPrime; // p
extern const kSm2Point kBase; // G

// (a + b) mod n and (a - b) mod n of values below 2^256.
kSm2Scalar addModN(const kSm2Scalar& a, const kSm2Scalar& b);
kSm2Scalar subModN(const kSm2Scalar& a, const kSm2Scalar& b);

// s*G + t*P, or its x, by OpenSSL's EC_POINT_mul; false when the sum is infinity.
bool joint(const kSm2Scalar& s, const kSm2Scalar& t, const kSm2Point& p, kSm2Point& xy);
bool jointX(const kSm2Scalar& s, const kSm2Scalar& t, const kSm2Point& p, kSm2Scalar& x);

// SM2 encryption (GB/T 32918.4) of plain to p with the nonce k on OpenSSL's point arithmetic and
// SM3, as C1 || C3 || C2; empty when k*G or k*P is infinity.
std::vector<unsigned char> sm2EncryptReference(const kSm2Point& p, const kSm2Scalar& k,
                                               const std::vector<unsigned char>& plain);

// A digest e that makes (r, s) a valid signature under p: e = r - x(s*G + (r+s)*P) mod n.
// False when that point is infinity (no e works).
bool craftDigest(const kSm2Point& p, const kSm2Signature& rs, kSm2Digest& e);

// OpenSSL's EVP cipher `name` (SM4-ECB, SM4-CBC, SM4-CTR) over data, without padding: the
// reference the SM4 paths are held to.
std::vector<unsigned char> evpCipher(const char* name, bool encrypt, const unsigned char* key,
                                     const unsigned char* iv, const std::vector<unsigned char>& data);

} // namespace gmtest
