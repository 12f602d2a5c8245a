// The "kseal picture" subcommand: the picture of a seal (or of a signature's seal) written to a file.
#include "kPictureCommand.h"

#include <cstddef>
#include <memory>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include "eSealGM.h"
#include "eSealGeneral.h"
#include "eSignatureGM.h"
#include "kOfdPackage.h"
#include "kPictureType.h"
#include "kSealFile.h"

namespace {

int usageError(QTextStream& err, const QString& message)
{
    err << "kseal picture: " << message << Qt::endl;
    return 2;
}

// Differs from usageError() only in status: 1 for a file that fails, 2 for a wrong command line.
int failure(QTextStream& err, const QString& message)
{
    err << "kseal picture: " << message << Qt::endl;
    return 1;
}

// Writes picture to path, whole or not at all, and names its real type on out.
bool writePicture(QTextStream& out, QTextStream& err, const QString& path, const QByteArray& picture,
                  const QByteArray& storedType)
{
    QSaveFile target(path);
    // QSaveFile writes to a temporary file and replaces path only on commit, so a short write or a
    // failed commit leaves any earlier file at path untouched.
    if (!target.open(QIODevice::WriteOnly) || target.write(picture) != picture.size() || !target.commit()) {
        failure(err, QStringLiteral("cannot write '%1': %2").arg(path, target.errorString()));
        return false;
    }
    // The type is read from the bytes written, not from storedType, which is only echoed; a suffix
    // is suggested only for a recognised type.
    const kPictureType::Type type = kPictureType::detect(picture);
    out << path << ": " << kPictureType::name(type) << ", " << picture.size() << " bytes (stored type \""
        << QString::fromLatin1(storedType) << "\"";
    if (type != kPictureType::Unknown)
        out << ", usual suffix ." << kPictureType::suffix(type);
    out << ")\n";
    out.flush();
    return true;
}

// The seal of one signature of a document: its seal file when it reads, else its value.
bool sealOf(const kOfdPackage& package, const kOfdSignature& s, QByteArray& picture, QByteArray& storedType,
            QString& why)
{
    // Tries the signature's seal file first, only when it has one, then its signed value;
    // locations not Found are skipped without a reason.
    for (const kOfdLoc* loc : {s.hasSeal ? &s.seal : nullptr, &s.signedValue}) {
        QByteArray content;
        kOfdError error;
        if (!loc || loc->state != kOfdLoc::Found) {
            continue;
        } else if (!package.read(loc->path, content, error, kSealFile::kMaxFileSize)) {
            why = error.text();
        } else if (kPictureCommand::extract(content, picture, storedType, why)) {
            return true;
        } else {
            why = QStringLiteral("%1: %2").arg(loc->path, why);
        }
    }
    // An empty why means no location was present at all.
    if (why.isEmpty())
        why = QStringLiteral("neither its seal file nor its value is in the package");
    return false;
}

int documentPictures(const QString& input, const QString& dir, QTextStream& out, QTextStream& err)
{
    kOfdError error;
    std::unique_ptr<kOfdPackage> package = kOfdPackage::open(input, error);
    if (!package)
        return failure(err, QStringLiteral("%1: %2").arg(input, error.text()));
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(dir))
        return failure(err, QStringLiteral("cannot make the folder '%1'").arg(dir));
    int written = 0, failed = 0;
    for (std::size_t d = 0; d < package->documents().size(); ++d) {
        for (const kOfdSignatureEntry& e : package->documents()[d].signatures) {
            QByteArray picture, storedType;
            QString why;
            // An unreadable signature entry, or one without a seal, is reported with its document
            // number from 1 and its ID, counted as failed and skipped; the remaining signatures
            // are still written.
            if (!e.readable())
                why = e.error.text();
            if (!e.readable() || !sealOf(*package, e.signature, picture, storedType, why)) {
                err << "kseal picture: document " << d + 1 << ", signature " << e.id << ": " << why << Qt::endl;
                ++failed;
                continue;
            }
            // The ID comes from the document: only its letters and digits go into the name.
            QString id = e.id;
            // Every character outside A-Z, a-z, 0-9, '_' and '-' becomes '_', so the ID "s/../1"
            // gives "s____1" and puts no path separator into the name.
            id.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
            const QString name = QStringLiteral("seal-%1-%2.%3")
                                     .arg(d + 1)
                                     .arg(id, kPictureType::suffix(kPictureType::detect(picture)));
            // A picture that cannot be written stops the whole run with 1; files already written
            // stay.
            if (!writePicture(out, err, QDir(dir).filePath(name), picture, storedType))
                return 1;
            ++written;
        }
    }
    // A package without any signature is an error of its own; a run with some failed signatures
    // still exits 1 after writing the rest.
    if (written == 0 && failed == 0)
        return failure(err, QStringLiteral("%1 holds no signature, so no seal").arg(input));
    return failed == 0 ? 0 : 1;
}

} // namespace

