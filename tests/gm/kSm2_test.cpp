// SM2 with either engine: the standards' examples, edge inputs, and both engines checking each
// other over random keys, messages and user IDs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kGmCpu.h"
#include "kGmTestKit.h"
#include "kSm2.h"
#include "kSm2PrivateKey.h"
#include "kSm2PublicKey.h"
#include "kSm4.h"

using gmtest::hex;
using gmtest::toHex;

namespace {

kGmEngine other(kGmEngine e)
{
    return e == kGmEngine::Ours ? kGmEngine::OpenSsl : kGmEngine::Ours;
}

kSm2Signature join(const kSm2Scalar& r, const kSm2Scalar& s)
{
    kSm2Signature rs{};
    std::memcpy(rs.data(), r.data(), 32);
    std::memcpy(rs.data() + 32, s.data(), 32);
    return rs;
}

kSm2Scalar small(unsigned v)
{
    kSm2Scalar a{};
    a[31] = static_cast<unsigned char>(v);
    a[30] = static_cast<unsigned char>(v >> 8);
    return a;
}

const kSm2Scalar kOne = small(1);
const kSm2Scalar kNMinus1 = hex<32>("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122");
const kSm2Scalar kNMinus2 = hex<32>("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54121");
const kSm2Scalar kTwoTo255 = hex<32>("8000000000000000000000000000000000000000000000000000000000000000");
// -G = (xG, p - yG).
const kSm2Point kNegBase = hex<64>("32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
                                   "43C8C95C0B098863A642311C9496DEAC2F56788239D5B8C0FD20CD1ADEC60F5F");
const kSm2Scalar kAllOnes = hex<32>("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");

// Our engine runs with each field arithmetic variant the processor has; OpenSSL's once.
struct Variant
{
    const char* name;
    kGmEngine engine;
    kGmCpu::Field field;
};

class Sm2 : public ::testing::TestWithParam<Variant>
{
protected:
    void SetUp() override
    {
        if (!kGmCpu::supported(GetParam().field))
            GTEST_SKIP() << "this processor lacks the field variant";
        m_saved = kGmCpu::field();
        kGmCpu::setField(GetParam().field);
    }
    void TearDown() override { kGmCpu::setField(m_saved); }
    kGmEngine engineUnderTest() const { return GetParam().engine; }

private:
    kGmCpu::Field m_saved = kGmCpu::Field::Portable;
};

INSTANTIATE_TEST_SUITE_P(Engines, Sm2,
                         ::testing::Values(Variant{"ours_adx", kGmEngine::Ours, kGmCpu::Field::Adx},
                                           Variant{"ours_portable", kGmEngine::Ours,
                                                   kGmCpu::Field::Portable},
                                           Variant{"openssl", kGmEngine::OpenSsl,
                                                   kGmCpu::Field::Portable}),
                         [](const ::testing::TestParamInfo<Variant>& param) {
                             return std::string(param.param.name);
                         });

// Worked examples. The first is the signature example on the recommended curve
// (GM/T 0003.5 / GB/T 32918.5 appendix) with every intermediate value; the second, from the
// LTE-V2X certificate management requirements, gives a key, e and (r, s) only.
struct Example
{
    const char* name;
    const char* d;
    const char* xy;
    const char* id; // null: Z and e are given, not derived
    const char* msg;
    const char* z;
    const char* e;
    const char* k; // null: nonce unknown
    const char* r;
    const char* s;
};

const Example kExamples[] = {
    {"GB/T 32918.5 signature example",
     "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8",
     "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
     "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13",
     "1234567812345678", "message digest",
     "B2E14C5C79C6DF5B85F4FE7ED8DB7A262B9DA7E07CCB0EA9F4747B8CCDA8A4F3",
     "F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640",
     "59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21",
     "F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3",
     "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA"},
    {"LTE-V2X certificate system verification example",
     "179E18AEE33872E1605E99E8BC6120F795E7C8F8A9CE607A4A7178682353A169",
     "1E5F89A574082C8B3611FBA8D065F308B48F64EEEF71303C75BA8E95D5BE8942"
     "7784EF220941DEEBCF5B3E3465980A309167346FFE050AE1007C2D2F3F105774",
     nullptr, nullptr, nullptr,
     "7AB12A19B645DFC636E20EA7AEB0E55EF3F3683887B2E076A8EB3294904EE5D4", nullptr,
     "DDF9075DD2D94705A12F425E51CB274CB8F4AE65B31C7CDDCD31C2BC3C552881",
     "208611DE09A7CC4E4876E69EF2E7C06A8539A467F20B0EA7FEEB2AFE9D595CC4"},
};

TEST_P(Sm2, StandardExamples)
{
    const kGmEngine engine = engineUnderTest();
    for (const Example& ex : kExamples) {
        SCOPED_TRACE(ex.name);
        const kSm2Scalar d = hex<32>(ex.d);
        const kSm2Point xy = hex<64>(ex.xy);
        const kSm2Digest e = hex<32>(ex.e);
        const kSm2Signature rs = join(hex<32>(ex.r), hex<32>(ex.s));

        kSm2Point derived{};
        ASSERT_TRUE(kSm2::publicFromPrivate(d, derived, engine));
        EXPECT_EQ(toHex(derived), toHex(xy));
        EXPECT_TRUE(kSm2::isOnCurve(xy, engine));

        if (ex.id) {
            const std::string id = ex.id, msg = ex.msg;
            const auto* idBytes = reinterpret_cast<const unsigned char*>(id.data());
            kSm2Digest z{}, e2{};
            ASSERT_TRUE(kSm2::zValue(xy, idBytes, id.size(), z));
            EXPECT_EQ(toHex(z), ex.z);
            ASSERT_TRUE(kSm2::digest(xy, idBytes, id.size(),
                                     reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), e2));
            EXPECT_EQ(toHex(e2), ex.e);
        }

        kSm2PublicKey pub;
        ASSERT_TRUE(pub.assign(xy, engine));
        EXPECT_TRUE(pub.verify(e, rs));
        EXPECT_TRUE(kSm2::verify(xy, e, rs, engine));

        kSm2PrivateKey key;
        ASSERT_TRUE(key.assign(d, engine));
        EXPECT_EQ(toHex(key.publicPoint()), toHex(xy));
        kSm2Signature fresh{};
        ASSERT_TRUE(key.sign(e, fresh));
        EXPECT_NE(toHex(fresh), toHex(rs)); // a fresh nonce
        EXPECT_TRUE(pub.verify(e, fresh));

        if (ex.k) {
            kSm2Signature known{};
            if (engine == kGmEngine::Ours) {
                ASSERT_TRUE(key.signWithNonce(e, hex<32>(ex.k), known));
                EXPECT_EQ(toHex(known), toHex(rs));
            } else {
                EXPECT_FALSE(key.signWithNonce(e, hex<32>(ex.k), known)); // ours only
            }
        }
    }
}

