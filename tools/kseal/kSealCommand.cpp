// The command line of kseal: options, subcommands and exit statuses.
#include "kSealCommand.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QStringList>
#include <QTextStream>

#include "ConfigCommand.h"
#include "PictureCommand.h"
#include "TokenCommand.h"
#include "VerifyCommand.h"
#include "IPlugin.h"
#include "kGmEngine.h"
#include "kJsonText.h"
#include "kMethodCall.h"
#include "kPlatformHost.h"
#include "kSessionCommand.h"
#include "kSettings.h"

namespace {

constexpr char kPluginName[] = "ISealSignPlugin";

// Methods whose int answer is a status: non-zero means the call failed.
bool isStatusMethod(const QByteArray& name)
{
    return name == "EncryptFile" || name == "DecryptFile" || name == "TestSealSvr" || name == "SetTodayNotTips";
}

struct Options
{
    QString pluginDir;
    QString logFile;
    bool pretty = false;
    bool help = false;
    QList<QByteArray> words;
};

} // namespace

kSealCommand::kSealCommand(QString defaultPluginDir) : m_defaultPluginDir(std::move(defaultPluginDir)) {}

QString kSealCommand::usage()
{
    return QStringLiteral(
        "usage: kseal [options] COMMAND [ARG...]\n"
        "\n"
        "Commands:\n"
        "  methods              list the plug-in's methods with parameter types and names\n"
        "  call METHOD ARG...   call a method by name and print its answer\n"
        "  session              read calls 'METHOD ARG...' from standard input, one per line (words\n"
        "                       quoted as in a POSIX shell; '#' lines and blank lines skipped), and\n"
        "                       answer each with one line at once, the plug-in staying loaded\n"
        "  version              print the versions of kseal and the plug-in\n"
        "  config ...           read or change the configuration\n"
        "  token ...            make and manage software tokens (see 'kseal token help')\n"
        "  verify FILE...       verify electronic signatures completely (see 'kseal verify help')\n"
        "  picture FILE -o OUT  write a seal's picture and name its real type\n"
        "  help                 print this text\n"
        "\n"
        "Options:\n"
        "  --plugins DIR        load plug-ins from DIR (default: the plugins folder beside kseal)\n"
        "  --log FILE           write the Host log to FILE (default: $XDG_STATE_HOME/kseal/kseal.log)\n"
        "  --pretty             indent JSON answers\n"
        "  -h, --help           print this text\n"
        "  --                   end of options\n"
        "\n"
        "Arguments are converted to the parameter's type (char*, int, bool, ulong; numbers in\n"
        "decimal or 0x hexadecimal, bool as true/false/1/0). @FILE stands for the file's content,\n"
        "@- for standard input, @@TEXT for @TEXT; one trailing line break is dropped.\n"
        "\n"
        "Exit status: 0 done; 1 the answer reports a failure (JSON code other than 0, or a\n"
        "non-zero result of EncryptFile, DecryptFile, TestSealSvr, SetTodayNotTips); 2 usage error.\n");
}

int kSealCommand::usageError(QTextStream& err, const QString& message) const
{
    err << "kseal: " << message << Qt::endl;
    return 2;
}

