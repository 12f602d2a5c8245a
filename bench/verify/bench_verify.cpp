// Verifying a package of N MiB with two signatures (every check of kDocumentCheck) beside the sum
// of its parts in the same run: every entry read with libzip and hashed with OpenSSL's SM3 once,
// plus the two values checked (kSignatureCheck over their signature files). On a shared machine
// compare them with --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true: run one
// after the other, each meets another load. Run one benchmark per process (--benchmark_filter) to
// read its own peak_rss_MiB against largest_entry_KiB.
#include <sys/resource.h>

#include <map>
#include <memory>

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>

#include "kDocumentCheck.h"
#include "kOfdMaker.h"
#include "kOfdStamper.h"
#include "kSm2TestSigner.h"
#include "kTestDer.h"
#include "kTestOfd.h"
#include "kTestSignatureMaker.h"
#include "kTestZip.h"
#include "kWorkerContexts.h"

namespace {

struct Package
{
    QTemporaryDir dir;
    QString path;
    std::uint64_t largest = 0;
    // The two signature files and their values, for the parts.
    std::vector<std::pair<QByteArray, QByteArray>> signatures;
};

// The one-page document grown to about mib MiB, stamped twice with real SM2 values.
const Package& package(int mib)
{
    static std::map<int, std::unique_ptr<Package>> made;
    std::unique_ptr<Package>& p = made[mib];
    if (p)
        return *p;
    p.reset(new Package);
    static const kTestSignatureMaker maker;
    kTestSignatureMaker::SealParts sealParts;
    sealParts.validStart = QDateTime::currentDateTimeUtc().addDays(-10);
    const QByteArray seal = maker.makeSeal(sealParts);
    QString in = p->dir.filePath(QStringLiteral("base.ofd"));
    kOfdError error;
    if (!kOfdMaker::make(in, QStringLiteral("benchmark"), error) || !kTestOfd::grow(in, mib))
        return *p;
    for (const char* name : {"once.ofd", "twice.ofd"}) {
        const QString out = p->dir.filePath(QLatin1String(name));
        std::unique_ptr<kOfdPackage> pkg = kOfdPackage::open(in, error);
        std::unique_ptr<kOfdStamper> s = pkg ? kOfdStamper::prepare(*pkg, kTestOfd::request(seal), error) : nullptr;
        if (!s)
            return *p;
        kTestSignatureMaker::SignatureParts parts;
        parts.seal = seal;
        parts.timeInfo = kTestDer::generalizedTime(QDateTime::currentDateTimeUtc().addSecs(-60));
        parts.dataHash = kTestZip::sm3(s->signatureFile());
        const QByteArray value = maker.make(parts).der;
        if (!s->write(value, out, error))
            return *p;
        p->signatures.emplace_back(s->signatureFile(), value);
        in = out;
    }
    p->path = in;
    if (std::unique_ptr<kOfdPackage> pkg = kOfdPackage::open(p->path, error)) {
        for (int i = 0; i < pkg->zip().count(); ++i)
            p->largest = std::max(p->largest, pkg->zip().entry(i).size);
    }
    return *p;
}

void report(benchmark::State& state, const Package& p)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["package_MiB"] = static_cast<double>(QFileInfo(p.path).size()) / (1 << 20);
    state.counters["largest_entry_KiB"] = static_cast<double>(p.largest) / 1024;
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
}

const kReaderContext& context()
{
    static const kWorkerContexts contexts(1, {kSm2TestSigner::kSystemId});
    return contexts.at(0);
}

void BM_VerifyDocument(benchmark::State& state)
{
    const Package& p = package(static_cast<int>(state.range(0)));
    const kDocumentCheck check;
    for (auto _ : state) {
        const kDocumentReport r = check.check(p.path, context());
        if (!r.ok() || r.signatures.size() != 2) {
            state.SkipWithError("the document does not verify");
            return;
        }
    }
    report(state, p);
}

void BM_SumOfParts(benchmark::State& state)
{
    const Package& p = package(static_cast<int>(state.range(0)));
    if (p.signatures.size() != 2) {
        state.SkipWithError("the document was not made");
        return;
    }
    for (auto _ : state) {
        if (kTestZip::sm3Entries(p.path) < 0)
            state.SkipWithError("libzip cannot open the package");
        for (const auto& s : p.signatures) {
            if (!kSignatureCheck::overContent(s.first, QString()).check(s.second, context()).ok())
                state.SkipWithError("a value does not verify");
        }
    }
    report(state, p);
}

} // namespace

BENCHMARK(BM_VerifyDocument)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumOfParts)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
