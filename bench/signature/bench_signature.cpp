// ParseSignature with verification of a signature holding a 100 KiB picture under each engine,
// beside the raw OpenSSL SM2 check of the same signed bytes, in one run.
#include <memory>

#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include "eSignatureGM.h"
#include "kGmEngine.h"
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

// The whole path: Base64, the signature's DER, the seal inside it, both SM2 checks through the
// utility peer, the JSON answer; on the engine given (in-process, as the peer's setting does).
void parseSignatureVerify(benchmark::State& state, kGmEngine engine)
{
    Setup& s = setup();
    kGmEngineChoice::set(engine);
    QByteArray text = s.base64;
    for (auto _ : state) {
        const char* answer = s.manager.ParseSignature(text.data(), true);
        s.host.log.clear();
        benchmark::DoNotOptimize(answer);
    }
    kGmEngineChoice::set(kGmEngine::Ours);
    state.SetBytesProcessed(state.iterations() * s.made.der.size());
}
const bool registered = [] {
    benchmark::RegisterBenchmark("ParseSignatureVerify/ours", parseSignatureVerify, kGmEngine::Ours)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ParseSignatureVerify/openssl", parseSignatureVerify, kGmEngine::OpenSsl)
        ->Unit(benchmark::kMicrosecond);
    return true;
}();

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
