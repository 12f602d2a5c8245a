// Signature-file XML: whatever reads is written back to a file that reads to the same signature
// and writes the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kOfdSignatureFile.h"

namespace {

bool same(const kOfdSignature& a, const kOfdSignature& b)
{
    if (a.references.size() != b.references.size() || a.stamps.size() != b.stamps.size()
        || a.checkMethod != b.checkMethod || a.hasSeal != b.hasSeal || a.seal.path != b.seal.path
        || a.signedValue.path != b.signedValue.path || a.providerName != b.providerName)
        return false;
    for (std::size_t i = 0; i < a.references.size(); ++i) {
        if (a.references[i].file.path != b.references[i].file.path
            || a.references[i].checkValue != b.references[i].checkValue)
            return false;
    }
    for (std::size_t i = 0; i < a.stamps.size(); ++i) {
        if (a.stamps[i].pageRef != b.stamps[i].pageRef || !(a.stamps[i].boundary == b.stamps[i].boundary))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArray xml(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString path = QStringLiteral("/Doc_0/Signs/Sign_0/Signature.xml");
    kOfdSignature s;
    kOfdError error;
    if (!kOfdSignatureFile::parse(xml, path, s, error)) {
        if (error.ok() || error.file != path)
            std::abort();
        return 0;
    }
    const QByteArray built = kOfdSignatureFile::build(s);
    kOfdSignature again;
    if (!kOfdSignatureFile::parse(built, path, again, error) || !same(s, again)
        || kOfdSignatureFile::build(again) != built)
        std::abort();
    return 0;
}
