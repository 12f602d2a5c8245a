// kseal verify and picture on any file content: the file reader, the complete check, the picture
// reader and the type detector never crash, and a verdict is consistent with its kind's checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QStringList>

#include "kPictureCommand.h"
#include "kPictureType.h"
#include "kSealFile.h"
#include "kSignatureCheck.h"
#include "kWorkerContexts.h"

namespace {

// A verdict agrees with its checks, and the checks are those of the kind of value read: an
// electronic signature has its six in their order; signed data starts with signatureValue, ends
// with documentHash (an expected hash is given) and has contentDigest and the signer's dates only
// when its attributes call for them.
bool consistent(const kSignatureReport& report)
{
    if (report.readable == report.checks.isEmpty() || report.readable == (report.kind == kSignatureReport::None)
        || (!report.readable && report.error.isEmpty()))
        return false;
    QStringList names;
    bool all = report.readable;
    for (const kCheckResult& c : report.checks) {
        if (!c.ok && c.reason.isEmpty())
            return false;
        all = all && c.ok;
        names << c.name;
    }
    if (all != report.ok())
        return false;
    if (report.kind == kSignatureReport::Electronic)
        return names == QStringList({"signatureValue", "sealSignature", "sealValidAtSigning", "signerInSeal",
                                     "signerCertValidAtSigning", "documentHash"});
    if (report.kind == kSignatureReport::SignedData) {
        QStringList expected{"signatureValue"};
        for (const char* optional : {"contentDigest", "signerCertValidAtSigning"}) {
            if (names.contains(QLatin1String(optional)))
                expected << QLatin1String(optional);
        }
        return names == expected + QStringList{"documentHash"} && report.seal.isEmpty();
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // No log: a run leaves nothing behind. The test kits' signer ID and the GM/T 0009 one.
    static const kWorkerContexts contexts(1, {QByteArray("4427093696512046")});
    if (size > 65536)
        return 0;
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<int>(size));

    QByteArray der;
    QString error;
    if (kSealFile::decode(content, der, error)) {
        const kSignatureReport report = kSignatureCheck(QByteArray(32, '\x11')).check(der, contexts.at(0));
        if (!consistent(report))
            std::abort();
    } else if (error.isEmpty()) {
        std::abort();
    }

    QByteArray picture;
    QByteArray storedType;
    error.clear();
    if (kPictureCommand::extract(content, picture, storedType, error)) {
        if (picture.isEmpty())
            std::abort();
        (void)kPictureType::detect(picture);
    } else if (error.isEmpty()) {
        std::abort();
    }
    (void)kPictureType::detect(content);
    return 0;
}
