// open (copying and borrowing) and build of a 1 MiB and a certificate-sized document, each beside
// memcpy of the same bytes.
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "kAsn.h"

namespace {

// SEQUENCE { OCTET STRING of 1 MiB }.
QByteArray bigDocument()
{
    QByteArray content(1 << 20, '\0');
    std::mt19937 rng(7);
    for (char& c : content)
        c = static_cast<char>(rng());
    kAsn doc;
    doc.create(ASN_TAG_TYPE_SEQUENCE);
    doc.addSample(ASN_TAG_TYPE_OCTET_STRING)->setData(content);
    doc.update();
    return doc.build();
}

// About 1 KiB and 100 nodes, shaped like the attribute lists of a certificate.
QByteArray smallDocument()
{
    kAsn doc;
    doc.create(ASN_TAG_TYPE_SEQUENCE);
    for (int i = 0; i < 20; ++i) {
        kAsnBlock* attr = doc.addStruct(ASN_TAG_TYPE_SEQUENCE);
        attr->addSample(ASN_TAG_TYPE_OID)->setData("1.2.156.10197.1.301");
        attr->addSample(ASN_TAG_TYPE_PRINTABLE_STRING)->setData(QByteArray(30, 'a' + i));
        attr->addSample(ASN_TAG_TYPE_INTEGER)->setData(QByteArray(4, static_cast<char>(i)));
        attr->addSample(ASN_TAG_TYPE_NULL);
    }
    doc.update();
    return doc.build();
}

const QByteArray& document(int64_t which)
{
    static const QByteArray small = smallDocument();
    static const QByteArray big = bigDocument();
    return which ? big : small;
}

void label(benchmark::State& state)
{
    const QByteArray& der = document(state.range(0));
    state.SetLabel(state.range(0) ? "1 MiB" : "cert-sized");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * der.size());
}

void BM_Memcpy(benchmark::State& state)
{
    const QByteArray& der = document(state.range(0));
    std::vector<char> out(static_cast<size_t>(der.size()));
    for (auto _ : state) {
        std::memcpy(out.data(), der.constData(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    label(state);
}

void BM_OpenCopy(benchmark::State& state)
{
    const QByteArray& der = document(state.range(0));
    for (auto _ : state) {
        kAsn doc;
        benchmark::DoNotOptimize(doc.open(der));
    }
    label(state);
}

void BM_OpenBorrow(benchmark::State& state)
{
    const QByteArray& der = document(state.range(0));
    for (auto _ : state) {
        kAsn doc;
        benchmark::DoNotOptimize(doc.open(reinterpret_cast<const uint8_t*>(der.constData()), der.size()));
    }
    label(state);
}

void BM_Build(benchmark::State& state)
{
    const QByteArray& der = document(state.range(0));
    kAsn doc;
    doc.open(der);
    for (auto _ : state) {
        QByteArray out = doc.build();
        benchmark::DoNotOptimize(out.data());
    }
    label(state);
}

void BM_BuildIntoBuffer(benchmark::State& state)
{
    const QByteArray& der = document(state.range(0));
    kAsn doc;
    doc.open(der);
    std::vector<uint8_t> out(static_cast<size_t>(der.size()));
    for (auto _ : state) {
        int len = 0;
        benchmark::DoNotOptimize(doc.build(out.data(), &len));
        benchmark::ClobberMemory();
    }
    label(state);
}

} // namespace

BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1);
BENCHMARK(BM_OpenCopy)->Arg(0)->Arg(1);
BENCHMARK(BM_OpenBorrow)->Arg(0)->Arg(1);
BENCHMARK(BM_Build)->Arg(0)->Arg(1);
BENCHMARK(BM_BuildIntoBuffer)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
