// Folder-private: how secret scalars are drawn, and the one bit of a secret decision made public.
#pragma once

#include <openssl/rand.h>

#include "kGmCtHooks.h"
#include "kSm2.h"
#include "kSm2Field_p.h"

namespace kgm {

// Draws of a nonce or a key before giving up: a draw is refused with probability below 2^-32,
// so reaching this means a broken generator.
constexpr int kMaxDraws = 16;

// The low bit of a mask computed from secrets, published to the constant-time check: the
// decisions branched on (draw again, refuse) reveal nothing worth hiding.
inline bool publishedBit(u64 mask)
{
    unsigned char bit = static_cast<unsigned char>(mask & 1);
    kGmCtHooks::published(&bit, 1);
    return bit != 0;
}

// Fresh random 32 bytes from OpenSSL's private generator, marked secret for the check.
inline bool drawSecret(kSm2Scalar& out)
{
    if (RAND_priv_bytes(out.data(), static_cast<int>(out.size())) != 1)
        return false;
    kGmCtHooks::secret(out.data(), out.size());
    return true;
}

} // namespace kgm
