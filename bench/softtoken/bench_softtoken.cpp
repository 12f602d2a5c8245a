// One guess at a software-token PIN, as someone holding a copy of the token's folder makes it:
// kTokenCrypto::unwrapDataKey of a PIN entry under PBKDF2-HMAC-SHA256 (100000 iterations, the
// count of PINs set before scrypt) and under scrypt (N = 2^cost, r = 8, p = 1), beside OpenSSL's
// PKCS5_PBKDF2_HMAC and EVP_PBE_scrypt with the same parameters. Guesses per second per core are
// 1 / time; the scrypt runs also report the memory one guess needs and the process's peak.
#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "kPasswordBox.h"
#include "kTokenCrypto.h"
#include "kTokenRecord.h"

namespace {

const char kPin[] = "123456";
const char kAad[] = "kseal token pin user";
const unsigned char kSalt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A PIN entry as the token writes it: scrypt with N = 2^cost, or (cost 0) PBKDF2 with the old
// default count.
bool entry(std::uint32_t cost, kTokenPin& out)
{
    kSecureBytes dataKey(kTokenCrypto::kKeyLen);
    if (!kTokenCrypto::random(dataKey.data(), dataKey.size()))
        return false;
    if (cost)
        return kTokenCrypto::wrapDataKey(kPin, kAad, cost, dataKey, out);
    kPasswordBox::Record r;
    if (!kPasswordBox::seal(kTokenCrypto::kOldPinScheme, kTokenCrypto::kPinIterations, kPin, kAad, dataKey.data(),
                            dataKey.size(), r))
        return false;
    out.kdf = kTokenPin::Kdf::Pbkdf2HmacSha256;
    out.cost = r.cost;
    out.salt = r.salt;
    out.wrappedKey = r.box;
    return true;
}

void BM_TokenPinGuess(benchmark::State& state)
{
    const auto cost = static_cast<std::uint32_t>(state.range(0));
    kTokenPin pin;
    if (!entry(cost, pin)) {
        state.SkipWithError("cannot wrap the data key");
        return;
    }
    kSecureBytes key;
    for (auto _ : state)
        benchmark::DoNotOptimize(kTokenCrypto::unwrapDataKey("654321", kAad, pin, key));
    state.SetLabel(cost ? "scrypt N=2^" + std::to_string(cost) + " r=8 p=1" : "PBKDF2-SHA256 100000");
    if (cost) {
        state.counters["MiB_per_guess"] = static_cast<double>(128ull * 8 << cost) / (1 << 20);
        state.counters["peak_rss_MiB"] = peakRssMiB();
    }
}
BENCHMARK(BM_TokenPinGuess)->Arg(0)->Arg(10)->Arg(15)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_OpenSslPbkdf2(benchmark::State& state)
{
    unsigned char out[32];
    for (auto _ : state)
        benchmark::DoNotOptimize(PKCS5_PBKDF2_HMAC("654321", 6, kSalt, sizeof kSalt,
                                                   static_cast<int>(kTokenCrypto::kPinIterations), EVP_sha256(),
                                                   sizeof out, out));
}
BENCHMARK(BM_OpenSslPbkdf2)->Unit(benchmark::kMillisecond);

void BM_OpenSslScrypt(benchmark::State& state)
{
    const std::uint64_t n = std::uint64_t(1) << state.range(0);
    unsigned char out[32];
    for (auto _ : state)
        benchmark::DoNotOptimize(
            EVP_PBE_scrypt("654321", 6, kSalt, sizeof kSalt, n, 8, 1, 128 * 8 * (n + 3), out, sizeof out));
}
BENCHMARK(BM_OpenSslScrypt)->Arg(15)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
