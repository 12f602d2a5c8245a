// SM2 verification of a precomputed digest.
#include "kSm2Verifier.h"

#include <cstring>

bool kSm2Verifier::prepare(const unsigned char* xy)
{
    const kGmEngine engine = kGmEngineChoice::current();
    if (!m_key.empty() && m_key.engine() == engine
        && std::memcmp(m_key.point().data(), xy, m_key.point().size()) == 0)
        return true;
    kSm2Point point;
    std::memcpy(point.data(), xy, point.size());
    return m_key.assign(point, engine);
}

int kSm2Verifier::verify(const unsigned char* xy, const unsigned char* digest,
                         const unsigned char* rs)
{
    if (!prepare(xy))
        return -1;
    kSm2Digest e;
    kSm2Signature sig;
    std::memcpy(e.data(), digest, e.size());
    std::memcpy(sig.data(), rs, sig.size());
    return m_key.verify(e, sig) ? 1 : 0;
}
