// Our SM2 and SM4 against OpenSSL's on the same fuzzed inputs; any disagreement aborts.
// The first byte picks the operation, the rest fills its fixed-size inputs:
//   0: verification of (r, s) on e under a point;
//   1: the same, with e solved for so that the signature is valid when the point is;
//   2: d*G from a scalar;
//   3: a private key from a scalar, then a signature with a given nonce and a fresh one;
//   4: SM4 ECB, CBC and CTR of the remaining bytes under a key, on every path here.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/obj_mac.h>

#include "kOsslHandles.h"
#include "kSm2.h"
#include "kSm2PrivateKey.h"
#include "kSm2PublicKey.h"
#include "kSm4.h"

namespace {

// A cursor over the input: fixed-size pieces, zero-filled when the input runs out.
class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    template <std::size_t N>
    std::array<unsigned char, N> take()
    {
        std::array<unsigned char, N> a{};
        const std::size_t n = std::min(N, m_size);
        if (n)
            std::memcpy(a.data(), m_data, n);
        m_data += n;
        m_size -= n;
        return a;
    }
    std::vector<unsigned char> rest() const { return std::vector<unsigned char>(m_data, m_data + m_size); }

private:
    const uint8_t* m_data;
    size_t m_size;
};

void require(bool ok)
{
    if (!ok)
        std::abort();
}

bool same(const unsigned char* a, const unsigned char* b, std::size_t n)
{
    return n == 0 || std::memcmp(a, b, n) == 0;
}

bool verifyBoth(const kSm2Point& xy, const kSm2Digest& e, const kSm2Signature& rs)
{
    kSm2PublicKey ours, theirs;
    const bool oursOk = ours.assign(xy, kGmEngine::Ours);
    require(oursOk == theirs.assign(xy, kGmEngine::OpenSsl));
    require(oursOk == kSm2::isOnCurve(xy, kGmEngine::Ours));
    require(oursOk == kSm2::isOnCurve(xy, kGmEngine::OpenSsl));
    if (!oursOk)
        return false;
    const bool valid = ours.verify(e, rs);
    require(valid == theirs.verify(e, rs));
    return valid;
}

// e = r - x(s*G + (r+s)*P) mod n by OpenSSL's arithmetic; false when that point is infinity.
// inRange: 1 <= r, s <= n-1 and r + s != n, so that the signature must verify.
bool solveDigest(const kSm2Point& xy, const kSm2Signature& rs, kSm2Digest& e, bool& inRange)
{
    auto bn = [](const unsigned char* p) { return kOssl<BIGNUM>(BN_bin2bn(p, 32, nullptr)); };
    kOssl<BN_CTX> ctx(BN_CTX_new());
    kOssl<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_sm2));
    kOssl<EC_POINT> p(EC_POINT_new(group.get())), sum(EC_POINT_new(group.get()));
    auto x = bn(xy.data()), y = bn(xy.data() + 32), r = bn(rs.data()), s = bn(rs.data() + 32);
    kOssl<BIGNUM> t(BN_new()), x1(BN_new());
    const BIGNUM* n = EC_GROUP_get0_order(group.get());
    require(ctx && group && p && sum && t && x1
            && EC_POINT_set_affine_coordinates(group.get(), p.get(), x.get(), y.get(), ctx.get())
            && BN_mod_add(t.get(), r.get(), s.get(), n, ctx.get())
            && EC_POINT_mul(group.get(), sum.get(), s.get(), p.get(), t.get(), ctx.get()));
    inRange = !BN_is_zero(r.get()) && !BN_is_zero(s.get()) && BN_cmp(r.get(), n) < 0
        && BN_cmp(s.get(), n) < 0 && !BN_is_zero(t.get());
    if (EC_POINT_is_at_infinity(group.get(), sum.get()))
        return false;
    require(EC_POINT_get_affine_coordinates(group.get(), sum.get(), x1.get(), nullptr, ctx.get())
            && BN_mod_sub(t.get(), r.get(), x1.get(), n, ctx.get())
            && BN_bn2binpad(t.get(), e.data(), 32) == 32);
    return true;
}

