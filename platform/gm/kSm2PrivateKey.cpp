// An SM2 private key kept open between signatures.
#include "kSm2PrivateKey.h"

#include <openssl/crypto.h>

#include "kGmOpenSsl.h"
#include "kSm2Curve_p.h"
#include "kSm2Secret_p.h"

struct kSm2PrivateKey::Impl
{
    kGmEngine engine = kGmEngine::Ours;
    kSm2Point xy{};
    kgm::Fe d{}; // plain
    kgm::Fe dInv{}; // (1 + d)^-1 mod n, Montgomery form
    kOssl<EVP_PKEY> key;

    ~Impl()
    {
        OPENSSL_cleanse(&d, sizeof d);
        OPENSSL_cleanse(&dInv, sizeof dInv);
    }
};

namespace {

using namespace kgm;

const kSm2Point kNoPoint{};

// GB/T 32918.2 6.1 steps A3 to A6 with k given, in constant time: r = (e + x1) mod n and
// s = (1 + d)^-1 (k - r d) = (1 + d)^-1 (k + r) - r mod n. Only the one bit saying that k must
// be drawn again (k out of range, r = 0, r + k = n, s = 0) is branched on.
bool signCore(const Fe& dInv, const kSm2Digest& e, const Fe& k, kSm2Signature& rs)
{
    u64 bad = ~inRangeMask(k, kN.m);
    Aff kG;
    mulBaseCt(kG, k);
    Fe x1;
    fromMont<kP>(x1, kG.x);
    reduceOnce<kN>(x1, x1.v[0], x1.v[1], x1.v[2], x1.v[3], 0); // x1 < p < 2n
    Fe ePlain;
    feFromBytes(ePlain, e.data());
    reduceOnce<kN>(ePlain, ePlain.v[0], ePlain.v[1], ePlain.v[2], ePlain.v[3], 0);
    Fe r, rk, s;
    modAdd<kN>(r, ePlain, x1);
    modAdd<kN>(rk, r, k);
    bad |= feZeroMask(r) | feZeroMask(rk);
    montMul<kN>(s, dInv, rk); // Montgomery times plain: the plain product
    modSub<kN>(s, s, r);
    bad |= feZeroMask(s);
    const bool ok = !publishedBit(bad);
    if (ok) {
        feToBytes(rs.data(), r);
        feToBytes(rs.data() + 32, s);
    }
    OPENSSL_cleanse(&kG, sizeof kG);
    OPENSSL_cleanse(&x1, sizeof x1);
    OPENSSL_cleanse(&rk, sizeof rk);
    OPENSSL_cleanse(&s, sizeof s);
    return ok;
}

} // namespace

kSm2PrivateKey::kSm2PrivateKey() = default;
kSm2PrivateKey::~kSm2PrivateKey() = default;
kSm2PrivateKey::kSm2PrivateKey(kSm2PrivateKey&&) noexcept = default;
kSm2PrivateKey& kSm2PrivateKey::operator=(kSm2PrivateKey&&) noexcept = default;

bool kSm2PrivateKey::assign(const kSm2Scalar& d, kGmEngine engine)
{
    m_impl.reset();
    auto impl = std::make_unique<Impl>();
    impl->engine = engine;
    feFromBytes(impl->d, d.data());
    if (!publishedBit(inRangeMask(impl->d, kNMinus1)))
        return false;
    if (engine == kGmEngine::OpenSsl) {
        if (!kGmOpenSsl::multiplyBase(d, impl->xy))
            return false;
        impl->key = kGmOpenSsl::keyPair(d, impl->xy);
        if (!impl->key)
            return false;
    } else {
        Aff p;
        mulBaseCt(p, impl->d);
        affToBytes(impl->xy.data(), p);
        // (1 + d)^-1 by Fermat; Montgomery exponentiation keeps the Montgomery form.
        const Fe one = {{1, 0, 0, 0}};
        Fe t;
        modAdd<kN>(t, impl->d, one);
        toMont<kN>(t, t);
        fnInv(impl->dInv, t);
        OPENSSL_cleanse(&t, sizeof t);
    }
    m_impl = std::move(impl);
    return true;
}

bool kSm2PrivateKey::generate(kGmEngine engine)
{
    m_impl.reset();
    kSm2Scalar d{};
    bool ok = false;
    if (engine == kGmEngine::OpenSsl) {
        kSm2Point xy;
        ok = kGmOpenSsl::generate(d, xy) && assign(d, engine);
    } else {
        for (int i = 0; i < kMaxDraws && !ok; ++i) {
            if (!drawSecret(d))
                break;
            Fe candidate;
            feFromBytes(candidate, d.data());
            const bool inRange = publishedBit(inRangeMask(candidate, kNMinus1));
            OPENSSL_cleanse(&candidate, sizeof candidate);
            ok = inRange && assign(d, engine);
        }
    }
    OPENSSL_cleanse(d.data(), d.size());
    return ok;
}

void kSm2PrivateKey::clear()
{
    m_impl.reset();
}

kGmEngine kSm2PrivateKey::engine() const
{
    return m_impl ? m_impl->engine : kGmEngine::Ours;
}

const kSm2Point& kSm2PrivateKey::publicPoint() const
{
    return m_impl ? m_impl->xy : kNoPoint;
}

bool kSm2PrivateKey::exportScalar(kSm2Scalar& d) const
{
    if (!m_impl)
        return false;
    feToBytes(d.data(), m_impl->d);
    return true;
}

bool kSm2PrivateKey::sign(const kSm2Digest& e, kSm2Signature& rs) const
{
    if (!m_impl)
        return false;
    if (m_impl->engine == kGmEngine::OpenSsl)
        return kGmOpenSsl::sign(m_impl->key.get(), e, rs);
    kSm2Scalar bytes{};
    Fe k{};
    bool ok = false;
    for (int i = 0; i < kMaxDraws && !ok; ++i) {
        if (!drawSecret(bytes))
            break;
        feFromBytes(k, bytes.data());
        ok = publishedBit(inRangeMask(k, kN.m)) && signCore(m_impl->dInv, e, k, rs);
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    OPENSSL_cleanse(&k, sizeof k);
    return ok;
}

bool kSm2PrivateKey::signWithNonce(const kSm2Digest& e, const kSm2Scalar& k,
                                   kSm2Signature& rs) const
{
    if (!m_impl || m_impl->engine != kGmEngine::Ours)
        return false;
    Fe kPlain;
    feFromBytes(kPlain, k.data());
    const bool ok = signCore(m_impl->dInv, e, kPlain, rs);
    OPENSSL_cleanse(&kPlain, sizeof kPlain);
    return ok;
}
