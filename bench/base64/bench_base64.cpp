// Reading 64 KiB of Base64, on one line and wrapped at 76 columns: Base64DecodeText beside
// OpenSSL (EVP_DecodeBlock for one line, EVP_DecodeUpdate for wrapped text) and Qt.
#include <string>
#include <vector>

#include <QByteArray>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "kBase64.h"
#include "kOsslHandles.h"

namespace {

constexpr int kBytes = 64 * 1024;

const std::string& text(bool wrapped)
{
    static const auto make = [](bool wrap) {
        QByteArray data(kBytes, Qt::Uninitialized);
        for (int i = 0; i < kBytes; ++i)
            data[i] = static_cast<char>(i * 131 + 7);
        const std::string line = data.toBase64().toStdString();
        if (!wrap)
            return line;
        std::string out;
        for (std::size_t i = 0; i < line.size(); i += 76)
            out += line.substr(i, 76) + '\n';
        return out;
    };
    static const std::string oneLine = make(false), lines = make(true);
    return wrapped ? lines : oneLine;
}

void BM_Base64DecodeText(benchmark::State& state)
{
    const std::string& t = text(state.range(0) != 0);
    std::vector<unsigned char> out(Base64DecodedMaxLength(t.size()));
    for (auto _ : state) {
        std::size_t written = 0;
        if (!Base64DecodeText(t.data(), t.size(), out.data(), &written))
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_EvpDecode(benchmark::State& state)
{
    const bool wrapped = state.range(0) != 0;
    const std::string& t = text(wrapped);
    std::vector<unsigned char> out(t.size());
    const kOssl<EVP_ENCODE_CTX> owned(EVP_ENCODE_CTX_new());
    EVP_ENCODE_CTX* ctx = owned.get();
    for (auto _ : state) {
        int n = 0;
        if (!wrapped) {
            n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(t.data()),
                                static_cast<int>(t.size()));
        } else {
            int last = 0;
            EVP_DecodeInit(ctx);
            if (EVP_DecodeUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(t.data()),
                                 static_cast<int>(t.size())) < 0
                || EVP_DecodeFinal(ctx, out.data() + n, &last) != 1)
                state.SkipWithError("refused");
            n += last;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_QtFromBase64(benchmark::State& state)
{
    const QByteArray t = QByteArray::fromStdString(text(state.range(0) != 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(QByteArray::fromBase64(t));
    state.SetBytesProcessed(state.iterations() * kBytes);
}

} // namespace

// Argument: 0 one line, 1 wrapped at 76 columns.
BENCHMARK(BM_Base64DecodeText)->Arg(0)->Arg(1);
BENCHMARK(BM_EvpDecode)->Arg(0)->Arg(1);
BENCHMARK(BM_QtFromBase64)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
