// Cost of reading and verifying a version-4 seal beside the SM2 check it cannot avoid.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "IUtilityPlugin.h"
#include "SealBuildInfo.h"
#include "eSealGM.h"
#include "eSealGMv4.h"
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
    EVP_PKEY* key = nullptr;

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
        const QByteArray point = QByteArray(1, '\x04') + maker.publicKey();
        OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.constData(),
                                         static_cast<size_t>(point.size()));
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
        if (EVP_PKEY_fromdata_init(ctx) <= 0
            || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
            std::abort();
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);
    }
    ~Setup() { EVP_PKEY_free(key); }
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
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(s.key, nullptr);
        EVP_PKEY_CTX_set1_id(pctx, id.constData(), static_cast<size_t>(id.size()));
        EVP_MD_CTX_set_pkey_ctx(md, pctx);
        EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, s.key);
        const int ok = EVP_DigestVerify(md, u8(s.info.signedValue), static_cast<size_t>(s.info.signedValue.size()),
                                        u8(s.info.preSealData), static_cast<size_t>(s.info.preSealData.size()));
        if (ok != 1)
            std::abort();
        EVP_MD_CTX_free(md);
        EVP_PKEY_CTX_free(pctx);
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
