// SM2 sign and verify and SM4-ECB with our engine beside OpenSSL's (and OpenSSL's optimised
// P-256 verification as the yardstick of a 256-bit curve on this processor). Every object is
// prepared before the timed loop on both sides: keys decoded, contexts initialised. The whole
// path of SignData on a software token under either engine is bench_gm_token.cpp's.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "kOsslHandles.h"
#include "kSm2.h"
#include "kSm2PrivateKey.h"
#include "kSm2PublicKey.h"
#include "kSm4.h"

namespace {

template <typename T>
using Own = kOssl<T>;

constexpr std::size_t kSm4Bytes = 64u << 20;

// One SM2 key (made by OpenSSL, so both engines sign with the same d), a digest and a signature.
struct Sm2Fixture
{
    kSm2PrivateKey ours;
    kSm2PublicKey oursPublic;
    Own<EVP_PKEY> key;
    kSm2Digest e{};
    kSm2Signature rs{};
    std::vector<unsigned char> der = std::vector<unsigned char>(80);
    std::size_t derLen = 0;

    Sm2Fixture()
    {
        kSm2PrivateKey made;
        kSm2Scalar d{};
        RAND_bytes(e.data(), static_cast<int>(e.size()));
        if (!made.generate(kGmEngine::OpenSsl) || !made.exportScalar(d) || !ours.assign(d, kGmEngine::Ours)
            || !oursPublic.assign(ours.publicPoint(), kGmEngine::Ours) || !ours.sign(e, rs))
            return;
        EVP_PKEY* raw = nullptr;
        Own<EVP_PKEY_CTX> gen(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
        // OpenSSL's side signs with its own key of the same curve: its cost does not depend on d.
        if (!gen || EVP_PKEY_keygen_init(gen.get()) <= 0 || EVP_PKEY_generate(gen.get(), &raw) <= 0)
            return;
        key.reset(raw);
        Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        derLen = der.size();
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0
            || EVP_PKEY_sign(ctx.get(), der.data(), &derLen, e.data(), e.size()) <= 0)
            key.reset();
    }
    bool ready() const { return key && !ours.empty(); }
};

const Sm2Fixture& sm2()
{
    static const Sm2Fixture f;
    return f;
}

void sm2SignOurs(benchmark::State& state)
{
    const Sm2Fixture& f = sm2();
    kSm2Signature rs{};
    for (auto _ : state) {
        if (!f.ready() || !f.ours.sign(f.e, rs))
            state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(rs);
    }
}

void sm2SignOpenSsl(benchmark::State& state)
{
    const Sm2Fixture& f = sm2();
    Own<EVP_PKEY_CTX> ctx(f.ready() ? EVP_PKEY_CTX_new_from_pkey(nullptr, f.key.get(), nullptr) : nullptr);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0)
        state.SkipWithError("no key");
    unsigned char der[80];
    for (auto _ : state) {
        std::size_t len = sizeof der;
        if (EVP_PKEY_sign(ctx.get(), der, &len, f.e.data(), f.e.size()) <= 0)
            state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(der);
    }
}

void sm2VerifyOurs(benchmark::State& state)
{
    const Sm2Fixture& f = sm2();
    for (auto _ : state) {
        if (!f.ready() || !f.oursPublic.verify(f.e, f.rs))
            state.SkipWithError("verify failed");
    }
}

// The key decoded and checked on every call, as kSm2::verify does.
void sm2VerifyOneShotOurs(benchmark::State& state)
{
    const Sm2Fixture& f = sm2();
    for (auto _ : state) {
        if (!f.ready() || !kSm2::verify(f.ours.publicPoint(), f.e, f.rs, kGmEngine::Ours))
            state.SkipWithError("verify failed");
    }
}

void sm2VerifyOpenSsl(benchmark::State& state)
{
    const Sm2Fixture& f = sm2();
    Own<EVP_PKEY_CTX> ctx(f.ready() ? EVP_PKEY_CTX_new_from_pkey(nullptr, f.key.get(), nullptr) : nullptr);
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0)
        state.SkipWithError("no key");
    for (auto _ : state) {
        if (EVP_PKEY_verify(ctx.get(), f.der.data(), f.derLen, f.e.data(), f.e.size()) != 1)
            state.SkipWithError("verify failed");
    }
}