void fuzzVerify(Input& in, bool solve)
{
    const kSm2Point xy = in.take<64>();
    kSm2Digest e = in.take<32>();
    const kSm2Signature rs = in.take<64>();
    if (!solve) {
        verifyBoth(xy, e, rs);
        return;
    }
    // A fuzzed x with its curve y, so the solved case meets real points.
    kSm2Point onCurve{};
    if (!kSm2::publicFromPrivate(in.take<32>(), onCurve, kGmEngine::OpenSsl))
        onCurve = xy;
    bool inRange = false;
    if (!kSm2::isOnCurve(onCurve, kGmEngine::OpenSsl) || !solveDigest(onCurve, rs, e, inRange))
        return;
    require(verifyBoth(onCurve, e, rs) == inRange);
}

void fuzzMultiply(Input& in)
{
    const kSm2Scalar d = in.take<32>();
    kSm2Point ours{}, theirs{};
    const bool ok = kSm2::publicFromPrivate(d, ours, kGmEngine::Ours);
    require(ok == kSm2::publicFromPrivate(d, theirs, kGmEngine::OpenSsl));
    require(!ok || ours == theirs);
}

void fuzzSign(Input& in)
{
    const kSm2Scalar d = in.take<32>();
    const kSm2Digest e = in.take<32>();
    const kSm2Scalar k = in.take<32>();
    kSm2PrivateKey ours, theirs;
    const bool ok = ours.assign(d, kGmEngine::Ours);
    require(ok == theirs.assign(d, kGmEngine::OpenSsl));
    if (!ok)
        return;
    require(ours.publicPoint() == theirs.publicPoint());
    kSm2Signature rs{};
    if (ours.signWithNonce(e, k, rs))
        require(kSm2::verify(ours.publicPoint(), e, rs, kGmEngine::OpenSsl));
    require(ours.sign(e, rs) && verifyBoth(ours.publicPoint(), e, rs));
    require(theirs.sign(e, rs) && verifyBoth(ours.publicPoint(), e, rs));
}

void fuzzSm4(Input& in)
{
    const kSm4::Key key = in.take<16>();
    const kSm4::Block iv = in.take<16>();
    const std::vector<unsigned char> data = in.rest();
    const std::size_t blocks = data.size() / 16;
    kSm4 reference;
    require(reference.setKey(key, kSm4::Path::OpenSsl));
    std::vector<unsigned char> ecb(data.size()), cbc(data.size()), ctr(data.size()), plain(data.size());
    kSm4::Block chain = iv, counter = iv;
    require(reference.encryptEcb(data.data(), ecb.data(), blocks)
            && reference.encryptCbc(chain, data.data(), cbc.data(), blocks)
            && reference.ctr(counter, data.data(), ctr.data(), data.size()));
    for (kSm4::Path path : {kSm4::Path::Avx512Gfni, kSm4::Path::Avx2Gfni, kSm4::Path::Avx2AesNi,
                            kSm4::Path::AesNi}) {
        kSm4 sm4;
        if (!sm4.setKey(key, path))
            continue;
        std::vector<unsigned char> out(data.size());
        require(sm4.encryptEcb(data.data(), out.data(), blocks)
                && same(out.data(), ecb.data(), blocks * 16));
        require(sm4.decryptEcb(ecb.data(), out.data(), blocks)
                && same(out.data(), data.data(), blocks * 16));
        chain = iv;
        require(sm4.encryptCbc(chain, data.data(), out.data(), blocks)
                && same(out.data(), cbc.data(), blocks * 16));
        chain = iv;
        require(sm4.decryptCbc(chain, cbc.data(), out.data(), blocks)
                && same(out.data(), data.data(), blocks * 16));
        counter = iv;
        require(sm4.ctr(counter, data.data(), out.data(), data.size()) && out == ctr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    Input in(data + 1, size - 1);
    switch (data[0] % 5) {
    case 0:
        fuzzVerify(in, false);
        break;
    case 1:
        fuzzVerify(in, true);
        break;
    case 2:
        fuzzMultiply(in);
        break;
    case 3:
        fuzzSign(in);
        break;
    default:
        fuzzSm4(in);
        break;
    }
    return 0;
}