int kSealCommand::run(const QList<QByteArray>& arguments, QIODevice* input, QTextStream& out, QTextStream& err)
{
    Options o;
    o.pluginDir = m_defaultPluginDir;
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QByteArray& a = arguments[i];
        // Everything after "config", "token", "verify" or "picture" belongs to that command.
        if (!o.words.isEmpty() && (o.words.first() == "config" || o.words.first() == "token"
                                   || o.words.first() == "verify" || o.words.first() == "picture")) {
            o.words << a;
            continue;
        }
        if (optionsEnded || !a.startsWith('-') || a == "-") {
            o.words << a;
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
        } else if (a == "--pretty") {
            o.pretty = true;
        } else if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--plugins" || a == "--log") {
            if (i + 1 >= arguments.size())
                return usageError(err, QStringLiteral("%1 needs a value").arg(QString::fromLatin1(a)));
            (a == "--plugins" ? o.pluginDir : o.logFile) = QFile::decodeName(arguments[++i]);
        } else if (a.startsWith("--plugins=")) {
            o.pluginDir = QFile::decodeName(a.mid(10));
        } else if (a.startsWith("--log=")) {
            o.logFile = QFile::decodeName(a.mid(6));
        } else if (!o.words.isEmpty() && o.words.first() == "call" && !a.startsWith("--")) {
            // A negative number such as -1 is an argument, not an option.
            o.words << a;
        } else {
            return usageError(err, QStringLiteral("unknown option '%1' (see 'kseal --help')").arg(QString::fromUtf8(a)));
        }
    }

    if (o.help || (!o.words.isEmpty() && o.words.first() == "help")) {
        out << usage();
        out.flush();
        return 0;
    }
    if (o.words.isEmpty())
        return usageError(err, QStringLiteral("no command given (see 'kseal --help')"));

    const QByteArray command = o.words.takeFirst();
    // The engine of the SM2 and SM4 that kseal runs itself (verify, token); the plug-ins and the
    // token library it loads apply the setting on their own.
    (void)kGmEngineChoice::applySetting(kSettings::current().text("CryptoEngine"));
    if (command == "config") {
        QStringList rest;
        for (const QByteArray& w : o.words)
            rest << QString::fromLocal8Bit(w);
        return runConfigCommand(rest, out, err);
    }
    if (command == "token") {
        QStringList rest;
        for (const QByteArray& w : o.words)
            rest << QString::fromLocal8Bit(w);
        return runTokenCommand(rest, o.logFile, input, out, err);
    }
    if (command == "verify" || command == "picture") {
        QStringList rest;
        for (const QByteArray& w : o.words)
            rest << QString::fromLocal8Bit(w);
        return command == "verify" ? VerifyCommand::run(rest, o.logFile, out, err) : PictureCommand::run(rest, out, err);
    }
    if (command != "methods" && command != "call" && command != "version" && command != "session")
        return usageError(err, QStringLiteral("unknown command '%1' (see 'kseal --help')").arg(QString::fromUtf8(command)));
    if (command == "call" && o.words.isEmpty())
        return usageError(err, QStringLiteral("call needs a method name (see 'kseal methods')"));
    if (command != "call" && !o.words.isEmpty())
        return usageError(err, QStringLiteral("%1 takes no arguments").arg(QString::fromLatin1(command)));

    kPlatformHost host;
    if (!o.logFile.isEmpty())
        host.setLogFile(o.logFile);
    host.loadPlugins(o.pluginDir);
    IPlugin* plugin = host.findPlugin(kPluginName);

    if (command == "version") {
        out << "kseal " << KSEAL_VERSION << Qt::endl;
        if (!plugin)
            return usageError(err, QStringLiteral("no %1 plug-in in '%2'").arg(kPluginName, o.pluginDir));
        QString module;
        using VersionFunction = int (*)(char*, unsigned*);
        if (auto getVersion = reinterpret_cast<VersionFunction>(host.symbolOf(plugin, "kGetVersion"))) {
            char text[32] = {};
            unsigned length = sizeof(text);
            if (getVersion(text, &length) == 0)
                module = QString::fromLatin1(text);
        }
        out << plugin->GetName() << ' ' << plugin->GetVersion();
        if (!module.isEmpty())
            out << ", module " << module;
        out << Qt::endl;
        return 0;
    }
    if (!plugin)
        return usageError(err, QStringLiteral("no %1 plug-in in '%2'").arg(kPluginName, o.pluginDir));

    if (command == "methods") {
        for (const QMetaMethod& m : kMethodCall::methods(plugin))
            out << kMethodCall::declaration(m) << '\n';
        out.flush();
        return 0;
    }

    if (command == "session")
        return kSessionCommand::run(plugin, input, out);

    kMethodCall call;
    QString error;
    const QByteArray method = o.words.takeFirst();
    if (!call.prepare(plugin, method, o.words, input, error))
        return usageError(err, error);
    if (!call.invoke(error)) {
        err << "kseal: " << error << Qt::endl;
        return 1;
    }
    if (!call.returnsText()) {
        out << call.number() << Qt::endl;
        return isStatusMethod(call.name()) && call.number() != 0 ? 1 : 0;
    }
    const QByteArray answer = call.text();
    out << QString::fromUtf8(o.pretty ? kJsonText::indent(answer) : answer) << Qt::endl;
    long long code = 0;
    return kJsonText::envelopeCode(answer, code) && code != 0 ? 1 : 0;
}
