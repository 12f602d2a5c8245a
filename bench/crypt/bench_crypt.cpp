// File encryption into an envelope and its decryption on a software token under each engine,
// beside raw OpenSSL SM4-ECB encryption plus decryption of the same bytes in memory. Sizes in MiB
// come from KSEAL_BENCH_CRYPT_MIB (comma separated, default "16,1024"); run one benchmark per
// process (--benchmark_filter) to read its own peak_rss_MiB.
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "kGmEngine.h"
#include "kOsslHandles.h"
#include "kRuntime.h"
#include "kSubjectObject.h"
#include "kTestHost.h"
#include "kTokenTestKit.h"
#include "kUKeyPlugin.h"
#include "kUtilityPlugin.h"

namespace {

constexpr std::size_t kMiB = 1 << 20;

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
}

// Writes n bytes of a pattern a MiB at a time, so making the input costs no memory either.
bool writeInput(const QString& path, std::size_t n)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(static_cast<int>(kMiB), '\0');
    for (std::size_t i = 0; i < kMiB; ++i)
        block[static_cast<int>(i)] = static_cast<char>(i * 131 + 7);
    for (std::size_t done = 0; done < n; done += kMiB) {
        const qint64 piece = static_cast<qint64>(std::min(kMiB, n - done));
        if (f.write(block.constData(), piece) != piece)
            return false;
    }
    return true;
}

// engine: the CryptoEngine setting, which the token takes from the configuration; the utility
// peer and the envelope code run in this program, whose engine is set alike.
void encryptDecryptFile(benchmark::State& state, const char* engine)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0)) * kMiB;
    kTokenTestEnv env;
    env.set("CryptoEngine", engine);
    (void)kGmEngineChoice::applySetting(engine);
    QTemporaryDir dir;
    kTestHost host;
    kUtilityPlugin utility;
    kUKeyPlugin ukey(&host, &kUKeyPlugin::configuredOptions);
    if (!env.valid() || !dir.isValid() || makeToken("BENCH") != SAR_OK || addContainer("BENCH", "c1", true) != SAR_OK
        || !writeInput(dir.filePath("plain"), n)) {
        state.SkipWithError("cannot make the token or the input");
        return;
    }
    host.add(&utility);
    host.add(&ukey);
    host.install();
    kRuntime::setUKeyPlugin(&ukey);
    const int key = ukey.OpenKey(0);
    const long container = ukey.OpenContainer(key, "c1");
    const std::string cert = ukey.ExportCertificate(key, container, 0);
    ukey.CloseKey(key);
    const std::string plain = QFile::encodeName(dir.filePath("plain")).toStdString();
    const std::string envelope = QFile::encodeName(dir.filePath("env")).toStdString();
    const std::string back = QFile::encodeName(dir.filePath("back")).toStdString();
    for (auto _ : state) {
        if (kSubjectObject::EncryptFileW(plain, envelope, "", cert, "") != 0
            || kSubjectObject::DecryptFileW(envelope, back, kTokenTestEnv::kUserPin) != 0) {
            state.SkipWithError("encryption or decryption failed");
            break;
        }
    }
    kRuntime::setUKeyPlugin(nullptr);
    kGmEngineChoice::set(kGmEngine::Ours);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["peak_rss_MiB"] = peakRssMiB();
}

// Bare EVP calls, the same a caller of OpenSSL makes, on buffers in memory.
void BM_RawSm4EcbEncryptDecrypt(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0)) * kMiB;
    std::vector<unsigned char> plain(n), cipher(n + 16), back(n + 16);
    for (std::size_t i = 0; i < n; ++i)
        plain[i] = static_cast<unsigned char>(i * 131 + 7);
    unsigned char key[16];
    RAND_bytes(key, sizeof key);
    const kOssl<EVP_CIPHER_CTX> owned(EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX* ctx = owned.get();
    for (auto _ : state) {
        int len = 0;
        int tail = 0;
        bool ok = EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key, nullptr) == 1
            && EVP_EncryptUpdate(ctx, cipher.data(), &len, plain.data(), static_cast<int>(n)) == 1
            && EVP_EncryptFinal_ex(ctx, cipher.data() + len, &tail) == 1;
        const int cipherLen = len + tail;
        ok = ok && EVP_DecryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key, nullptr) == 1
            && EVP_DecryptUpdate(ctx, back.data(), &len, cipher.data(), cipherLen) == 1
            && EVP_DecryptFinal_ex(ctx, back.data() + len, &tail) == 1;
        if (!ok) {
            state.SkipWithError("OpenSSL failed");
            break;
        }
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["peak_rss_MiB"] = peakRssMiB();
}

std::vector<long> sizesMiB()
{
    const char* text = std::getenv("KSEAL_BENCH_CRYPT_MIB");
    std::string list = text && *text ? text : "16,1024";
    std::vector<long> sizes;
    for (std::size_t pos = 0; pos < list.size();) {
        const std::size_t comma = list.find(',', pos);
        const long mib = std::atol(list.substr(pos, comma - pos).c_str());
        if (mib > 0 && mib <= 2047)
            sizes.push_back(mib);
        pos = comma == std::string::npos ? list.size() : comma + 1;
    }
    return sizes;
}

} // namespace

int main(int argc, char** argv)
{
    for (const long mib : sizesMiB()) {
        // Large sizes run once: one pass is seconds long and the figure is stable.
        const benchmark::IterationCount runs = mib >= 512 ? 1 : 0;
        auto* ours = benchmark::RegisterBenchmark("EncryptDecryptFile/ours", encryptDecryptFile, "")
                         ->ArgName("MiB")->Arg(mib)->Unit(benchmark::kMillisecond)->UseRealTime();
        auto* theirs = benchmark::RegisterBenchmark("EncryptDecryptFile/openssl", encryptDecryptFile, "openssl")
                           ->ArgName("MiB")->Arg(mib)->Unit(benchmark::kMillisecond)->UseRealTime();
        auto* raw = benchmark::RegisterBenchmark("RawSm4EcbEncryptDecrypt/openssl", BM_RawSm4EcbEncryptDecrypt)
                        ->ArgName("MiB")->Arg(mib)->Unit(benchmark::kMillisecond)->UseRealTime();
        if (runs) {
            ours->Iterations(runs);
            theirs->Iterations(runs);
            raw->Iterations(runs);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
