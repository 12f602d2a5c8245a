// Sm2SignEx on the software token through the USB key peer (SM3 with Z, SM2 signature, the
// token's file reads and key unsealing included), beside a raw OpenSSL SM2 signature of the
// same bytes with the same ID.
#include <benchmark/benchmark.h>

#include <QByteArray>

#include "kSm2TestSigner.h"
#include "kTestHost.h"
#include "kTokenTestKit.h"
#include "kUKeyPlugin.h"

namespace {

const QByteArray& data()
{
    static const QByteArray bytes(1024, 'd');
    return bytes;
}

void BM_UKeySm2SignEx(benchmark::State& state)
{
    kTokenTestEnv env;
    kTestHost host;
    if (!env.valid() || makeToken("BENCH") != SAR_OK || addContainer("BENCH", "c1", true) != SAR_OK) {
        state.SkipWithError("cannot make the token");
        return;
    }
    kUKeyPlugin peer(&host, &kUKeyPlugin::configuredOptions);
    const int key = peer.OpenKey(0);
    const long container = peer.OpenContainer(key, "c1");
    if (container < 1 || (peer.VerifyKeyPin(key, kTokenTestEnv::kUserPin, 0) & 0xFF) != 1) {
        state.SkipWithError("cannot open the container");
        return;
    }
    const QByteArray text = data().toBase64();
    for (auto _ : state) {
        char* sig = peer.Sm2SignEx(key, container, text.constData(), 1);
        benchmark::DoNotOptimize(sig);
        peer.RecycleMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data().size());
}
BENCHMARK(BM_UKeySm2SignEx)->Unit(benchmark::kMicrosecond);

void BM_OpenSslSm2Sign(benchmark::State& state)
{
    kSm2TestSigner signer;
    for (auto _ : state)
        benchmark::DoNotOptimize(signer.sign(data(), "4427093696512046"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data().size());
}
BENCHMARK(BM_OpenSslSm2Sign)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
