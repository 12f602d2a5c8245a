// An SM2 private key kept open between signatures, with its public point and (1 + d)^-1.
#pragma once

#include <memory>

#include "kSm2.h"

// The scalar lives in memory allocated by the object and is wiped when the object is cleared
// or destroyed. Signing is const and may run on several threads at once. With our engine every
// operation on d and on the nonce runs in constant time.
class kSm2PrivateKey
{
public:
    kSm2PrivateKey();
    ~kSm2PrivateKey();
    kSm2PrivateKey(kSm2PrivateKey&&) noexcept;
    kSm2PrivateKey& operator=(kSm2PrivateKey&&) noexcept;
    kSm2PrivateKey(const kSm2PrivateKey&) = delete;
    kSm2PrivateKey& operator=(const kSm2PrivateKey&) = delete;

    // Takes d, 1 <= d <= n-2 (GB/T 32918.2 6.1: 1 + d must be invertible), and computes its
    // public point. False, leaving the object empty, for another d or when OpenSSL fails.
    // The caller wipes its own copy of d.
    [[nodiscard]] bool assign(const kSm2Scalar& d, kGmEngine engine = kGmEngineChoice::current());
    // A new key from OpenSSL's private generator (RAND_priv_bytes for ours). False, leaving the
    // object empty, when the generator fails.
    [[nodiscard]] bool generate(kGmEngine engine = kGmEngineChoice::current());
    void clear();

    bool empty() const { return !m_impl; }
    kGmEngine engine() const;
    // X || Y of d*G; all zeros when empty.
    const kSm2Point& publicPoint() const;
    // Copies d out (to store a generated key); false when empty. The caller wipes the copy.
    [[nodiscard]] bool exportScalar(kSm2Scalar& d) const;

    // Signs the digest e (GB/T 32918.2 6.1) with a fresh nonce from RAND_priv_bytes, drawn
    // again on the (negligible) r = 0, r + k = n or s = 0. False for an empty key or when the
    // generator or OpenSSL fails.
    [[nodiscard]] bool sign(const kSm2Digest& e, kSm2Signature& rs) const;

    // Signs with the nonce k given, for known-answer and constant-time tests only: a k used
    // twice or guessable gives d away. Our engine only; false for the OpenSSL engine, an empty
    // key, k outside 1..n-1, or when r = 0, r + k = n or s = 0.
    [[nodiscard]] bool signWithNonce(const kSm2Digest& e, const kSm2Scalar& k,
                                     kSm2Signature& rs) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
