// An SM2 public key checked once and kept ready for verifications.
#include "kSm2PublicKey.h"

#include "kGmOpenSsl.h"
#include "kSm2Curve_p.h"

struct kSm2PublicKey::Impl
{
    kGmEngine engine = kGmEngine::Ours;
    kSm2Point xy{};
    kgm::OddMultiples table{};
    kOssl<EVP_PKEY> key;
};

namespace {

const kSm2Point kNoPoint{};

// Ours: r, s and e as plain limbs, the range checks, then s*G + (r+s)*P against r - e.
bool verifyOurs(const kgm::OddMultiples& table, const kSm2Digest& e, const kSm2Signature& rs)
{
    using namespace kgm;
    Fe r, s, ePlain;
    feFromBytes(r, rs.data());
    feFromBytes(s, rs.data() + 32);
    feFromBytes(ePlain, e.data());
    if (!inRangeMask(r, kN.m) || !inRangeMask(s, kN.m))
        return false;
    Fe t;
    modAdd<kN>(t, r, s);
    if (feZeroMask(t))
        return false;
    // e may exceed n; one subtraction brings any 256-bit value below it.
    reduceOnce<kN>(ePlain, ePlain.v[0], ePlain.v[1], ePlain.v[2], ePlain.v[3], 0);
    Fe x;
    modSub<kN>(x, r, ePlain);
    return mulDoubleMatchesX(s, t, table, x);
}

} // namespace

kSm2PublicKey::kSm2PublicKey() = default;
kSm2PublicKey::~kSm2PublicKey() = default;
kSm2PublicKey::kSm2PublicKey(kSm2PublicKey&&) noexcept = default;
kSm2PublicKey& kSm2PublicKey::operator=(kSm2PublicKey&&) noexcept = default;

bool kSm2PublicKey::assign(const kSm2Point& xy, kGmEngine engine)
{
    m_impl.reset();
    auto impl = std::make_unique<Impl>();
    impl->engine = engine;
    impl->xy = xy;
    if (engine == kGmEngine::OpenSsl) {
        impl->key = kGmOpenSsl::publicKey(xy);
        if (!impl->key)
            return false;
    } else {
        kgm::Aff p;
        if (!kgm::affFromBytes(p, xy.data()))
            return false;
        kgm::oddMultiples(impl->table, p);
    }
    m_impl = std::move(impl);
    return true;
}

void kSm2PublicKey::clear()
{
    m_impl.reset();
}

const kSm2Point& kSm2PublicKey::point() const
{
    return m_impl ? m_impl->xy : kNoPoint;
}

kGmEngine kSm2PublicKey::engine() const
{
    return m_impl ? m_impl->engine : kGmEngine::Ours;
}

bool kSm2PublicKey::verify(const kSm2Digest& e, const kSm2Signature& rs) const
{
    if (!m_impl)
        return false;
    if (m_impl->engine == kGmEngine::OpenSsl)
        return kGmOpenSsl::verify(m_impl->key.get(), e, rs);
    return verifyOurs(m_impl->table, e, rs);
}
