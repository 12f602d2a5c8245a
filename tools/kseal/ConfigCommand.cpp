// The "kseal config ..." subcommand: find, create, read and edit the configuration file.
#include "ConfigCommand.h"

#include <csignal>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "kConfigFile.h"

namespace {

// Every key the plug-in and its peers read or write in section Global; TransportKey to SM2UserId
// fall back to their built-in defaults while empty, SoftTokenDir and SkfLibrary to the
// software token's folder and library, SoftTokenKdfIterations to 100000.
const char* const kKeys[] = {"SourceCert", "SourceSeal", "Server", "ow", "UserAccount", "AppKey",
                             "CheckSealStatus", "CheckSealCert", "VerifyCertOffline", "SealRenewalUrl",
                             "TodayNotTips", "TransportKey", "UKeyIndexKey", "UKeySealKey", "SM2UserId",
                             "SoftTokenDir", "SkfLibrary", "SoftTokenKdfIterations"};

QString describe(int status, const QString& path, const QString& key)
{
    switch (status) {
    case kConfigFile::StatusOpenFailed:
        return QStringLiteral("no configuration file at %1 (create one with 'kseal config init')").arg(path);
    case kConfigFile::StatusBadXml:
        return QStringLiteral("%1 is not a configuration file (broken XML or root is not <Quire>)").arg(path);
    case kConfigFile::StatusMissing:
        return key.isEmpty() ? QStringLiteral("%1 has no section Global").arg(path)
                             : QStringLiteral("%1 has no key %2 in section Global").arg(path, key);
    case kConfigFile::StatusWriteFailed:
        return QStringLiteral("could not write %1; the former file is unchanged").arg(path);
    default:
        return QStringLiteral("configuration status %1").arg(status);
    }
}

int init(const QString& path, QTextStream& out, QTextStream& err)
{
    if (QFileInfo::exists(path)) {
        out << "kept existing " << path << Qt::endl;
        return 0;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        err << "config: cannot create the folder of " << path << Qt::endl;
        return 1;
    }
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Quire>\n    <Global>\n";
    for (const char* key : kKeys)
        text += QByteArray("        <") + key + "/>\n";
    text += "    </Global>\n</Quire>\n";
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        err << "config: could not write " << path << Qt::endl;
        return 1;
    }
    out << "created " << path << Qt::endl;
    return 0;
}

} // namespace

int runConfigCommand(const QStringList& args, QTextStream& out, QTextStream& err)
{
    const QString usage = QStringLiteral("usage: kseal config path | init | get KEY | set KEY VALUE");
    const QString verb = args.value(0);
    const QString path = kConfigFile::defaultPath();
    if (verb == QLatin1String("path") && args.size() == 1) {
        out << path << Qt::endl;
        return 0;
    }
    if (verb == QLatin1String("init") && args.size() == 1)
        return init(path, out, err);
    if (verb == QLatin1String("get") && args.size() == 2) {
        kConfigFile config(path);
        const std::string value = config.ReadText("Global", args[1].toStdString());
        if (config.status() != kConfigFile::StatusOk) {
            err << "config: " << describe(config.status(), path, args[1]) << Qt::endl;
            return 1;
        }
        out << QString::fromStdString(value) << Qt::endl;
        return 0;
    }
    if (verb == QLatin1String("set") && args.size() == 3) {
        // A file-size limit then fails the write (reported) instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        kConfigFile config(path);
        config.WriteText("Global", args[1].toStdString(), args[2].toStdString());
        if (config.status() != kConfigFile::StatusOk) {
            err << "config: " << describe(config.status(), path, QString()) << Qt::endl;
            return 1;
        }
        return 0;
    }
    err << usage << Qt::endl;
    return 2;
}
