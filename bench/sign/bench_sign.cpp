// SignData type 3 (a version-4 electronic signature) on the reference seal server over loopback
// beside a raw OpenSSL SM2 signature of the same to-be-signed bytes with the same ID, and the
// software token's Sm2SignEx of those bytes (SignData on a token is bench_gm's TokenSignData);
// the offline certificate check beside OpenSSL's own parse and date comparison.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <QByteArray>
#include <openssl/x509.h>

#include "eSeal.h"
#include "eSignature.h"
#include "eSignatureGM.h"
#include "kModuleTexts.h"
#include "kOsslHandles.h"
#include "kRuntime.h"
#include "kSealServerProcess.h"
#include "kSealServerTestKit.h"
#include "kSignSubjectObject.h"
#include "kSm2TestSigner.h"
#include "kTestHost.h"
#include "kTokenSignRig.h"
#include "kTokenTestKit.h"
#include "kUtilityPlugin.h"

namespace {

const QByteArray kHash(32, '\x42');

std::string b64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

// The to-be-signed bytes of a signature the system made, for the raw comparison.
QByteArray& lastToSign()
{
    static QByteArray bytes;
    return bytes;
}

void keepToSign(const kSignResult& result)
{
    std::unique_ptr<eSignature> sign(
        eSignatureGM::createSignatureByData(QByteArray::fromBase64(QByteArray::fromStdString(result.signature))));
    if (auto* gm = dynamic_cast<eSignatureGM*>(sign.get()))
        lastToSign() = gm->getToSignData();
}

// One signature first, whose to-be-signed bytes the raw benchmarks sign; then the loop.
void signLoop(benchmark::State& state, kSignSubjectObject& subject, const std::string& esID)
{
    const std::string hash = b64(kHash);
    kSignResult* first = nullptr;
    if (subject.SignData(esID, "", hash, 3, "", "bench", first) != 0 || !first) {
        state.SkipWithError("SignData failed");
        return;
    }
    keepToSign(*first);
    delete first;
    for (auto _ : state) {
        kSignResult* out = nullptr;
        if (subject.SignData(esID, "", hash, 3, "", "bench", out) != 0 || !out) {
            state.SkipWithError("SignData failed");
            return;
        }
        delete out;
    }
}

void BM_SignDataType3_Server(benchmark::State& state)
{
    kSealServerProcess server;
    if (server.init(QStringLiteral("demo"), QStringLiteral("demo-pass")).status != 0 || !server.start()) {
        state.SkipWithError("cannot start ksealserver");
        return;
    }
    sealclienttest::PeerHost peers;
    peers.config.write({{"Server", server.base().toStdString()}});
    // What the subject listing stores before any subject loads.
    kModuleTexts::serverAddress() = server.base().toStdString();
    kSignSubjectObject subject(-1, 2, 2);
    if (subject.LoadSubject("demo") != 0 || subject.VerifyPin("demo-pass") != 0) {
        state.SkipWithError("cannot load the account");
        return;
    }
    std::vector<eSeal*> seals;
    subject.GetSealList(seals, 0);
    std::string esID;
    for (eSeal* seal : seals)
        if (seal->isSm2Seal())
            esID = seal->getEsID();
    signLoop(state, subject, esID);
    server.stop();
}
BENCHMARK(BM_SignDataType3_Server)->Unit(benchmark::kMicrosecond);

// OpenSSL alone: SM3 with Z and an SM2 signature of the bytes the last SignData signed.
void BM_OpenSslSm2Sign_SameBytes(benchmark::State& state)
{
    if (lastToSign().isEmpty()) {
        state.SkipWithError("no signature made yet");
        return;
    }
    kSm2TestSigner signer;
    for (auto _ : state)
        benchmark::DoNotOptimize(signer.sign(lastToSign(), kSm2TestSigner::kSystemId));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * lastToSign().size());
}
BENCHMARK(BM_OpenSslSm2Sign_SameBytes)->Unit(benchmark::kMicrosecond);

// The USB key peer alone (the software token's Sm2SignEx) on the same bytes: what SignData
// adds on a token is the difference to bench_gm's TokenSignData/ours.
void BM_TokenSm2SignEx_SameBytes(benchmark::State& state)
{
    kTokenSignRig rig;
    if (!rig.ready() || lastToSign().isEmpty()) {
        state.SkipWithError("cannot prepare the token");
        return;
    }
    const long container = rig.ukey().OpenContainer(rig.key(), kTokenSignRig::kContainer);
    const QByteArray text = lastToSign().toBase64();
    for (auto _ : state) {
        char* sig = rig.ukey().Sm2SignEx(rig.key(), container, text.constData(), 1);
        benchmark::DoNotOptimize(sig);
        rig.ukey().RecycleMemory();
    }
    rig.ukey().CloseContainer(rig.key(), container);
}
BENCHMARK(BM_TokenSm2SignEx_SameBytes)->Unit(benchmark::kMicrosecond);

const QByteArray& benchCert()
{
    static const QByteArray cert = kSm2TestSigner().selfSignedCert(QStringLiteral("bench"));
    return cert;
}

void BM_OfflineCertCheck(benchmark::State& state)
{
    kTokenTestEnv env;
    env.set("VerifyCertOffline", "1");
    kTestHost host;
    kUtilityPlugin utility;
    host.add(&utility);
    host.install();
    const std::string cert = b64(benchCert());
    for (auto _ : state)
        if (kSignSubjectObject::CheckCertStatus(cert, "", true) != 0) {
            state.SkipWithError("check failed");
            return;
        }
}
BENCHMARK(BM_OfflineCertCheck)->Unit(benchmark::kMicrosecond);

// OpenSSL alone: Base64 decoding, DER parse and both date comparisons.
void BM_OpenSslCertDates(benchmark::State& state)
{
    const QByteArray text = benchCert().toBase64();
    for (auto _ : state) {
        const QByteArray der = QByteArray::fromBase64(text);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
        const kOssl<X509> x(d2i_X509(nullptr, &p, der.size()));
        const bool ok = x && X509_cmp_current_time(X509_get0_notBefore(x.get())) < 0
            && X509_cmp_current_time(X509_get0_notAfter(x.get())) > 0;
        if (!ok) {
            state.SkipWithError("OpenSSL refused the certificate");
            return;
        }
    }
}
BENCHMARK(BM_OpenSslCertDates)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
