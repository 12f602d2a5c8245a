// Signed data with 64 KiB attached content: the reader beside OpenSSL's CMS decoder, and the
// signature-value check beside the raw OpenSSL SM2 check of the same signed bytes, in one run.
#include <memory>

#include <QRandomGenerator>
#include <benchmark/benchmark.h>
#include <openssl/cms.h>

#include "eSignedDataCheck.h"
#include "kOsslHandles.h"
#include "kSignedDataReader.h"
#include "kTestHost.h"
#include "kTestSignedData.h"
#include "kUtilityPlugin.h"

namespace {

struct Setup
{
    Setup()
    {
        host.add(&utility);
        host.install();
        kTestSignedData::Parts parts;
        // PKCS#7 content types so that OpenSSL's decoder reads the same structure.
        parts.gm = false;
        parts.content = QByteArray(64 * 1024, '\0');
        QRandomGenerator rng(7);
        for (char& c : parts.content)
            c = static_cast<char>(rng.bounded(256));
        made = kit.make(parts);
    }
    kTestHost host;
    kUtilityPlugin utility;
    kTestSignedData kit;
    kTestSignedData::Made made;
};

Setup& setup()
{
    static Setup s;
    return s;
}

void BM_SignedDataRead(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        kSignedDataReader r;
        if (!r.read(s.made.der))
            state.SkipWithError("does not read");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * s.made.der.size());
}
BENCHMARK(BM_SignedDataRead)->Unit(benchmark::kMicrosecond);

void BM_OpenSslCmsDecode(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s.made.der.constData());
        const kOssl<CMS_ContentInfo> cms(d2i_CMS_ContentInfo(nullptr, &p, s.made.der.size()));
        if (!cms)
            state.SkipWithError("OpenSSL does not read it");
    }
    state.SetBytesProcessed(state.iterations() * s.made.der.size());
}
BENCHMARK(BM_OpenSslCmsDecode)->Unit(benchmark::kMicrosecond);

void BM_SignedDataReadAndVerifyValue(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        kSignedDataReader r;
        if (!r.read(s.made.der) || !eSignedDataCheck::verifyValue(r, 0))
            state.SkipWithError("does not verify");
        s.host.log.clear();
    }
    state.SetBytesProcessed(state.iterations() * s.made.der.size());
}
BENCHMARK(BM_SignedDataReadAndVerifyValue)->Unit(benchmark::kMicrosecond);

void BM_OpenSslSm2VerifyOfContent(benchmark::State& state)
{
    Setup& s = setup();
    const QByteArray key = s.kit.signer().publicKey();
    for (auto _ : state) {
        if (!kSm2TestSigner::verify(key, s.made.signedBytes, s.made.value))
            state.SkipWithError("OpenSSL refuses the signature");
    }
    state.SetBytesProcessed(state.iterations() * s.made.signedBytes.size());
}
BENCHMARK(BM_OpenSslSm2VerifyOfContent)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
