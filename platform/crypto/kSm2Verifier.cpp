// SM2 verification of a precomputed digest.
#include "kSm2Verifier.h"

#include <cstring>

bool kSm2Verifier::prepare(const unsigned char* xy)
{
    if (m_ctx && std::memcmp(m_xy.data(), xy, m_xy.size()) == 0)
        return true;
    m_ctx.reset();
    m_key = kSm2Crypto::publicKey(xy);
    if (!m_key)
        return false;
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0)
        return false;
    m_ctx = std::move(ctx);
    std::memcpy(m_xy.data(), xy, m_xy.size());
    return true;
}

int kSm2Verifier::verify(const unsigned char* xy, const unsigned char* digest,
                         const unsigned char* rs)
{
    if (!prepare(xy))
        return -1;
    // OpenSSL reads signatures as strict DER only, so the leniently read r and s go
    // back in canonical form.
    unsigned char der[kSm2Crypto::kMaxDerSignatureLen];
    const std::size_t derLen = kSm2Crypto::signatureToDer(rs, der);
    const int rc = EVP_PKEY_verify(m_ctx.get(), der, derLen, digest, kSm2Crypto::kDigestLen);
    if (rc == 1)
        return 1;
    return rc == 0 ? 0 : -1;
}