// Each engine's signatures verify under the other, and both judge every signature alike,
// over random keys, user IDs (0 to 40 bytes) and messages (0 to 300 bytes).
TEST_P(Sm2, SignaturesCrossEngines)
{
    const kGmEngine signer = engineUnderTest();
    const kGmEngine checker = other(signer);
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        kSm2PrivateKey key;
        ASSERT_TRUE(key.generate(signer));
        const std::vector<unsigned char> id = gmtest::randomBytes(gmtest::randomBytes(1)[0] % 41);
        std::vector<unsigned char> msg = gmtest::randomBytes(gmtest::randomBytes(2)[0] * 300u / 256u);
        kSm2Digest e{};
        ASSERT_TRUE(kSm2::digest(key.publicPoint(), id.data(), id.size(), msg.data(), msg.size(), e));
        kSm2Signature rs{};
        ASSERT_TRUE(key.sign(e, rs));

        kSm2PublicKey mine, theirs;
        ASSERT_TRUE(mine.assign(key.publicPoint(), signer));
        ASSERT_TRUE(theirs.assign(key.publicPoint(), checker));
        EXPECT_TRUE(mine.verify(e, rs));
        EXPECT_TRUE(theirs.verify(e, rs));

        // One flipped bit of e, r or s: both refuse.
        const unsigned bit = gmtest::randomBytes(1)[0];
        kSm2Digest badE = e;
        badE[bit % 32] ^= static_cast<unsigned char>(1u << (bit % 8));
        kSm2Signature badRs = rs;
        badRs[bit % 64] ^= static_cast<unsigned char>(1u << (bit % 8));
        EXPECT_FALSE(mine.verify(badE, rs));
        EXPECT_FALSE(theirs.verify(badE, rs));
        EXPECT_FALSE(mine.verify(e, badRs));
        EXPECT_FALSE(theirs.verify(e, badRs));

        // The stored scalar gives back the same key under the other engine.
        kSm2Scalar d{};
        ASSERT_TRUE(key.exportScalar(d));
        kSm2PrivateKey again;
        ASSERT_TRUE(again.assign(d, checker));
        EXPECT_EQ(toHex(again.publicPoint()), toHex(key.publicPoint()));
    }
}

