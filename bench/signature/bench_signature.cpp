// ParseSignature with verification of a signature holding a 100 KiB picture, beside the raw
// OpenSSL SM2 check of the same signed bytes, in one run.
#include <memory>

#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include "eSignatureGM.h"
#include "kSubjectManager.h"
#include "kTestHost.h"
#include "kTestSignatureMaker.h"
#include "kUtilityPlugin.h"

namespace {

struct Setup
{
    Setup()
    {
        host.add(&utility);
        host.install();
        kTestSignatureMaker::SealParts seal;
        seal.image = QByteArray(100 * 1024, '\0');
        QRandomGenerator rng(7);
        for (char& c : seal.image)
            c = static_cast<char>(rng.bounded(256));
        kTestSignatureMaker::SignatureParts parts;
        parts.seal = maker.makeSeal(seal);
        made = maker.make(parts);
        base64 = made.der.toBase64();
    }
    kTestHost host;
    kUtilityPlugin utility;
    kSubjectManager manager;
    kTestSignatureMaker maker;
    kTestSignatureMaker::Signature made;
    QByteArray base64;
};

Setup& setup()
{
    static Setup s;
    return s;
}

void BM_ParseSignatureVerify(benchmark::State& state)
{
    Setup& s = setup();
    QByteArray text = s.base64;
    for (auto _ : state) {
        const char* answer = s.manager.ParseSignature(text.data(), true);
        s.host.log.clear();
        benchmark::DoNotOptimize(answer);
    }
    state.SetBytesProcessed(state.iterations() * s.made.der.size());
}
BENCHMARK(BM_ParseSignatureVerify)->Unit(benchmark::kMicrosecond);

void BM_CreateSignatureAndVerify(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        std::unique_ptr<eSignature> sign(eSignatureGM::createSignatureByData(s.made.der));
        const bool ok = sign && sign->verify();
        s.host.log.clear();
        if (!ok)
            state.SkipWithError("signature does not verify");
    }
    state.SetBytesProcessed(state.iterations() * s.made.der.size());
}
BENCHMARK(BM_CreateSignatureAndVerify)->Unit(benchmark::kMicrosecond);

void BM_OpenSslSm2VerifyOfToSign(benchmark::State& state)
{
    Setup& s = setup();
    const QByteArray key = s.maker.signer().publicKey();
    for (auto _ : state) {
        if (!kSm2TestSigner::verify(key, s.made.toSign, s.made.value))
            state.SkipWithError("OpenSSL refuses the signature");
    }
    state.SetBytesProcessed(state.iterations() * s.made.toSign.size());
}
BENCHMARK(BM_OpenSslSm2VerifyOfToSign)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