QString kPictureCommand::usage()
{
    return QStringLiteral(
        "usage: kseal picture FILE -o OUT\n"
        "       kseal picture DOC.ofd -o DIR\n"
        "  Writes the picture of the seal in FILE (a seal in DER, Base64 or general-seal JSON,\n"
        "  or an electronic signature) to OUT and names its real type from its bytes\n"
        "  (png, gif, bmp, jpeg, ofd, zip), whatever type text the seal stores.\n"
        "  For an OFD document, writes the picture of every seal in it into DIR (made when\n"
        "  missing) as seal-D-ID.SUFFIX: document D (from 1), signature ID, the real type's\n"
        "  suffix. The seal is the signature's seal file, else the seal inside its value.\n");
}

bool kPictureCommand::extract(const QByteArray& content, QByteArray& picture, QByteArray& storedType, QString& error)
{
    std::unique_ptr<eSeal> owned;
    std::unique_ptr<eSignature> signature;
    eSeal* seal = nullptr;
    // Content whose first non-blank byte is '{' is taken as general-seal JSON; anything else is
    // decoded by kSealFile into DER, which may hold either a seal or a signature.
    if (content.trimmed().startsWith('{')) {
        auto general = std::make_unique<eSealGeneral>();
        if (!general->loadJson(content.toStdString())) {
            error = QStringLiteral("not a general seal: its JSON lacks a required member");
            return false;
        }
        owned = std::move(general);
        seal = owned.get();
    } else {
        QByteArray der;
        if (!kSealFile::decode(content, der, error))
            return false;
        // The DER is tried as a seal first and only then as a signature, whose seal is used; owned
        // and signature keep both objects alive until the picture and type are copied out.
        owned.reset(eSealGM::createSealByData(der));
        seal = owned.get();
        if (!seal) {
            signature.reset(eSignatureGM::createSignatureByData(der));
            seal = signature ? signature->getESeal() : nullptr;
            // Tells a signature that parsed but yielded no seal apart from data that is neither.
            if (signature && !seal) {
                error = QStringLiteral("the signature holds no seal that reads");
                return false;
            }
        }
        if (!seal) {
            error = QStringLiteral("neither a seal nor an electronic signature");
            return false;
        }
    }
    picture = seal->getImageData();
    const std::string type = seal->getImageType();
    storedType = QByteArray(type.data(), static_cast<int>(type.size()));
    // A seal without picture bytes fails even though its stored type was already copied into
    // storedType.
    if (picture.isEmpty()) {
        error = QStringLiteral("the seal holds no picture");
        return false;
    }
    return true;
}

int kPictureCommand::run(const QStringList& args, QTextStream& out, QTextStream& err)
{
    QString input;
    QString output;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("-o") || a == QLatin1String("--output")) {
            if (i + 1 >= args.size())
                return usageError(err, QStringLiteral("%1 needs a file name").arg(a));
            if (!output.isEmpty())
                return usageError(err, QStringLiteral("one output file only"));
            output = args[++i];
        } else if (a.startsWith(QLatin1Char('-')) && a != QLatin1String("-")) {
            return usageError(err, QStringLiteral("unknown option '%1'").arg(a));
        } else if (input.isEmpty()) {
            input = a;
        } else {
            return usageError(err, QStringLiteral("one seal, signature or document file only"));
        }
    }
    if (input.isEmpty() || output.isEmpty())
        return usageError(err, QStringLiteral("needs FILE and -o OUT"));

    // Only the first 64 bytes decide: any zip archive, OFD or not, is treated as a document and
    // OUT as a folder; a file that does not open yields no bytes and reaches the read error below.
    if (kPictureType::isPackage(kPictureType::head(input)))
        return documentPictures(input, output, out, err);
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly))
        return failure(err, QStringLiteral("cannot read '%1': %2").arg(input, file.errorString()));
    // Reading one byte past the limit tells a file of exactly kMaxFileSize bytes from a larger one
    // without reading the rest.
    const QByteArray content = file.read(kSealFile::kMaxFileSize + 1);
    if (content.size() > kSealFile::kMaxFileSize)
        return failure(err, QStringLiteral("'%1' is larger than %2 bytes").arg(input).arg(kSealFile::kMaxFileSize));

    QByteArray picture;
    QByteArray storedType;
    QString error;
    if (!extract(content, picture, storedType, error))
        return failure(err, QStringLiteral("%1: %2").arg(input, error));

    return writePicture(out, err, output, picture, storedType) ? 0 : 1;
}