// Public keys from private ones, at the edges of the range and at random, equal across engines.
TEST_P(Sm2, PublicFromPrivate)
{
    const kGmEngine engine = engineUnderTest();
    struct Row
    {
        const char* name;
        kSm2Scalar d;
        bool ok;
        const kSm2Point* expected;
    };
    const Row rows[] = {
        {"1", kOne, true, &gmtest::kBase},
        {"n-1", kNMinus1, true, &kNegBase},
        {"n-2", kNMinus2, true, nullptr},
        {"2^255", kTwoTo255, true, nullptr},
        {"2", small(2), true, nullptr},
        {"0", kSm2Scalar{}, false, nullptr},
        {"n", gmtest::kOrder, false, nullptr},
        {"2^256-1", kAllOnes, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kSm2Point xy{}, ref{};
        ASSERT_EQ(kSm2::publicFromPrivate(row.d, xy, engine), row.ok);
        if (!row.ok)
            continue;
        ASSERT_TRUE(kSm2::publicFromPrivate(row.d, ref, other(engine)));
        EXPECT_EQ(toHex(xy), toHex(ref));
        if (row.expected) {
            EXPECT_EQ(toHex(xy), toHex(*row.expected));
        }
        EXPECT_TRUE(kSm2::isOnCurve(xy, engine));
    }
    for (int i = 0; i < 100; ++i) {
        kSm2Scalar d = gmtest::randomArray<32>();
        d[0] &= 0x7F; // stays below n
        d[31] |= 1; // and above 0
        kSm2Point xy{}, ref{};
        ASSERT_TRUE(kSm2::publicFromPrivate(d, xy, engine));
        ASSERT_TRUE(kSm2::publicFromPrivate(d, ref, other(engine)));
        EXPECT_EQ(toHex(xy), toHex(ref)) << toHex(d);
    }
}

// Private keys: 1 + d must be invertible, so n-1 is refused for signing though it has a
// public point.
TEST_P(Sm2, PrivateKeyRange)
{
    const kGmEngine engine = engineUnderTest();
    struct Row
    {
        const char* name;
        kSm2Scalar d;
        bool ok;
    };
    const Row rows[] = {{"0", kSm2Scalar{}, false},   {"1", kOne, true},
                        {"n-2", kNMinus2, true},      {"n-1", kNMinus1, false},
                        {"n", gmtest::kOrder, false}, {"2^256-1", kAllOnes, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kSm2PrivateKey key;
        ASSERT_EQ(key.assign(row.d, engine), row.ok);
        EXPECT_EQ(key.empty(), !row.ok);
        if (!row.ok)
            continue;
        for (const kSm2Digest& e : {kSm2Digest{}, kAllOnes}) {
            kSm2Signature rs{};
            ASSERT_TRUE(key.sign(e, rs));
            EXPECT_TRUE(kSm2::verify(key.publicPoint(), e, rs, kGmEngine::Ours));
            EXPECT_TRUE(kSm2::verify(key.publicPoint(), e, rs, kGmEngine::OpenSsl));
        }
    }
    kSm2PrivateKey empty;
    kSm2Signature rs{};
    kSm2Scalar d{};
    EXPECT_FALSE(empty.sign(kSm2Digest{}, rs));
    EXPECT_FALSE(empty.exportScalar(d));
}

// Keys that must be refused: off the curve, infinity's usual encoding, coordinates >= p
// (including one congruent to a point of the curve).
TEST_P(Sm2, PublicKeyChecks)
{
    const kGmEngine engine = engineUnderTest();
    // (0, y) is on the curve; (p, y) names the same point with x >= p.
    const kSm2Point onCurve = hex<64>("0000000000000000000000000000000000000000000000000000000000000000"
                                      "FD4511E81736A60F07E88A83D6CF5A167FAE6D1A9C9330E76E232E00F5CDC154");
    kSm2Point xAtP = onCurve;
    std::memcpy(xAtP.data(), gmtest::kPrime.data(), 32);
    kSm2Point offCurve = gmtest::kBase;
    offCurve[63] ^= 1;
    kSm2Point yAllOnes = gmtest::kBase;
    std::memset(yAllOnes.data() + 32, 0xFF, 32);
    kSm2Point xAllOnes = gmtest::kBase;
    std::memset(xAllOnes.data(), 0xFF, 32);
    struct Row
    {
        const char* name;
        kSm2Point xy;
        bool ok;
    };
    const Row rows[] = {
        {"G", gmtest::kBase, true},       {"x = 0", onCurve, true},
        {"x = p", xAtP, false},           {"off the curve", offCurve, false},
        {"infinity (0, 0)", {}, false},   {"y = 2^256 - 1", yAllOnes, false},
        {"x = 2^256 - 1", xAllOnes, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(kSm2::isOnCurve(row.xy, engine), row.ok);
        kSm2PublicKey key;
        EXPECT_EQ(key.assign(row.xy, engine), row.ok);
        EXPECT_EQ(key.empty(), !row.ok);
        if (!row.ok) {
            EXPECT_FALSE(key.verify(kSm2Digest{}, join(kOne, kOne))); // an empty key
        }
    }
}

// Signatures at the edges of r and s: both engines give the expected answer. The valid rows
// are built by choosing r and s and solving for e, so the joint multiplication meets scalars
// 1, n-1 and 2^255 and keys G and -G, where s*G and t*P coincide or cancel.
TEST_P(Sm2, SignatureEdges)
{
    const kGmEngine engine = engineUnderTest();
    kSm2PrivateKey key;
    ASSERT_TRUE(key.generate(kGmEngine::OpenSsl));
    const kSm2Point xy = key.publicPoint();
    kSm2Digest e = gmtest::randomArray<32>();
    kSm2Signature good{};
    ASSERT_TRUE(key.sign(e, good));
    kSm2Scalar r{}, s{};
    std::memcpy(r.data(), good.data(), 32);
    std::memcpy(s.data(), good.data() + 32, 32);

    struct Row
    {
        const char* name;
        kSm2Signature rs;
    };
    const Row refused[] = {
        {"r = 0", join(kSm2Scalar{}, s)},
        {"s = 0", join(r, kSm2Scalar{})},
        {"r = n", join(gmtest::kOrder, s)},
        {"s = n", join(r, gmtest::kOrder)},
        {"r + s = n", join(r, gmtest::subModN(kSm2Scalar{}, r))},
        {"r = 2^256-1", join(kAllOnes, s)},
        {"s = 2^256-1", join(r, kAllOnes)},
    };
    // Each refused row gets the digest that would make the verification equation hold, so only
    // the range checks stand between it and acceptance.
    kSm2PublicKey pub;
    ASSERT_TRUE(pub.assign(xy, engine));
    EXPECT_TRUE(pub.verify(e, good));
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        kSm2Digest crafted{};
        if (gmtest::craftDigest(xy, row.rs, crafted)) {
            EXPECT_FALSE(pub.verify(crafted, row.rs));
        }
        EXPECT_FALSE(pub.verify(e, row.rs));
    }

    // Chosen (key, r, s) with e solved for: valid, unless s*G + (r+s)*P is infinity.
    const kSm2Scalar scalars[] = {kOne, kNMinus1, kTwoTo255, small(2), r};
    for (const kSm2Point* p : {&gmtest::kBase, &kNegBase, &xy}) {
        kSm2PublicKey chosen;
        ASSERT_TRUE(chosen.assign(*p, engine));
        for (const kSm2Scalar& rr : scalars) {
            for (const kSm2Scalar& ss : scalars) {
                SCOPED_TRACE("r = " + toHex(rr) + " s = " + toHex(ss) + " key " + toHex(*p));
                const kSm2Signature rs = join(rr, ss);
                const kSm2Scalar t = gmtest::addModN(rr, ss);
                kSm2Digest crafted{};
                if (t == kSm2Scalar{}) {
                    ASSERT_TRUE(gmtest::craftDigest(*p, rs, crafted)); // s*G alone
                    EXPECT_FALSE(chosen.verify(crafted, rs)); // r + s = n
                } else if (gmtest::craftDigest(*p, rs, crafted)) {
                    EXPECT_TRUE(chosen.verify(crafted, rs));
                    crafted[31] ^= 1;
                    EXPECT_FALSE(chosen.verify(crafted, rs));
                } else {
                    // The sum is infinity: no digest makes it valid.
                    EXPECT_FALSE(chosen.verify(e, rs));
                    EXPECT_FALSE(chosen.verify(kSm2Digest{}, rs));
                }
            }
        }
    }

    // e of all zeros and all ones, signed by one engine and checked by both.
    for (const kSm2Digest& edge : {kSm2Digest{}, kAllOnes}) {
        kSm2PrivateKey signer;
        ASSERT_TRUE(signer.generate(engine));
        kSm2Signature rs{};
        ASSERT_TRUE(signer.sign(edge, rs));
        EXPECT_TRUE(kSm2::verify(signer.publicPoint(), edge, rs, kGmEngine::Ours));
        EXPECT_TRUE(kSm2::verify(signer.publicPoint(), edge, rs, kGmEngine::OpenSsl));
    }
}

TEST(Sm2Z, IdLimits)
{
    const std::vector<unsigned char> id(kSm2::kMaxIdLen + 1, 'a');
    kSm2Digest z{};
    EXPECT_TRUE(kSm2::zValue(gmtest::kBase, id.data(), kSm2::kMaxIdLen, z));
    EXPECT_FALSE(kSm2::zValue(gmtest::kBase, id.data(), kSm2::kMaxIdLen + 1, z));
    EXPECT_TRUE(kSm2::zValue(gmtest::kBase, nullptr, 0, z));
    EXPECT_FALSE(kSm2::zValue(gmtest::kBase, nullptr, 1, z));
    kSm2Digest e{};
    EXPECT_TRUE(kSm2::digest(gmtest::kBase, nullptr, 0, nullptr, 0, e));
    EXPECT_FALSE(kSm2::digest(gmtest::kBase, nullptr, 0, nullptr, 1, e));
}

TEST(GmEngineChoice, Setting)
{
    kGmEngine engine = kGmEngine::OpenSsl;
    EXPECT_TRUE(kGmEngineChoice::fromSetting("", &engine));
    EXPECT_EQ(engine, kGmEngine::Ours);
    EXPECT_TRUE(kGmEngineChoice::fromSetting("OpenSSL", &engine));
    EXPECT_EQ(engine, kGmEngine::OpenSsl);
    for (const char* bad : {"ours", "openssl ", "open", "opensslx"})
        EXPECT_FALSE(kGmEngineChoice::fromSetting(bad, &engine)) << bad;
    EXPECT_EQ(engine, kGmEngine::OpenSsl);
}

// The choice follows set() and applySetting(), and objects made without an engine take it;
// while KSEAL_CRYPTO_ENGINE names an engine (ctest runs this case so as well), nothing moves it.
TEST(GmEngineChoice, FollowsSetUnlessTheEnvironmentFixesIt)
{
    const char* env = std::getenv("KSEAL_CRYPTO_ENGINE");
    std::string fixed = env ? env : "";
    for (char& c : fixed)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(kGmEngineChoice::forced(), fixed == "openssl" || fixed == "ours");
    const kGmEngine start = kGmEngineChoice::current();
    if (kGmEngineChoice::forced())
        EXPECT_EQ(start, fixed == "openssl" ? kGmEngine::OpenSsl : kGmEngine::Ours);
    else
        EXPECT_EQ(start, kGmEngine::Ours);
    for (const kGmEngine wanted : {kGmEngine::OpenSsl, kGmEngine::Ours}) {
        SCOPED_TRACE(static_cast<int>(wanted));
        const kGmEngine expected = kGmEngineChoice::forced() ? start : wanted;
        kGmEngineChoice::set(wanted);
        EXPECT_EQ(kGmEngineChoice::current(), expected);
        kSm2PrivateKey key;
        ASSERT_TRUE(key.generate());
        EXPECT_EQ(key.engine(), expected);
        kSm4 sm4;
        ASSERT_TRUE(sm4.setKey(kSm4::Key{}));
        EXPECT_EQ(sm4.path() == kSm4::Path::OpenSsl, expected == kGmEngine::OpenSsl || kSm4::fastest() == kSm4::Path::OpenSsl);
    }
    EXPECT_TRUE(kGmEngineChoice::applySetting("OPENSSL"));
    EXPECT_EQ(kGmEngineChoice::current(), kGmEngineChoice::forced() ? start : kGmEngine::OpenSsl);
    EXPECT_FALSE(kGmEngineChoice::applySetting("ours")) << "a setting names ours by being empty";
    EXPECT_EQ(kGmEngineChoice::current(), kGmEngineChoice::forced() ? start : kGmEngine::OpenSsl);
    EXPECT_TRUE(kGmEngineChoice::applySetting(""));
    EXPECT_EQ(kGmEngineChoice::current(), kGmEngineChoice::forced() ? start : kGmEngine::Ours);
}

} // namespace
