// Cost of reading and verifying a version-4 seal beside the SM2 check it cannot avoid.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include <openssl/evp.h>

#include "IUtilityPlugin.h"
#include "SealBuildInfo.h"
#include "eSealGM.h"
#include "eSealGMv4.h"
#include "kOsslHandles.h"
#include "kSm2Crypto.h"
#include "kSm2TestSigner.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"

namespace {

// A Host that drops trace lines, so that a long run measures the seal and not a growing list.
class QuietHost : public kTestHost
{
public:
    void WriteLog(QString) override {}
};

const unsigned char* u8(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }

struct Setup
{
    QuietHost host;
    kUtilityPlugin utility;
    kSm2TestSigner maker;
    SealBuildInfo info;
    QByteArray seal;
    kOssl<EVP_PKEY> key;

    Setup()
    {
        host.add(&utility);
        host.install();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const auto gen = [](const QDateTime& t) {
            return t.toString(QStringLiteral("yyyyMMddhhmmss")).toStdString() + "Z";
        };
        info.esID = "11010800000001";
        info.sealType = 1;
        info.sealName = "bench seal";
        info.certs = {maker.selfSignedCert(QStringLiteral("Owner"))};
        info.createDate = gen(now.addDays(-1));
        info.validStart = gen(now.addDays(-1));
        info.validEnd = gen(now.addDays(365));
        info.imageType = "png";
        info.imageData = QByteArray(8 * 1024, 'p'); // a small seal picture
        info.imageWidth = 160;
        info.imageHeight = 160;
        info.signerCert = maker.selfSignedCert(QStringLiteral("Seal Maker"));
        info.signAlgID = "1.2.156.10197.1.501";
        eSealGMv4 builder;
        if (builder.BuildPreSealData(&info) != 0)
            std::abort();
        info.signedValue = maker.sign(info.preSealData);
        if (builder.BuildSealData(&info) != 0 || builder.verify() != 0)
            std::abort();
        seal = builder.getSealData();

        // The maker's public key as an OpenSSL object, made once.
        key = kSm2Crypto::publicKey(u8(maker.publicKey()));
        if (!key)
            std::abort();
    }
};

Setup& setup()
{
    static Setup* s = new Setup;
    return *s;
}

// The system's whole path: factory (parse, certificate), then verify (certificate, rebuild of
// the signed part, SM2 through the crypto peer, validity).
void BM_SealCreateAndVerify(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        std::unique_ptr<eSeal> seal(eSealGM::createSealByData(s.seal));
        benchmark::DoNotOptimize(seal->verify());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.seal.size());
}
BENCHMARK(BM_SealCreateAndVerify)->Unit(benchmark::kMicrosecond);

// One raw OpenSSL SM2 verification (SM3 with the ID) of the same signed bytes.
void BM_OpenSslSm2Verify(benchmark::State& state)
{
    Setup& s = setup();
    const QByteArray id = kSm2TestSigner::kSystemId;
    for (auto _ : state) {
        // The md context does not own the pkey context, so it is declared last and goes first.
        const kOssl<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new(s.key.get(), nullptr));
        const kOssl<EVP_MD_CTX> md(EVP_MD_CTX_new());
        EVP_PKEY_CTX_set1_id(pctx.get(), id.constData(), static_cast<size_t>(id.size()));
        EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
        EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, s.key.get());
        const int ok = EVP_DigestVerify(md.get(), u8(s.info.signedValue), static_cast<size_t>(s.info.signedValue.size()),
                                        u8(s.info.preSealData), static_cast<size_t>(s.info.preSealData.size()));
        if (ok != 1)
            std::abort();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.info.preSealData.size());
}
BENCHMARK(BM_OpenSslSm2Verify)->Unit(benchmark::kMicrosecond);

// The crypto peer's two calls the seal makes (Z and digest, then the check), for the split.
void BM_PeerSm2Verify(benchmark::State& state)
{
    Setup& s = setup();
    eSealGMv4 seal;
    if (!seal.load(s.seal))
        std::abort();
    for (auto _ : state)
        benchmark::DoNotOptimize(seal.verifySealBySignedValue(s.maker.publicKey(), s.info.preSealData,
                                                              s.info.signedValue));
}
BENCHMARK(BM_PeerSm2Verify)->Unit(benchmark::kMicrosecond);

// Reading alone: factory without verification.
void BM_SealCreate(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        std::unique_ptr<eSeal> seal(eSealGM::createSealByData(s.seal));
        benchmark::DoNotOptimize(seal.get());
    }
}
BENCHMARK(BM_SealCreate)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
