// A package of N MiB (pages of text, incompressible pictures, two signatures) read and every file
// streamed through SM3: through kOfdPackage (all checks, the document model), through kZipReader
// (the archive checks only), and through libzip and OpenSSL alone. The package is generated
// entry by entry, so making it costs no memory; run one benchmark per process
// (--benchmark_filter) to read its own peak_rss_MiB against rss_before_MiB.
#include <sys/resource.h>

#include <cstring>
#include <map>
#include <memory>

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <openssl/evp.h>

#include "kOfdMaker.h"
#include "kOfdPackage.h"
#include "kTestOfd.h"
#include "kTestZip.h"

namespace {

double rssMiB(bool peak)
{
    if (peak) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
    }
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * 4096.0 / (1 << 20);
}

struct Package
{
    QTemporaryDir dir;
    QString path;
    std::uint64_t bytes = 0; // uncompressed
    std::uint64_t largest = 0;
};

// The made one-page document, grown to about mib MiB on disk, then stamped twice.
const Package& package(int mib)
{
    static std::map<int, std::unique_ptr<Package>> made;
    std::unique_ptr<Package>& p = made[mib];
    if (p)
        return *p;
    p.reset(new Package);
    const QString base = p->dir.filePath(QStringLiteral("base.ofd"));
    kOfdError error;
    if (!kOfdMaker::make(base, QStringLiteral("benchmark"), error))
        return *p;
    if (!kTestOfd::grow(base, mib))
        return *p;
    const QString once = p->dir.filePath(QStringLiteral("once.ofd"));
    p->path = p->dir.filePath(QStringLiteral("twice.ofd"));
    if (!kTestOfd::stamp(base, once, kTestOfd::request(), QByteArray(300, 'v'), error)
        || !kTestOfd::stamp(once, p->path, kTestOfd::request(), QByteArray(300, 'w'), error))
        p->path.clear();
    if (auto pkg = kOfdPackage::open(p->path, error)) {
        for (int i = 0; i < pkg->zip().count(); ++i) {
            p->bytes += pkg->zip().entry(i).size;
            p->largest = std::max(p->largest, pkg->zip().entry(i).size);
        }
    }
    return *p;
}

void report(benchmark::State& state, const Package& p, double before)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
    state.counters["package_MiB"] = static_cast<double>(QFileInfo(p.path).size()) / (1 << 20);
    state.counters["largest_entry_KiB"] = static_cast<double>(p.largest) / 1024;
    state.counters["rss_before_MiB"] = before;
    state.counters["peak_rss_MiB"] = rssMiB(true);
}

void BM_PackageSm3(benchmark::State& state)
{
    const Package& p = package(static_cast<int>(state.range(0)));
    const double before = rssMiB(false);
    const kOfdHashFactory sm3 = kTestOfd::sm3();
    for (auto _ : state) {
        kOfdError error;
        std::unique_ptr<kOfdPackage> pkg = kOfdPackage::open(p.path, error);
        if (!pkg || pkg->documents()[0].signatures.size() != 2) {
            state.SkipWithError("package not read");
            return;
        }
        for (const QString& f : pkg->files()) {
            QByteArray digest;
            if (!pkg->digest(f, sm3, digest, error))
                state.SkipWithError("digest failed");
            benchmark::DoNotOptimize(digest.data());
        }
    }
    report(state, p, before);
}

void BM_ZipReaderSm3(benchmark::State& state)
{
    const Package& p = package(static_cast<int>(state.range(0)));
    const double before = rssMiB(false);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    for (auto _ : state) {
        kZipError error;
        std::unique_ptr<kZipReader> zip = kZipReader::open(p.path, error);
        if (!zip) {
            state.SkipWithError("archive not read");
            return;
        }
        for (int i = 0; i < zip->count(); ++i) {
            unsigned char md[32];
            EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr);
            if (!zip->stream(
                    i, [&](const char* d, std::size_t n) { return EVP_DigestUpdate(ctx.get(), d, n) == 1; },
                    error))
                state.SkipWithError("stream failed");
            EVP_DigestFinal_ex(ctx.get(), md, nullptr);
            benchmark::DoNotOptimize(md);
        }
    }
    report(state, p, before);
}

void BM_RawLibzipSm3(benchmark::State& state)
{
    const Package& p = package(static_cast<int>(state.range(0)));
    const double before = rssMiB(false);
    for (auto _ : state) {
        if (kTestZip::sm3Entries(p.path) < 0)
            state.SkipWithError("libzip cannot open the package");
    }
    report(state, p, before);
}

} // namespace

BENCHMARK(BM_PackageSm3)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipReaderSm3)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawLibzipSm3)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
