// The "kseal picture" subcommand: the picture of a seal (or of a signature's seal) written to a file.
#include "PictureCommand.h"

#include <memory>

#include <QFile>
#include <QSaveFile>

#include "eSealGM.h"
#include "eSealGeneral.h"
#include "eSignatureGM.h"
#include "kPictureType.h"
#include "kSealFile.h"

namespace {

int usageError(QTextStream& err, const QString& message)
{
    err << "kseal picture: " << message << Qt::endl;
    return 2;
}

int failure(QTextStream& err, const QString& message)
{
    err << "kseal picture: " << message << Qt::endl;
    return 1;
}

} // namespace

QString PictureCommand::usage()
{
    return QStringLiteral(
        "usage: kseal picture FILE -o OUT\n"
        "  Writes the picture of the seal in FILE (a seal in DER, Base64 or general-seal JSON,\n"
        "  or an electronic signature) to OUT and names its real type from its bytes\n"
        "  (png, gif, bmp, jpeg, ofd, zip), whatever type text the seal stores.\n");
}

bool PictureCommand::extract(const QByteArray& content, QByteArray& picture, QByteArray& storedType, QString& error)
{
    std::unique_ptr<eSeal> owned;
    std::unique_ptr<eSignature> signature;
    eSeal* seal = nullptr;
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
        owned.reset(eSealGM::createSealByData(der));
        seal = owned.get();
        if (!seal) {
            signature.reset(eSignatureGM::createSignatureByData(der));
            seal = signature ? signature->getESeal() : nullptr;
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
    if (picture.isEmpty()) {
        error = QStringLiteral("the seal holds no picture");
        return false;
    }
    return true;
}

int PictureCommand::run(const QStringList& args, QTextStream& out, QTextStream& err)
{
    if (args.size() == 1 && (args[0] == QLatin1String("help") || args[0] == QLatin1String("--help"))) {
        out << usage();
        return 0;
    }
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
            return usageError(err, QStringLiteral("one seal or signature file only"));
        }
    }
    if (input.isEmpty() || output.isEmpty())
        return usageError(err, QStringLiteral("needs FILE and -o OUT"));

    QFile file(input);
    if (!file.open(QIODevice::ReadOnly))
        return failure(err, QStringLiteral("cannot read '%1': %2").arg(input, file.errorString()));
    const QByteArray content = file.read(kSealFile::kMaxFileSize + 1);
    if (content.size() > kSealFile::kMaxFileSize)
        return failure(err, QStringLiteral("'%1' is larger than %2 bytes").arg(input).arg(kSealFile::kMaxFileSize));

    QByteArray picture;
    QByteArray storedType;
    QString error;
    if (!extract(content, picture, storedType, error))
        return failure(err, QStringLiteral("%1: %2").arg(input, error));

    // Written whole or not at all: a failed write never leaves half a picture behind.
    QSaveFile target(output);
    if (!target.open(QIODevice::WriteOnly) || target.write(picture) != picture.size() || !target.commit())
        return failure(err, QStringLiteral("cannot write '%1': %2").arg(output, target.errorString()));

    const kPictureType::Type type = kPictureType::detect(picture);
    out << output << ": " << kPictureType::name(type) << ", " << picture.size() << " bytes (stored type \""
        << QString::fromLatin1(storedType) << "\"";
    if (type != kPictureType::Unknown)
        out << ", usual suffix ." << kPictureType::suffix(type);
    out << ")\n";
    out.flush();
    return 0;
}
