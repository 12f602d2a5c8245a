// 1,000 complete signature verifications on the worker pool (1 and 2 threads) under each engine,
// beside the raw OpenSSL SM2 checks they contain (signature value and seal signature) on one
// core, in one run.
#include <utility>
#include <vector>

#include <QDateTime>
#include <benchmark/benchmark.h>

#include "kGmEngine.h"
#include "kSignatureCheck.h"
#include "kSm2TestSigner.h"
#include "kTestDer.h"
#include "kTestSignatureMaker.h"
#include "kVerifyPool.h"
#include "kWorkerContexts.h"

namespace {

constexpr int kSignatures = 1000;

struct Setup
{
    Setup()
    {
        kTestSignatureMaker::SignatureParts parts;
        parts.timeInfo = kTestDer::generalizedTime(QDateTime::currentDateTimeUtc().addSecs(-60));
        parts.seal = maker.makeSeal(4);
        for (int i = 0; i < kSignatures; ++i) {
            parts.dataHash = QByteArray(32, static_cast<char>(i));
            const auto made = maker.make(parts);
            der.push_back(made.der);
            toSign.push_back(made.toSign);
            value.push_back(made.value);
        }
    }
    kTestSignatureMaker maker;
    std::vector<QByteArray> der;
    std::vector<QByteArray> toSign;
    std::vector<QByteArray> value;
};

Setup& setup()
{
    static Setup s;
    return s;
}

// What kseal verify does for each file, on the engine given (as its setting does in kseal).
void verify1000(benchmark::State& state, kGmEngine engine)
{
    Setup& s = setup();
    kGmEngineChoice::set(engine);
    const kSignatureCheck check;
    const kVerifyPool pool(static_cast<unsigned>(state.range(0)));
    const kWorkerContexts contexts(pool.workersFor(s.der.size()), {kSm2TestSigner::kSystemId});
    std::vector<char> ok(s.der.size());
    for (auto _ : state) {
        pool.run(s.der.size(), [&](std::size_t i, unsigned w) {
            ok[i] = check.check(s.der[i], contexts.at(w)).ok() ? 1 : 0;
        });
        benchmark::DoNotOptimize(ok.data());
    }
    kGmEngineChoice::set(kGmEngine::Ours);
    for (char c : ok)
        if (!c)
            state.SkipWithError("a signature did not verify");
    state.SetItemsProcessed(state.iterations() * kSignatures);
}
// Process CPU time: the work of every worker, so that contention shows as extra CPU per item.
const bool registered = [] {
    for (const auto& [name, engine] : {std::pair{"KsealVerify1000/ours", kGmEngine::Ours},
                                       std::pair{"KsealVerify1000/openssl", kGmEngine::OpenSsl}})
        benchmark::RegisterBenchmark(name, verify1000, engine)
            ->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()
            ->MeasureProcessCPUTime();
    return true;
}();

// What the complete check cannot do with less: two SM2 verifications per signature (it checks
// the signer's value and the seal maker's), by OpenSSL directly on one core; the signer's value
// twice stands in for both, at the same cost.
void BM_RawOpenSslSm2Twice1000(benchmark::State& state)
{
    Setup& s = setup();
    const QByteArray signerKey = s.maker.signer().publicKey();
    for (auto _ : state) {
        int good = 0;
        for (int i = 0; i < kSignatures; ++i) {
            good += kSm2TestSigner::verify(signerKey, s.toSign[i], s.value[i]) ? 1 : 0;
            good += kSm2TestSigner::verify(signerKey, s.toSign[i], s.value[i]) ? 1 : 0;
        }
        if (good != 2 * kSignatures)
            state.SkipWithError("raw check failed");
    }
    state.SetItemsProcessed(state.iterations() * kSignatures);
}
BENCHMARK(BM_RawOpenSslSm2Twice1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
