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
#include <zip.h>

#include "kOfdMaker.h"
#include "kOfdPackage.h"
#include "kTestOfd.h"

namespace {

constexpr std::size_t kPicture = 64 * 1024;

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

// A libzip read source of n bytes made on the fly: text (compressible) or noise (not).
struct Generated
{
    std::size_t size, at = 0;
    bool text;
    std::uint32_t state;

    static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        auto* g = static_cast<Generated*>(self);
        switch (cmd) {
        case ZIP_SOURCE_OPEN: g->at = 0; return 0;
        case ZIP_SOURCE_READ: {
            const std::size_t n = std::min<std::size_t>(len, g->size - g->at);
            auto* out = static_cast<unsigned char*>(data);
            for (std::size_t i = 0; i < n; ++i) {
                g->state = g->state * 1664525u + 1013904223u;
                out[i] = g->text ? static_cast<unsigned char>(
                             "<ofd:TextCode X=\"1\">text</ofd:TextCode>\n"[(g->at + i) % 41])
                                 : static_cast<unsigned char>(g->state >> 24);
            }
            g->at += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = g->size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_FREE: delete g; return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: return -1;
        }
    }
};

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
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(base).constData(), 0, &err);
    // Per MiB: 15 pictures of 64 KiB that do not compress, 8 pages of 256 KiB of text that do.
    const std::size_t pictures = static_cast<std::size_t>(mib) * 15;
    for (std::size_t i = 0; i < pictures + static_cast<std::size_t>(mib) * 8; ++i) {
        const bool text = i >= pictures;
        auto* g = new Generated{text ? 4 * kPicture : kPicture, 0, text, static_cast<std::uint32_t>(i)};
        zip_source_t* s = zip_source_function(z, &Generated::callback, g);
        const QByteArray name = text
            ? "Doc_0/Pages/Page_0/Res/text_" + QByteArray::number(static_cast<qulonglong>(i)) + ".xml"
            : "Doc_0/Res/image_" + QByteArray::number(static_cast<qulonglong>(i)) + ".png";
        zip_file_add(z, name.constData(), s, 0);
    }
    zip_close(z);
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
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<char> piece(64 * 1024);
    const QByteArray path = QFile::encodeName(p.path);
    for (auto _ : state) {
        int err = 0;
        zip_t* z = zip_open(path.constData(), ZIP_RDONLY, &err);
        const zip_int64_t n = z ? zip_get_num_entries(z, 0) : -1;
        for (zip_int64_t i = 0; i < n; ++i) {
            zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
            unsigned char md[32];
            EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr);
            for (zip_int64_t got; f && (got = zip_fread(f, piece.data(), piece.size())) > 0;)
                EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(got));
            EVP_DigestFinal_ex(ctx.get(), md, nullptr);
            benchmark::DoNotOptimize(md);
            if (f)
                zip_fclose(f);
        }
        if (z)
            zip_discard(z);
        else
            state.SkipWithError("libzip cannot open the package");
    }
    report(state, p, before);
}

} // namespace

BENCHMARK(BM_PackageSm3)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipReaderSm3)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawLibzipSm3)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
