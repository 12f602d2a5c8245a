// SignData type 3 on a software token, the whole path (subject, USB key peer, token), under each
// engine: the CryptoEngine setting reaches the runtime, the peers and the token as in the
// product. Its yardstick is one bare OpenSSL SM2 signature, Sm2Sign/openssl in the same run, also
// registered as TokenSignData/yardstick:Sm2Sign/openssl so that --benchmark_filter=TokenSignData
// shows it.
#include <benchmark/benchmark.h>

#include <string>

#include <QByteArray>

#include "kSignSubjectObject.h"
#include "kTokenSignRig.h"

namespace {

void tokenSignData(benchmark::State& state, const char* engine)
{
    kTokenSignRig rig(engine);
    if (!rig.ready()) {
        state.SkipWithError("cannot prepare the token");
        return;
    }
    const std::string hash = QByteArray(32, '\x42').toBase64().toStdString();
    for (auto _ : state) {
        kSignResult* out = nullptr;
        if (rig.subject().SignData(rig.esID(), "", hash, 3, "", "bench", out) != 0 || !out) {
            state.SkipWithError("SignData failed");
            return;
        }
        delete out;
    }
}

const bool registered = [] {
    benchmark::RegisterBenchmark("TokenSignData/ours", tokenSignData, "")->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("TokenSignData/openssl", tokenSignData, "openssl")
        ->Unit(benchmark::kMicrosecond);
    return true;
}();

} // namespace
