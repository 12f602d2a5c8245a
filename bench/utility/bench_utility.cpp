// Benchmarks of the utility peer beside the raw OpenSSL operation on the same bytes:
// envelope content encryption (SM4-ECB, 64 MiB) and SM2 seal verification.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "kOsslHandles.h"
#include "kUtilityPlugin.h"

namespace {

constexpr std::size_t kContentLen = 64u << 20;
const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const std::string kId = "4427093696512046";

const std::vector<unsigned char>& content()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(kContentLen);
        for (std::size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
        return d;
    }();
    return data;
}

void BM_Sm4EncryptContent(benchmark::State& state)
{
    kUtilityPlugin util;
    const auto& in = content();
    std::vector<unsigned char> out(in.size() + 16);
    for (auto _ : state) {
        int len = static_cast<int>(out.size());
        if (!util.sm4EncryptContent(kKey, 16, in.data(), static_cast<int>(in.size()), out.data(),
                                    &len))
            state.SkipWithError("sm4EncryptContent failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_EvpSm4Ecb(benchmark::State& state)
{
    const auto& in = content();
    std::vector<unsigned char> out(in.size() + 16);
    for (auto _ : state) {
        kOssl<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
        int a = 0, b = 0;
        if (EVP_EncryptInit_ex2(ctx.get(), EVP_sm4_ecb(), kKey, nullptr, nullptr) <= 0
            || EVP_EncryptUpdate(ctx.get(), out.data(), &a, in.data(), static_cast<int>(in.size()))
                <= 0
            || EVP_EncryptFinal_ex(ctx.get(), out.data() + a, &b) <= 0)
            state.SkipWithError("EVP SM4-ECB failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// One seal maker's key and a signed seal-sized message, shared by the SM2 benchmarks.
struct SignedSeal
{
    kOssl<EVP_PKEY> key;
    std::vector<unsigned char> block = std::vector<unsigned char>(132, 0);
    std::vector<unsigned char> message = std::vector<unsigned char>(2048);
    std::vector<unsigned char> signature = std::vector<unsigned char>(80);

    SignedSeal()
    {
        kOssl<EVP_PKEY_CTX> gen(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
        EVP_PKEY* k = nullptr;
        EVP_PKEY_keygen_init(gen.get());
        EVP_PKEY_generate(gen.get(), &k);
        key.reset(k);
        BIGNUM* x = nullptr;
        BIGNUM* y = nullptr;
        EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_EC_PUB_X, &x);
        EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
        const kOssl<BIGNUM> ownedX(x), ownedY(y);
        block[1] = 0x01;
        BN_bn2binpad(x, block.data() + 36, 32);
        BN_bn2binpad(y, block.data() + 100, 32);
        for (std::size_t i = 0; i < message.size(); ++i)
            message[i] = static_cast<unsigned char>(i);

        kOssl<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr));
        EVP_PKEY_CTX_set1_id(pctx.get(), kId.data(), kId.size());
        kOssl<EVP_MD_CTX> mctx(EVP_MD_CTX_new());
        EVP_MD_CTX_set_pkey_ctx(mctx.get(), pctx.get());
        std::size_t len = signature.size();
        EVP_DigestSignInit(mctx.get(), nullptr, EVP_sm3(), nullptr, k);
        EVP_DigestSign(mctx.get(), signature.data(), &len, message.data(), message.size());
        signature.resize(len);
    }
};

const SignedSeal& seal()
{
    static const SignedSeal s;
    return s;
}

void BM_Sm3WithSm2PlusSm2Verify(benchmark::State& state)
{
    const SignedSeal& s = seal();
    kUtilityPlugin util;
    unsigned char digest[32];
    for (auto _ : state) {
        if (!util.sm3_with_sm2(s.message.data(), static_cast<int>(s.message.size()),
                               s.block.data(), 132, kId.data(), 16, digest)
            || util.sm2Verify(s.block.data(), 132, digest, 32, s.signature.data(),
                              static_cast<int>(s.signature.size()))
                != 0)
            state.SkipWithError("peer verify failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The same with the key changing on every call, so no key object is reused.
void BM_Sm3WithSm2PlusSm2Verify_NewKeyEachCall(benchmark::State& state)
{
    const SignedSeal& s = seal();
    const SignedSeal other;
    kUtilityPlugin util;
    unsigned char digest[32];
    bool flip = false;
    for (auto _ : state) {
        const SignedSeal& cur = flip ? other : s;
        flip = !flip;
        if (!util.sm3_with_sm2(cur.message.data(), static_cast<int>(cur.message.size()),
                               cur.block.data(), 132, kId.data(), 16, digest)
            || util.sm2Verify(cur.block.data(), 132, digest, 32, cur.signature.data(),
                              static_cast<int>(cur.signature.size()))
                != 0)
            state.SkipWithError("peer verify failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_EvpSm2DigestVerify(benchmark::State& state)
{
    const SignedSeal& s = seal();
    for (auto _ : state) {
        kOssl<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, s.key.get(), nullptr));
        kOssl<EVP_MD_CTX> mctx(EVP_MD_CTX_new());
        EVP_PKEY_CTX_set1_id(pctx.get(), kId.data(), kId.size());
        EVP_MD_CTX_set_pkey_ctx(mctx.get(), pctx.get());
        if (EVP_DigestVerifyInit(mctx.get(), nullptr, EVP_sm3(), nullptr, s.key.get()) <= 0
            || EVP_DigestVerify(mctx.get(), s.signature.data(), s.signature.size(),
                                s.message.data(), s.message.size())
                != 1)
            state.SkipWithError("EVP verify failed");
        mctx.reset();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

} // namespace

// Five repetitions each; the machine is shared, so medians are the figures to read.
#define K_BENCH(fn, unit) \
    BENCHMARK(fn)->Unit(benchmark::unit)->Repetitions(5)->ReportAggregatesOnly(true)

K_BENCH(BM_Sm4EncryptContent, kMillisecond);
K_BENCH(BM_EvpSm4Ecb, kMillisecond);
K_BENCH(BM_Sm3WithSm2PlusSm2Verify, kMicrosecond);
K_BENCH(BM_Sm3WithSm2PlusSm2Verify_NewKeyEachCall, kMicrosecond);
K_BENCH(BM_EvpSm2DigestVerify, kMicrosecond);

BENCHMARK_MAIN();
