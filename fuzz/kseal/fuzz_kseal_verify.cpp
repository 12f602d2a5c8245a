// kseal verify and picture on any file content: the file reader, the complete check, the picture
// reader and the type detector never crash, and a verdict is always consistent with its checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "PictureCommand.h"
#include "kPictureType.h"
#include "kSealFile.h"
#include "kSignatureCheck.h"
#include "kWorkerContexts.h"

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
        // Unreadable input has no checks; a readable one has all six, and ok() agrees with them.
        if (report.readable != !report.checks.isEmpty() || (report.readable && report.checks.size() != 6))
            std::abort();
        bool all = report.readable;
        for (const kCheckResult& c : report.checks)
            all = all && c.ok;
        if (all != report.ok())
            std::abort();
    } else if (error.isEmpty()) {
        std::abort();
    }

    QByteArray picture;
    QByteArray storedType;
    error.clear();
    if (PictureCommand::extract(content, picture, storedType, error)) {
        if (picture.isEmpty())
            std::abort();
        (void)kPictureType::detect(picture);
    } else if (error.isEmpty()) {
        std::abort();
    }
    (void)kPictureType::detect(content);
    return 0;
}
