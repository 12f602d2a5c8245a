// The "kseal config ..." subcommand: find, create, read and edit the configuration file.
#include "kConfigCommand.h"

#include <csignal>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include "kConfigFile.h"
#include "kSettingTable.h"
#include "kSettings.h"

namespace {

const char kUsage[] =
    "usage: kseal config path | init | keys | get KEY | set KEY VALUE | help\n"
    "  path           print where the configuration file is (the rule that names it on stderr)\n"
    "  init           create it with every key, empty (an existing file is kept)\n"
    "  keys           list every key with its kind, its default and what it is for\n"
    "  get KEY        print the key's stored value\n"
    "  set KEY VALUE  store a value its key's kind accepts\n"
    "The file is cfgs/QuireMainCfg.dll below the user's config home ($XDG_CONFIG_HOME, else\n"
    "~/.config): in the folder kseal for an installed Host (the Host library in lib/<multiarch>/kseal),\n"
    "else in the folders named after the Host directory's parent and the Host directory.";

// Which rule named the file, for the reader of "config path".
QString ruleText()
{
    if (kConfigFile::rootRule() == kConfigFile::RootRule::Installed)
        return QStringLiteral("installed Host: the fixed folder kseal under the user's config home");
    return QStringLiteral("Host in %1: folders named after the Host directory's parent and the Host directory")
        .arg(QFileInfo(kConfigFile::hostModulePath()).absolutePath());
}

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

QString unknownKey(const QString& key)
{
    return QStringLiteral("there is no key %1 among the settings ('kseal config keys' lists them)").arg(key);
}

// What a value of the kind looks like, for a refused one.
QString kindText(const kSettingSpec& spec)
{
    switch (spec.kind) {
    case kSettingSpec::Kind::Text:
        return spec.max > 0 ? QStringLiteral("a text of %1 to %2 bytes").arg(spec.min).arg(spec.max)
                            : QStringLiteral("a text");
    case kSettingSpec::Kind::Path:
        return QStringLiteral("an absolute path");
    case kSettingSpec::Kind::Flag:
        return QStringLiteral("1, true, 0 or false");
    case kSettingSpec::Kind::Number:
        return QStringLiteral("a whole number (cut into %1 to %2)").arg(spec.min).arg(spec.max);
    case kSettingSpec::Kind::Key:
        return QStringLiteral("Base64 of %1 bytes").arg(spec.max);
    case kSettingSpec::Kind::Choice: {
        QStringList words;
        for (const char* const* word = spec.choices; word && *word; ++word)
            words << QString::fromLatin1(*word);
        return QStringLiteral("one of: %1 (any case)").arg(words.join(QStringLiteral(", ")));
    }
    }
    return QString();
}

// Every key with its fallback and what it is for.
void keys(QTextStream& out)
{
    for (const kSettingSpec& spec : kSettingTable::all()) {
        out << spec.name << "  (" << kindText(spec) << "; empty: ";
        if (spec.owner == kSettingSpec::Owner::Receiver || !*spec.fallback)
            out << (spec.owner == kSettingSpec::Owner::Receiver ? "see below" : "nothing");
        else
            out << spec.fallback;
        out << ")\n    " << QString::fromUtf8(spec.text) << Qt::endl;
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
    for (const kSettingSpec& spec : kSettingTable::all())
        text += QByteArray("        <") + spec.name + "/>\n";
    text += "    </Global>\n</Quire>\n";
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !kConfigFile::ownerOnly(file) || file.write(text) != text.size()
        || !file.commit()) {
        err << "config: could not write " << path << Qt::endl;
        return 1;
    }
    out << "created " << path << Qt::endl;
    return 0;
}

int get(const QString& path, const QString& key, QTextStream& out, QTextStream& err)
{
    if (!kSettingTable::find(key.toStdString())) {
        err << "config: " << unknownKey(key) << Qt::endl;
        return 1;
    }
    const kSettings settings = kSettings::read(path);
    if (const int status = settings.status(key.toStdString())) {
        err << "config: " << describe(status, path, key) << Qt::endl;
        return 1;
    }
    out << QString::fromStdString(settings.stored(key.toStdString())) << Qt::endl;
    return 0;
}

int set(const QString& key, const QString& value, const QString& path, QTextStream& err)
{
    const kSettingSpec* spec = kSettingTable::find(key.toStdString());
    if (!spec) {
        err << "config: " << unknownKey(key) << Qt::endl;
        return 1;
    }
    std::string normalised;
    if (kSettingTable::read(*spec, value.toStdString(), normalised) == kSettingTable::Reading::Refused) {
        err << "config: " << key << " takes " << kindText(*spec) << "; the file is unchanged" << Qt::endl;
        return 1;
    }
    // A file-size limit then fails the write (reported) instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (const int status = kSettings::store(key.toStdString(), value.toStdString())) {
        err << "config: " << describe(status, path, QString()) << Qt::endl;
        return 1;
    }
    return 0;
}

} // namespace

int runConfigCommand(const QStringList& args, QTextStream& out, QTextStream& err)
{
    const QString verb = args.value(0);
    const QString path = kConfigFile::defaultPath();
    if (verb == QLatin1String("path") && args.size() == 1) {
        // The path alone on stdout, so that $(kseal config path) stays a file name.
        out << path << Qt::endl;
        err << "(" << ruleText() << ")" << Qt::endl;
        return 0;
    }
    if (verb == QLatin1String("help") && args.size() == 1) {
        out << kUsage << Qt::endl;
        return 0;
    }
    if (verb == QLatin1String("init") && args.size() == 1)
        return init(path, out, err);
    if (verb == QLatin1String("keys") && args.size() == 1) {
        keys(out);
        return 0;
    }
    if (verb == QLatin1String("get") && args.size() == 2)
        return get(path, args[1], out, err);
    if (verb == QLatin1String("set") && args.size() == 3)
        return set(args[1], args[2], path, err);
    err << kUsage << Qt::endl;
    return 2;
}