void p256VerifyOpenSsl(benchmark::State& state)
{
    Own<EVP_PKEY> key(EVP_EC_gen("P-256"));
    unsigned char digest[32];
    RAND_bytes(digest, sizeof digest);
    unsigned char der[80];
    std::size_t derLen = sizeof der;
    Own<EVP_PKEY_CTX> signer(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
    Own<EVP_PKEY_CTX> ctx(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
    if (!signer || !ctx || EVP_PKEY_sign_init(signer.get()) <= 0
        || EVP_PKEY_sign(signer.get(), der, &derLen, digest, sizeof digest) <= 0
        || EVP_PKEY_verify_init(ctx.get()) <= 0)
        state.SkipWithError("no P-256 key");
    for (auto _ : state) {
        if (EVP_PKEY_verify(ctx.get(), der, derLen, digest, sizeof digest) != 1)
            state.SkipWithError("verify failed");
    }
}

const std::vector<unsigned char>& sm4Input()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(kSm4Bytes);
        for (std::size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
        return d;
    }();
    return data;
}

const kSm4::Key kSm4Key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                           0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

void sm4EcbPath(benchmark::State& state, kSm4::Path path)
{
    const auto& in = sm4Input();
    std::vector<unsigned char> out(in.size());
    kSm4 sm4;
    if (!sm4.setKey(kSm4Key, path))
        state.SkipWithError("path not supported here");
    for (auto _ : state) {
        if (!sm4.encryptEcb(in.data(), out.data(), in.size() / 16))
            state.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void sm4EcbOurs(benchmark::State& state)
{
    sm4EcbPath(state, kSm4::fastest());
    state.SetLabel(kSm4::name(kSm4::fastest()));
}

// Bare EVP, the same calls a caller of OpenSSL makes.
void sm4EcbOpenSsl(benchmark::State& state)
{
    const auto& in = sm4Input();
    std::vector<unsigned char> out(in.size() + 16);
    for (auto _ : state) {
        Own<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
        int a = 0, b = 0;
        if (EVP_EncryptInit_ex2(ctx.get(), EVP_sm4_ecb(), kSm4Key.data(), nullptr, nullptr) <= 0
            || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) <= 0
            || EVP_EncryptUpdate(ctx.get(), out.data(), &a, in.data(), static_cast<int>(in.size())) <= 0
            || EVP_EncryptFinal_ex(ctx.get(), out.data() + a, &b) <= 0)
            state.SkipWithError("EVP SM4-ECB failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

const bool registered = [] {
    benchmark::RegisterBenchmark("Sm2Sign/ours", sm2SignOurs);
    benchmark::RegisterBenchmark("Sm2Sign/openssl", sm2SignOpenSsl);
#ifdef KSEAL_BENCH_TOKEN
    // bench_gm_token.cpp's yardstick once more, so that its filter shows it in the same run.
    benchmark::RegisterBenchmark("TokenSignData/yardstick:Sm2Sign/openssl", sm2SignOpenSsl)
        ->Unit(benchmark::kMicrosecond);
#endif
    benchmark::RegisterBenchmark("Sm2Verify/ours", sm2VerifyOurs);
    benchmark::RegisterBenchmark("Sm2Verify/openssl", sm2VerifyOpenSsl);
    benchmark::RegisterBenchmark("Sm2VerifyOneShot/ours", sm2VerifyOneShotOurs);
    benchmark::RegisterBenchmark("P256Verify/openssl", p256VerifyOpenSsl);
    benchmark::RegisterBenchmark("Sm4Ecb64MiB/ours", sm4EcbOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Sm4Ecb64MiB/openssl", sm4EcbOpenSsl)->Unit(benchmark::kMillisecond);
    for (kSm4::Path path : {kSm4::Path::Avx512Gfni, kSm4::Path::Avx2Gfni, kSm4::Path::Avx2AesNi,
                            kSm4::Path::AesNi, kSm4::Path::OpenSsl}) {
        benchmark::RegisterBenchmark((std::string("Sm4Ecb64MiB/path:") + kSm4::name(path)).c_str(),
                                     sm4EcbPath, path)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
