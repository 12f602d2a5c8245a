// An SM2 public key checked once and kept ready for verifications.
#pragma once

#include <memory>

#include "kSm2.h"

// Holds the point, decoded and checked, and what the engine needs to verify quickly: our
// window table of the point's odd multiples, or OpenSSL's key object. Verification is
// const and may run on several threads at once.
class kSm2PublicKey
{
public:
    kSm2PublicKey();
    ~kSm2PublicKey();
    kSm2PublicKey(kSm2PublicKey&&) noexcept;
    kSm2PublicKey& operator=(kSm2PublicKey&&) noexcept;
    kSm2PublicKey(const kSm2PublicKey&) = delete;
    kSm2PublicKey& operator=(const kSm2PublicKey&) = delete;

    // Takes X || Y. False, leaving the object empty, when the point is not on the curve, a
    // coordinate is >= p, or OpenSSL fails.
    [[nodiscard]] bool assign(const kSm2Point& xy, kGmEngine engine = kGmEngineChoice::current());
    void clear();

    bool empty() const { return !m_impl; }
    // The point; all zeros when empty.
    const kSm2Point& point() const;
    kGmEngine engine() const;

    // Whether rs is a signature of the digest e (GB/T 32918.2 7.1): 1 <= r, s <= n-1,
    // r + s != n and (e + x1) mod n = r for (x1, y1) = s*G + (r+s)*P. False for an empty key,
    // a wrong signature or an OpenSSL failure. Ours runs in variable time: all inputs are public.
    [[nodiscard]] bool verify(const kSm2Digest& e, const kSm2Signature& rs) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
