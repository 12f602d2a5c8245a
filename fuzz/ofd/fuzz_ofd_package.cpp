// Package bytes through the zip reader and the package reader: entries never stream past their
// declared size, every signature read writes back to itself, and a stamp planned on what opened
// is a signature file that reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kOfdPackage.h"
#include "kOfdSignatureFile.h"
#include "kOfdStamper.h"

namespace {

// A stand-in digest: the byte count, enough for the stamper's plan.
class Count : public kOfdHash
{
public:
    bool update(const char*, std::size_t len) override
    {
        m_n += len;
        return true;
    }
    bool finish(QByteArray& digest) override
    {
        digest = QByteArray::number(static_cast<qulonglong>(m_n));
        return true;
    }

private:
    std::size_t m_n = 0;
};

void streamAll(const kZipReader& zip)
{
    for (int i = 0; i < zip.count(); ++i) {
        if (zip.entry(i).folder)
            continue;
        std::uint64_t got = 0;
        kZipError error;
        const bool ok = zip.stream(
            i,
            [&](const char*, std::size_t n) {
                got += n;
                return true;
            },
            error);
        if (got > zip.entry(i).size || ok == (error.rule != kZipRule::None)
            || (ok && got != zip.entry(i).size))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    kOfdLimits limits;
    limits.zip.maxTotalSize = 16u << 20;
    kOfdError error;
    std::unique_ptr<kOfdPackage> p = kOfdPackage::openBytes(bytes, error, limits);
    if (!p) {
        if (error.ok() || error.text().isEmpty())
            std::abort();
        kZipError zipError;
        if (std::unique_ptr<kZipReader> zip = kZipReader::openBytes(bytes, zipError, limits.zip))
            streamAll(*zip);
        return 0;
    }
    streamAll(p->zip());
    if (p->documents().empty())
        std::abort();
    for (const kOfdDocument& d : p->documents()) {
        for (const kOfdSignatureEntry& e : d.signatures) {
            if (!e.readable()) {
                if (e.error.text().isEmpty())
                    std::abort();
                continue;
            }
            const QByteArray built = kOfdSignatureFile::build(e.signature);
            kOfdSignature again;
            if (!kOfdSignatureFile::parse(built, e.file.path, again, error)
                || kOfdSignatureFile::build(again) != built)
                std::abort();
        }
    }
    kOfdStampRequest r;
    r.providerName = QStringLiteral("fuzz");
    r.checkMethod = QStringLiteral("count");
    r.hash = [] { return std::unique_ptr<kOfdHash>(new Count); };
    r.seal = "seal";
    if (!p->documents()[0].pages.empty())
        r.stamps.push_back({0, kOfdBox{1, 1, 10, 10}, false, kOfdBox()});
    std::unique_ptr<kOfdStamper> s = kOfdStamper::prepare(*p, r, error);
    kOfdSignature planned;
    if (s && !kOfdSignatureFile::parse(s->signatureFile(), s->signatureFilePath(), planned, error))
        std::abort();
    return 0;
}
