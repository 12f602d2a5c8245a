// SignRawDataFromUKey of the signing subject (container opened and closed, certificate given,
// SM3 with Z and SM2 signing on the software token, the result record built), beside a raw
// OpenSSL SM2 signature of the same bytes with the same ID.
#include <benchmark/benchmark.h>

#include <memory>

#include <QByteArray>

#include "kRuntime.h"
#include "kSignSubjectObject.h"
#include "kSm2TestSigner.h"
#include "kTestHost.h"
#include "kTokenTestKit.h"
#include "kUKeyPlugin.h"
#include "kUtilityPlugin.h"

namespace {

const QByteArray& data()
{
    static const QByteArray bytes(1024, 'd');
    return bytes;
}

void BM_SubjectSignRawDataFromUKey(benchmark::State& state)
{
    kTokenTestEnv env;
    kTestHost host;
    if (!env.valid() || makeToken("BENCH") != SAR_OK || addContainer("BENCH", "c1", true) != SAR_OK) {
        state.SkipWithError("cannot make the token");
        return;
    }
    kUtilityPlugin utility;
    kUKeyPlugin peer(&host, &kUKeyPlugin::configuredOptions);
    host.add(&utility);
    host.add(&peer);
    host.install();
    kRuntime::setOfflineWork(true);
    kSignSubjectObject subject(peer.OpenKey(0), 1, 1);
    if (subject.LoadSubject("BENCH") != 0 || subject.VerifyPin(kTokenTestEnv::kUserPin) != 0) {
        state.SkipWithError("cannot load the subject");
        return;
    }
    std::vector<kCertRecord*> certs;
    (void)subject.GetCertList(0, certs);
    const std::string cert = certs.empty() ? std::string() : certs.front()->signCertB64;
    const std::string text = data().toBase64().toStdString();
    for (auto _ : state) {
        kSignResult* out = nullptr;
        benchmark::DoNotOptimize(subject.SignRawDataFromUKey(nullptr, text, 3, "", "c1", cert, out));
        delete out;
    }
    kRuntime::setOfflineWork(false);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data().size());
}
BENCHMARK(BM_SubjectSignRawDataFromUKey)->Unit(benchmark::kMicrosecond);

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
