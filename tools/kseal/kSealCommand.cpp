// The command line of kseal: options, subcommands and exit statuses.
#include "kSealCommand.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QStringList>
#include <QTextStream>

#include "IPlugin.h"
#include "kConfigCommand.h"
#include "kGmEngine.h"
#include "kJsonText.h"
#include "kLineText.h"
#include "kMethodCall.h"
#include "kOfdSampleCommand.h"
#include "kPictureCommand.h"
#include "kPlatformHost.h"
#include "kSessionCommand.h"
#include "kSettings.h"
#include "kStampCommand.h"
#include "kTokenCommand.h"
#include "kVerifyCommand.h"

namespace {

// This is the plug-in that findPlugin looks up among those loaded from the plug-in folder;
// version, methods, call and session all need it.
constexpr char kPluginName[] = "ISealSignPlugin";

// Methods whose int answer is a status: non-zero means the call failed.
bool isStatusMethod(const QByteArray& name)
{
    // For any other method with an int answer, the number is printed and the exit status is 0
    // whatever its value. A text answer is judged by its JSON code instead.
    return name == "EncryptFile" || name == "DecryptFile" || name == "TestSealSvr" || name == "SetTodayNotTips";
}

// Commands that read their own options.
bool ownsItsOptions(const QByteArray& command)
{
    // Once one of these is the first word, run passes every later argument to it untouched,
    // kseal's own options included. For example, "kseal verify --pretty x" gives verify the words
    // --pretty and x.
    return command == "config" || command == "token" || command == "verify" || command == "picture"
        || command == "stamp" || command == "ofd-sample";
}

// Holds what run gathers from the command line before it acts. words holds the command first, then
// its arguments.
struct Options
{
    QString pluginDir;
    QString logFile;
    bool pretty = false;
    bool help = false;
    // The size limit for an @FILE or @- argument. --max-arg-bytes changes it, and the value is
    // handed to kMethodCall and to the session.
    qint64 maxArgumentBytes = kMethodCall::kDefaultMaxArgumentBytes;
    bool version = false;
    QList<QByteArray> words;
};

// The commands kseal answers itself through the loaded plug-in, with their help. Every other
// command reads its own words and answers "COMMAND help" with its own text.
struct HostCommand
{
    const char* name;
    const char* help;
};
// Only these four commands are answered by kseal itself through the loaded plug-in. asksForHelp
// and run use hostCommand to tell them apart from the rest.
const HostCommand kHostCommands[] = {
    {"methods",
     "usage: kseal methods\n"
     "List the seal plug-in's methods, one per line, with parameter types and names.\n"},
    {"call",
     "usage: kseal [--pretty] call METHOD ARG...\n"
     "Call METHOD of the seal plug-in and print its answer: JSON (indented with --pretty) or a number.\n"
     "Arguments are converted to the parameter's type (char*, int, bool, ulong; numbers in decimal or\n"
     "0x hexadecimal, bool as true/false/1/0). @FILE stands for the file's content, @- for standard\n"
     "input, @@TEXT for @TEXT; one trailing line break is dropped.\n"
     "Exit status: 0 done; 1 the answer reports a failure (JSON code other than 0, or a non-zero\n"
     "result of EncryptFile, DecryptFile, TestSealSvr, SetTodayNotTips); 2 usage error.\n"},
    {"session",
     "usage: kseal session\n"
     "Keep the plug-in loaded and read one call 'METHOD ARG...' per line from standard input, words\n"
     "quoted as in a POSIX shell and @FILE as for call (@- is refused). Each call is answered at once\n"
     "with one line: the JSON answer, the number, or 'error: MESSAGE'. Blank lines and lines starting\n"
     "with '#' are skipped; the end of input ends the session.\n"},
    {"version",
     "usage: kseal version\n"
     "Print the version of kseal and of the seal plug-in it loads ('kseal --version': kseal's alone).\n"},
};

// Looks the name up linearly by exact match; returns null for any command not in kHostCommands.
const HostCommand* hostCommand(const QByteArray& name)
{
    for (const HostCommand& c : kHostCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

// Whether a command's words ask for its help: help, --help or -h first (no method is named so), or
// for a command that reads its own words, --help or -h before "--" (kseal's own options took them
// already for the others).
bool asksForHelp(const QList<QByteArray>& words)
{
    // Example: "kseal call help" and "kseal stamp -h" both ask for help here.
    if (words.size() > 1 && (words[1] == "help" || words[1] == "--help" || words[1] == "-h"))
        return true;
    // A host command cannot have a later -h or --help in its words, because run takes those as
    // kseal's own options. So for host commands only the first word after the command counts.
    if (words.isEmpty() || hostCommand(words.first()))
        return false;
    // Example: "verify a.ofd -h" asks for help, while "verify -- -h" does not and leaves -h to
    // verify.
    for (int i = 1; i < words.size() && words[i] != "--"; ++i)
        if (words[i] == "--help" || words[i] == "-h")
            return true;
    return false;
}

} // namespace

// defaultPluginDir is used unless --plugins or --plugins= is given.
kSealCommand::kSealCommand(QString defaultPluginDir) : m_defaultPluginDir(std::move(defaultPluginDir)) {}

QString kSealCommand::usage()
{
    // This text is printed for "kseal --help", for "kseal help", and for any help request that
    // names no command.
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
        "  verify FILE...       verify OFD documents and signature files completely, every signature\n"
        "                       and every check named (see 'kseal verify help')\n"
        "  stamp IN.ofd -o OUT.ofd --subject ID --seal ESID --page N --at X,Y\n"
        "                       stamp a document with a seal through the plug-in (see 'kseal stamp help')\n"
        "  picture FILE -o OUT  write a seal's picture and name its real type; for a document, every\n"
        "                       seal's picture into the folder OUT (see 'kseal picture help')\n"
        "  ofd-sample OUT.ofd [--text TEXT]\n"
        "                       make a one-page document to stamp\n"
        "  help [COMMAND]       print this text, or the command's ('kseal COMMAND --help' alike)\n"
        "\n"
        "Options:\n"
        "  --plugins DIR        load plug-ins from DIR (default: the plugins folder beside the Host\n"
        "                       library, libkPlatformMain.so)\n"
        "  --log FILE           write the Host log to FILE (default: $XDG_STATE_HOME/kseal/kseal.log)\n"
        "  --pretty             indent JSON answers\n"
        "  --max-arg-bytes N    the most bytes an @FILE or @- argument may hold (default 64 MiB)\n"
        "  -h, --help           print this text\n"
        "  --version            print kseal's version\n"
        "  --                   end of options\n"
        "\n"
        "Arguments are converted to the parameter's type (char*, int, bool, ulong; numbers in\n"
        "decimal or 0x hexadecimal, bool as true/false/1/0). @FILE stands for the file's content,\n"
        "@- for standard input, @@TEXT for @TEXT; one trailing line break is dropped. Secrets (PINs,\n"
        "passwords) belong in @FILE arguments, never on the command line.\n"
        "\n"
        "Exit status: 0 done; 1 the answer reports a failure (JSON code other than 0, or a\n"
        "non-zero result of EncryptFile, DecryptFile, TestSealSvr, SetTodayNotTips); 2 usage error.\n");
}

int kSealCommand::usageError(QTextStream& err, const QString& message) const
{
    // Every usage or setup error prints one line on err, starting with "kseal: ", and gives exit
    // status 2.
    err << "kseal: " << message << Qt::endl;
    return 2;
}

int kSealCommand::run(const QList<QByteArray>& arguments, QIODevice* input, QTextStream& out, QTextStream& err)
{
    Options o;
    o.pluginDir = m_defaultPluginDir;
    // After "--", every argument is a word, even one that starts with '-'.
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QByteArray& a = arguments[i];
        // Everything after "config", "token", "verify", "picture", "stamp" or "ofd-sample"
        // belongs to that command.
        if (!o.words.isEmpty() && ownsItsOptions(o.words.first())) {
            o.words << a;
            continue;
        }
        // A lone '-' is a word, not an option, and so is every argument that does not start with
        // '-', whether it comes before or after the command.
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
        } else if (a == "--max-arg-bytes" || a.startsWith("--max-arg-bytes=")) {
            const bool separate = a == "--max-arg-bytes";
            if (separate && i + 1 >= arguments.size())
                return usageError(err, QStringLiteral("--max-arg-bytes needs a value"));
            bool ok = false;
            // a.mid(16) skips "--max-arg-bytes=", which is 16 characters. The value must be a
            // decimal number from 1 to 2147483647; for example, 0 or 2147483648 is a usage error.
            o.maxArgumentBytes = (separate ? arguments[++i] : a.mid(16)).toLongLong(&ok);
            // A QByteArray holds less than 2 GiB.
            if (!ok || o.maxArgumentBytes < 1 || o.maxArgumentBytes >= (qint64(1) << 31))
                return usageError(err, QStringLiteral("--max-arg-bytes takes a number of bytes from 1 to 2147483647"));
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--plugins" || a == "--log") {
            if (i + 1 >= arguments.size())
                return usageError(err, QStringLiteral("%1 needs a value").arg(QString::fromLatin1(a)));
            (a == "--plugins" ? o.pluginDir : o.logFile) = QFile::decodeName(arguments[++i]);
        } else if (a.startsWith("--plugins=")) {
            // mid(10) here and mid(6) below drop "--plugins=" and "--log=".
            o.pluginDir = QFile::decodeName(a.mid(10));
        } else if (a.startsWith("--log=")) {
            o.logFile = QFile::decodeName(a.mid(6));
        } else if (!o.words.isEmpty() && o.words.first() == "call" && !a.startsWith("--")) {
            // A negative number such as -1 is an argument, not an option.
            o.words << a;
        } else {
            return usageError(err, QStringLiteral("unknown option %1 (see 'kseal --help')").arg(kLineText::quoted(a)));
        }
    }

    // --version takes precedence over every other option and command and needs no plug-in.
    if (o.version) {
        out << "kseal " << KSEAL_VERSION << Qt::endl;
        return 0;
    }
    // "kseal help COMMAND" becomes a help request for COMMAND; for example, "kseal help call"
    // prints call's own text.
    if (!o.words.isEmpty() && o.words.first() == "help") {
        o.help = true;
        o.words.removeFirst();
    }
    if (o.help || asksForHelp(o.words)) {
        if (o.words.isEmpty()) {
            out << usage();
            out.flush();
            return 0;
        }
        if (const HostCommand* c = hostCommand(o.words.first())) {
            out << c->help;
            out.flush();
            return 0;
        }
        // The other commands answer "help" themselves.
        o.words = {o.words.first(), QByteArrayLiteral("help")};
    }
    if (o.words.isEmpty())
        return usageError(err, QStringLiteral("no command given (see 'kseal --help')"));

    // From here on, o.words holds only the command's arguments.
    const QByteArray command = o.words.takeFirst();
    // The engine of the SM2 and SM4 that kseal runs itself (verify, token); the plug-ins and the
    // token library it loads apply the setting on their own.
    (void)kGmEngineChoice::applySetting(kSettings::current().text("CryptoEngine"));
    // config and token receive their words as local 8-bit text and print their own help.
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
    if (command == "verify" || command == "picture" || command == "stamp" || command == "ofd-sample") {
        QStringList rest;
        for (const QByteArray& w : o.words)
            rest << QString::fromLocal8Bit(w);
        // "kseal COMMAND help" (or --help) prints the command's own text.
        if (rest.size() == 1 && (rest[0] == QLatin1String("help") || rest[0] == QLatin1String("--help"))) {
            out << (command == "stamp"        ? kStampCommand::usage()
                    : command == "ofd-sample" ? kOfdSampleCommand::usage()
                    : command == "verify"     ? kVerifyCommand::usage()
                                              : kPictureCommand::usage());
            out.flush();
            return 0;
        }
        if (command == "stamp")
            return kStampCommand::run(rest, o.pluginDir, o.logFile, input, out, err);
        if (command == "ofd-sample")
            return kOfdSampleCommand::run(rest, out, err);
        return command == "verify" ? kVerifyCommand::run(rest, o.logFile, out, err) : kPictureCommand::run(rest, out, err);
    }
    // Any command not handled above and not a host command is a usage error.
    if (command != "methods" && command != "call" && command != "version" && command != "session")
        return usageError(err, QStringLiteral("unknown command %1 (see 'kseal --help')").arg(kLineText::quoted(command)));
    if (command == "call" && o.words.isEmpty())
        return usageError(err, QStringLiteral("call needs a method name (see 'kseal methods')"));
    // methods, version and session take no arguments; for example, "kseal session x" exits with 2.
    if (command != "call" && !o.words.isEmpty())
        return usageError(err, QStringLiteral("%1 takes no arguments").arg(QString::fromLatin1(command)));

    // The host and its plug-ins are loaded only for the four host commands.
    kPlatformHost host;
    if (!o.logFile.isEmpty())
        host.setLogFile(o.logFile);
    host.loadPlugins(o.pluginDir);
    IPlugin* plugin = host.findPlugin(kPluginName);

    // kseal's own version is printed before the plug-in is checked, so a missing plug-in still
    // prints that line and then exits with 2.
    if (command == "version") {
        out << "kseal " << KSEAL_VERSION << Qt::endl;
        if (!plugin)
            return usageError(err, QStringLiteral("no %1 plug-in in '%2'").arg(kPluginName, o.pluginDir));
        QString module;
        using VersionFunction = int (*)(char*, unsigned*);
        // kGetVersion is optional. When present, it fills a zeroed 32-byte buffer, with length
        // passing that size, and only a result of 0 adds the module version.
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
        // Prints one declaration per method, in the order kMethodCall::methods gives them.
        for (const QMetaMethod& m : kMethodCall::methods(plugin))
            out << kMethodCall::declaration(m) << '\n';
        out.flush();
        return 0;
    }

    if (command == "session")
        return kSessionCommand::run(plugin, input, out, o.maxArgumentBytes);

    kMethodCall call;
    call.setMaxArgumentBytes(o.maxArgumentBytes);
    QString error;
    const QByteArray method = o.words.takeFirst();
    // A failure in prepare is treated as a usage error (exit 2); a failed invoke is a failure of
    // the call (exit 1).
    if (!call.prepare(plugin, method, o.words, input, error))
        return usageError(err, error);
    if (!call.invoke(error)) {
        err << "kseal: " << error << Qt::endl;
        return 1;
    }
    // For an int answer, the exit status is 1 only when a status method returns non-zero.
    if (!call.returnsText()) {
        out << call.number() << Qt::endl;
        return isStatusMethod(call.name()) && call.number() != 0 ? 1 : 0;
    }
    const QByteArray answer = call.text();
    // --pretty reindents only the printed text; the exit status is judged from the answer as
    // received.
    out << QString::fromUtf8(o.pretty ? kJsonText::indent(answer) : answer) << Qt::endl;
    long long code = 0;
    // The exit status is 1 only when the answer reads as a JSON envelope with a non-zero code. An
    // answer that cannot be read that way exits with 0.
    return kJsonText::envelopeCode(answer, code) && code != 0 ? 1 : 0;
}
