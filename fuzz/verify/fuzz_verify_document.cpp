// Package bytes through the document verifier: never a crash or a hang, and every verdict agrees
// with its checks: a refused package has nothing else, a failing check says why, a reference names
// its file, and no file with a fixed role is reported as unprotected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QSet>

#include "kDocumentCheck.h"
#include "kWorkerContexts.h"

namespace {

bool consistent(const kDocumentSignature& s, bool last)
{
    if (!s.error.isEmpty())
        return s.value.checks.isEmpty() && s.checks.isEmpty() && !s.ok();
    if (s.value.readable == s.value.checks.isEmpty() || (!s.value.readable && s.value.error.isEmpty()))
        return false;
    static const QSet<QString> names{"reference", "references", "stampPages", "sealFile", "laterSignatures"};
    bool all = s.value.ok();
    for (const kCheckResult& c : s.value.checks + s.checks) {
        if (!c.ok && c.reason.isEmpty())
            return false;
        all = all && c.ok;
    }
    for (const kCheckResult& c : s.checks) {
        if (!names.contains(c.name) || (c.name == QLatin1String("reference") && !c.file.startsWith('/'))
            || (last && c.name == QLatin1String("laterSignatures")))
            return false;
    }
    return all == s.ok();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The test kits' signer ID and the GM/T 0009 one.
    static const kWorkerContexts contexts(1, {QByteArray("4427093696512046")});
    if (size > 65536)
        return 0;
    kOfdLimits limits;
    limits.zip.maxTotalSize = 16u << 20;
    const kDocumentReport r = kDocumentCheck(limits).checkBytes(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), contexts.at(0));
    if (!r.error.isEmpty()) {
        if (!r.signatures.empty() || !r.unprotected.isEmpty() || r.ok())
            std::abort();
        return 0;
    }
    bool all = !r.signatures.empty();
    for (std::size_t i = 0; i < r.signatures.size(); ++i) {
        if (!consistent(r.signatures[i], i + 1 == r.signatures.size()))
            std::abort();
        all = all && r.signatures[i].ok();
    }
    if (all != r.ok() || r.unprotected.contains(QStringLiteral("/OFD.xml")))
        std::abort();
    for (const kDocumentSignature& s : r.signatures) {
        if (r.unprotected.contains(s.file))
            std::abort();
    }
    return 0;
}
