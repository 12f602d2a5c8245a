// SM2 signatures (GB/T 32918.2) on the curve sm2p256v1: byte forms, the Z value and e, curve
// checks, public keys from private ones, one-shot verification. Ours or OpenSSL's engine.
#pragma once

#include <array>
#include <cstddef>

#include "kGmEngine.h"

// Every value is big-endian and fixed-size; callers keep their own forms (DER, key blocks).
using kSm2Scalar = std::array<unsigned char, 32>; // a private key d or a nonce k
using kSm2Point = std::array<unsigned char, 64>; // X || Y
using kSm2Digest = std::array<unsigned char, 32>; // Z, or e = SM3(Z || M)
using kSm2Signature = std::array<unsigned char, 64>; // r || s

class kSm2
{
public:
    kSm2() = delete;

    // ENTL is a 16-bit count of bits (GB/T 32918.2 5.5).
    static constexpr std::size_t kMaxIdLen = 8191;

    // Whether xy is a point of the curve with both coordinates below p. (0, 0), the usual
    // stand-in for infinity, is not on the curve.
    [[nodiscard]] static bool isOnCurve(const kSm2Point& xy,
                                        kGmEngine engine = kGmEngineChoice::current());

    // d * G into xy for 1 <= d <= n-1; false, with xy untouched, for any other d or when
    // OpenSSL fails. Ours runs in constant time in d.
    [[nodiscard]] static bool publicFromPrivate(const kSm2Scalar& d, kSm2Point& xy,
                                                kGmEngine engine = kGmEngineChoice::current());

    // Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) (GB/T 32918.2 5.5) for the key xy
    // (not checked here). id may be null when idLen is 0. False for idLen > kMaxIdLen or when
    // SM3 fails. SM3 is OpenSSL's under both engines.
    [[nodiscard]] static bool zValue(const kSm2Point& xy, const unsigned char* id,
                                     std::size_t idLen, kSm2Digest& z);
    // e = SM3(Z || M), the value that is signed; msg may be null when msgLen is 0.
    [[nodiscard]] static bool digest(const kSm2Point& xy, const unsigned char* id,
                                     std::size_t idLen, const unsigned char* msg,
                                     std::size_t msgLen, kSm2Digest& e);

    // Whether rs is a signature of e under the key xy (kSm2PublicKey::verify). Decodes the key
    // on every call; keep a kSm2PublicKey for repeated checks against one key.
    [[nodiscard]] static bool verify(const kSm2Point& xy, const kSm2Digest& e,
                                     const kSm2Signature& rs,
                                     kGmEngine engine = kGmEngineChoice::current());
};
