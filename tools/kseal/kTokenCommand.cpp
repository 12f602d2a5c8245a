// The "kseal token ..." subcommand: make and manage software tokens.
#include "kTokenCommand.h"

#include <csignal>
#include <cstdlib>
#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMap>
#include <QSet>

#include <openssl/x509.h>

#include "kOsslHandles.h"

#include "kBase64.h"
#include "kPlatformHost.h"
#include "kSettings.h"
#include "kSecret.h"
#include "kTokenContainerMaker.h"
#include "kTokenSealImporter.h"
#include "kTokenSession.h"
#include "skf.h"

namespace {

// Used when --retries is absent, for both the user PIN and the administrator PIN of a new token.
constexpr int kDefaultRetries = 6;

const char kUsage[] =
    "usage: kseal token create --serial S [--pin-file F] [--admin-pin-file F] [--retries N] [--label L]\n"
    "       kseal token add-container --serial S NAME --sm2|--rsa (--ca-cert F --ca-key F | --self-signed)\n"
    "                                 --cn CN [--days N] [--pin-file F] [--cert-out F]\n"
    "       kseal token import-seal --serial S FILE --layout def|numbered|szca [--esid ID] [--name N]\n"
    "       kseal token list\n"
    "       kseal token change-pin --serial S [--pin-file OLD] [--new-pin-file NEW]\n"
    "       kseal token unlock --serial S [--admin-pin-file F] [--new-pin-file F]\n"
    "       kseal token remove --serial S\n"
    "A PIN file's first line is the PIN. A PIN without its file is asked for without echo (or read\n"
    "as a line of standard input). PINs never go on the command line, where every user sees them.";

// The parsed words after the verb. values maps each valued option to its value, flags holds the
// options that take none, and positional holds the plain words.
struct Args
{
    QString verb;
    QMap<QString, QString> values;
    QSet<QString> flags;
    QStringList positional;
};

// Options that take no value. Any other option in a verb's set consumes the next word as its
// value.
const QSet<QString> kFlagOptions = {"--sm2", "--rsa", "--self-signed"};
// Options that once took a PIN as their value, and the file option that replaces each.
const QMap<QString, QString> kPinValueOptions = {
    {"--pin", "--pin-file"}, {"--admin-pin", "--admin-pin-file"}, {"--new-pin", "--new-pin-file"}};
// Options each verb accepts, and how many plain arguments it takes.
struct Verb
{
    const char* name;
    QSet<QString> options;
    int positional;
};

// parse() accepts only these names. run() dispatches on them and treats the last one, remove, as
// the fallback. A new verb needs an entry here and a branch in run().
const Verb kVerbs[] = {
    {"create", {"--serial", "--pin-file", "--admin-pin-file", "--retries", "--label"}, 0},
    {"add-container", {"--serial", "--sm2", "--rsa", "--ca-cert", "--ca-key", "--self-signed", "--cn", "--days",
                       "--pin-file", "--cert-out"}, 1},
    {"import-seal", {"--serial", "--layout", "--esid", "--name"}, 1},
    {"list", {}, 0},
    {"change-pin", {"--serial", "--pin-file", "--new-pin-file"}, 0},
    {"unlock", {"--serial", "--admin-pin-file", "--new-pin-file"}, 0},
    {"remove", {"--serial"}, 0},
};

using Pin = kSecret;

// Holds one invocation's parsed arguments and a platform host, used for logging and error texts.
// run() must parse before any verb method reads m_args.
class Command
{
public:
    Command(const QString& logFile, QIODevice* input, QTextStream& out, QTextStream& err)
        : m_input(input), m_out(out), m_err(err)
    {
        if (!logFile.isEmpty())
            m_host.setLogFile(logFile);
    }

    int run(const QStringList& words);

private:
    int usage(const QString& message)
    {
        m_err << "kseal: token: " << message << Qt::endl;
        return 2;
    }
    int failed(const QString& message)
    {
        m_err << "kseal: token: " << message << Qt::endl;
        return 1;
    }
    // "what: text of the code (0x0A000024)".
    int failed(const QString& what, ULONG code, const QString& extra = QString())
    {
        return failed(QStringLiteral("%1: %2 (0x%3)%4")
                          .arg(what, QString::fromUtf8(m_host.GetErrorString(code)),
                               QString::number(code, 16).toUpper().rightJustified(8, QLatin1Char('0')), extra));
    }
    bool parse(const QStringList& words, QString& problem);
    // The PIN from the file that option names (its first line), else asked for; false with a
    // message in problem when none can be had.
    bool readPin(const QString& option, const char* prompt, Pin& pin, QString& problem);
    int open(kTokenSession& session);
    static QString triesLeft(ULONG code, ULONG retries)
    {
        // Adds the remaining tries only when the failure was a wrong PIN. For any other code,
        // retries may not mean anything.
        return code == SAR_PIN_INCORRECT ? QStringLiteral(", %1 tries left").arg(retries) : QString();
    }

    int create();
    int addContainer();
    int importSeal();
    int list();
    int changePin();
    int unlock();
    int remove();

    QIODevice* m_input;
    QTextStream& m_out;
    QTextStream& m_err;
    kPlatformHost m_host;
    Args m_args;
};

// Fills m_args from words. words[0] must name a verb in kVerbs, and the remaining words are
// checked against that verb's option set. Returns false with a message in problem, which run()
// turns into status 2.
bool Command::parse(const QStringList& words, QString& problem)
{
    m_args.verb = words.value(0);
    const Verb* verb = nullptr;
    for (const Verb& v : kVerbs)
        if (m_args.verb == QLatin1String(v.name))
            verb = &v;
    if (!verb) {
        problem = m_args.verb.isEmpty() ? QStringLiteral("no token command given")
                                        : QStringLiteral("unknown token command '%1'").arg(m_args.verb);
        return false;
    }
    for (int i = 1; i < words.size(); ++i) {
        const QString& w = words[i];
        // A word not starting with "--" is positional, so "-x" counts as a plain argument, not an
        // option.
        if (!w.startsWith(QLatin1String("--"))) {
            m_args.positional << w;
            continue;
        }
        if (kPinValueOptions.contains(w)) {
            problem = QStringLiteral("%1 no longer takes a PIN on the command line, where every user sees it: "
                                     "use %2 FILE, or give it on standard input")
                          .arg(w, kPinValueOptions.value(w));
            return false;
        }
        if (!verb->options.contains(w)) {
            problem = QStringLiteral("%1 does not take %2").arg(m_args.verb, w);
            return false;
        }
        if (kFlagOptions.contains(w)) {
            m_args.flags << w;
        } else if (i + 1 >= words.size()) {
            problem = QStringLiteral("%1 needs a value").arg(w);
            return false;
        } else {
            // A repeated valued option keeps its last value.
            m_args.values[w] = words[++i];
        }
    }
    // The exact count is enforced. add-container and import-seal take one plain word each; every
    // other verb takes none.
    if (m_args.positional.size() != verb->positional) {
        problem = QStringLiteral("%1 takes %2 argument(s) besides its options, %3 given")
                      .arg(m_args.verb)
                      .arg(verb->positional)
                      .arg(m_args.positional.size());
        return false;
    }
    // Every verb except list has --serial in its set, and for each of them an empty or absent
    // --serial is refused here.
    if (verb->options.contains(QStringLiteral("--serial")) && m_args.values.value("--serial").isEmpty()) {
        problem = QStringLiteral("%1 needs --serial").arg(m_args.verb);
        return false;
    }
    return true;
}

bool Command::readPin(const QString& option, const char* prompt, Pin& pin, QString& problem)
{
    // The file's first line is the PIN, and readFile explains a failure in problem.
    if (m_args.values.contains(option))
        return pin.readFile(m_args.values.value(option), problem);
    // problem is filled before the line is read, so it already holds the right message if readLine
    // fails. It is ignored when the read succeeds.
    problem = QStringLiteral("%1 needs %2 (%3 FILE, or standard input)")
                  .arg(m_args.verb, QString::fromLatin1(prompt), option);
    return pin.readLine(m_input, prompt, m_err);
}

int Command::open(kTokenSession& session)
{
    // A missing device gets its own message without a code. Any other nonzero result is reported
    // with its code. Returns 0 once the session is open.
    const ULONG rv = session.open(m_args.values.value("--serial").toStdString());
    if (rv == SAR_DEVICE_REMOVED)
        return failed(QStringLiteral("there is no token %1").arg(m_args.values.value("--serial")));
    return rv ? failed(QStringLiteral("cannot open token %1").arg(m_args.values.value("--serial")), rv) : 0;
}

int Command::create()
{
    bool ok = true;
    // Without --retries, ok stays true and the default is used. "0" and "abc" are both refused by
    // the range check.
    const int retries = m_args.values.contains("--retries") ? m_args.values.value("--retries").toInt(&ok) : kDefaultRetries;
    if (!ok || retries < 1 || retries > 100)
        return usage(QStringLiteral("--retries takes a number from 1 to 100"));
    Pin user;
    Pin admin;
    QString problem;
    // Both PINs are read before the token is made, so a missing PIN leaves nothing behind.
    if (!readPin("--pin-file", "user PIN", user, problem) || !readPin("--admin-pin-file", "administrator PIN", admin, problem))
        return usage(problem);
    std::string serial = m_args.values.value("--serial").toStdString();
    // The label defaults to the serial. The strings are mutable because the C calls take non-const
    // char*.
    std::string label = m_args.values.value("--label", m_args.values.value("--serial")).toStdString();
    if (const ULONG rv = KST_CreateToken(&serial[0], &label[0]))
        return failed(QStringLiteral("cannot create token %1").arg(QString::fromStdString(serial)), rv);
    ULONG rv = SAR_OK;
    {
        DEVHANDLE dev = nullptr;
        rv = SKF_ConnectDev(&serial[0], &dev);
        HAPPLICATION app = nullptr;
        std::string name = kTokenSession::kAppName;
        if (!rv)
            rv = SKF_CreateApplication(dev, &name[0], &admin.text[0], static_cast<DWORD>(retries), &user.text[0],
                                       static_cast<DWORD>(retries), SECURE_ANYONE_ACCOUNT, &app);
        if (app)
            SKF_CloseApplication(app);
        if (dev)
            SKF_DisConnectDev(dev);
    }
    // Any failure after KST_CreateToken removes the token again. The result of that removal is not
    // checked, and the setup error is what gets reported.
    if (rv) {
        // A token without its application is of no use: it goes again.
        KST_RemoveToken(&serial[0]);
        return failed(QStringLiteral("cannot set up token %1").arg(QString::fromStdString(serial)), rv);
    }
    m_out << "created token " << QString::fromStdString(serial) << " (" << retries << " tries per PIN)" << Qt::endl;
    return 0;
}

int Command::addContainer()
{
    const bool sm2 = m_args.flags.contains("--sm2");
    const bool rsa = m_args.flags.contains("--rsa");
    const bool self = m_args.flags.contains("--self-signed");
    const bool ca = m_args.values.contains("--ca-cert") || m_args.values.contains("--ca-key");
    // Exactly one key type must be given: both flags or neither is a usage error.
    if (sm2 == rsa)
        return usage(QStringLiteral("add-container needs one of --sm2 and --rsa"));
    // Exactly one source for the certificate is allowed: --self-signed, or the CA pair. One of
    // --ca-cert and --ca-key without the other is also refused.
    if (self == ca || (ca && (!m_args.values.contains("--ca-cert") || !m_args.values.contains("--ca-key"))))
        return usage(QStringLiteral("add-container needs --ca-cert F --ca-key F, or --self-signed"));
    if (m_args.values.value("--cn").isEmpty())
        return usage(QStringLiteral("add-container needs --cn"));
    bool ok = true;
    // The validity defaults to 365 days and must lie from 1 to 36500.
    const int days = m_args.values.contains("--days") ? m_args.values.value("--days").toInt(&ok) : 365;
    if (!ok || days < 1 || days > 36500)
        return usage(QStringLiteral("--days takes a number from 1 to 36500"));
    Pin pin;
    QString problem;
    if (!readPin("--pin-file", "user PIN", pin, problem))
        return usage(problem);
    kTokenSession session;
    if (const int status = open(session))
        return status;
    ULONG retries = 0;
    // The user PIN must be accepted before the container is made. A wrong PIN reports the tries
    // left.
    if (const ULONG rv = session.login(pin.text, &retries))
        return failed(QStringLiteral("PIN check"), rv, triesLeft(rv, retries));
    kTokenContainerMaker::Request request;
    request.name = m_args.positional.first().toStdString();
    request.sm2 = sm2;
    request.commonName = m_args.values.value("--cn").toStdString();
    request.days = days;
    request.caCertFile = QFile::encodeName(m_args.values.value("--ca-cert")).toStdString();
    request.caKeyFile = QFile::encodeName(m_args.values.value("--ca-key")).toStdString();
    std::string error;
    std::string signCert;
    // Also returns the new signing certificate in signCert, which is written only when --cert-out
    // is given.
    if (const ULONG rv = kTokenContainerMaker::make(session, request, error, &signCert))
        return failed(QStringLiteral("cannot add container %1: %2").arg(m_args.positional.first(), QString::fromStdString(error)),
                      rv);
    if (m_args.values.contains("--cert-out")) {
        QFile out(m_args.values.value("--cert-out"));
        // The file is truncated first. A short write counts as a failure, though the container
        // already exists on the token by then.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || out.write(signCert.data(), static_cast<qint64>(signCert.size())) != static_cast<qint64>(signCert.size()))
            return failed(QStringLiteral("cannot write %1").arg(m_args.values.value("--cert-out")));
    }
    m_out << "added container " << m_args.positional.first() << (sm2 ? " (SM2)" : " (RSA)") << Qt::endl;
    return 0;
}

int Command::importSeal()
{
    const QString layout = m_args.values.value("--layout");
    kTokenSealImporter::Request request;
    if (layout == QLatin1String("def"))
        request.layout = kTokenSealImporter::Layout::Def;
    else if (layout == QLatin1String("numbered"))
        request.layout = kTokenSealImporter::Layout::Numbered;
    else if (layout == QLatin1String("szca"))
        request.layout = kTokenSealImporter::Layout::Szca;
    else
        return usage(QStringLiteral("--layout takes def, numbered or szca"));
    // --esid and --name are refused with any layout but def, even though the request would carry
    // them.
    if (request.layout != kTokenSealImporter::Layout::Def
        && (m_args.values.contains("--esid") || m_args.values.contains("--name")))
        return usage(QStringLiteral("--esid and --name belong to the def layout"));
    QFile file(m_args.positional.first());
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("cannot read %1").arg(file.fileName()));
    QByteArray bytes = file.readAll();
    // DER and JSON as they are; anything else is read as Base64 text of the DER.
    if (!bytes.startsWith('\x30') && !bytes.trimmed().startsWith('{')) {
        QByteArray der;
        if (!Base64DecodeStrict(bytes.toStdString(), der) || der.isEmpty())
            return failed(QStringLiteral("%1 is neither DER, JSON nor Base64 text").arg(file.fileName()));
        bytes = der;
    }
    request.sealBytes = bytes.toStdString();
    request.esid = m_args.values.value("--esid").toStdString();
    request.name = m_args.values.value("--name").toStdString();
    // The fallback name is the file name without its last suffix. For example, "seal.v2.der" gives
    // "seal.v2".
    request.defaultName = QFileInfo(file.fileName()).completeBaseName().toStdString();

    kTokenSession session;
    if (const int status = open(session))
        return status;
    std::string fileOnKey;
    std::string error;
    if (const ULONG rv = kTokenSealImporter::import(session, request, fileOnKey, error))
        return failed(QStringLiteral("cannot import the seal: %1").arg(QString::fromStdString(error)), rv);
    m_out << "imported the seal as file " << QString::fromStdString(fileOnKey) << " (" << layout << " layout)" << Qt::endl;
    return 0;
}

// Returns the subject's common name from a DER certificate, or "(unreadable)" when parsing fails
// or there is no CN. At most 255 bytes of the name fit in cn.
QString commonName(const std::string& der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const kOssl<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    char cn[256] = {};
    if (!cert || X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn) < 0)
        return QStringLiteral("(unreadable)");
    return QString::fromUtf8(cn);
}

int Command::list()
{
    std::vector<std::string> serials;
    // The serials come from enumerating the devices. A failure here is the only error that stops
    // list.
    if (const ULONG rv = kTokenSession::names([](LPSTR buf, ULONG* size) { return SKF_EnumDev(TRUE, buf, size); }, serials))
        return failed(QStringLiteral("cannot list the tokens"), rv);
    ULONG rootSize = 0;
    std::string root;
    // The first call asks only for the size, which includes the terminating null. A size of 1 or
    // less leaves root empty. The resize drops the null, so "/x" with size 3 becomes 2 bytes.
    if (KST_GetTokenRoot(nullptr, &rootSize) == SAR_OK && rootSize > 1) {
        root.assign(rootSize, '\0');
        KST_GetTokenRoot(&root[0], &rootSize);
        root.resize(rootSize - 1);
    }
    m_out << "tokens in " << QString::fromStdString(root) << ": " << serials.size() << Qt::endl;
    for (const std::string& serial : serials) {
        kTokenSession session;
        m_out << QString::fromStdString(serial);
        // A token that cannot be opened is reported on its own line, and the listing goes on with
        // the next one.
        if (const ULONG rv = session.open(serial)) {
            m_out << "  unreadable: " << m_host.GetErrorString(rv) << Qt::endl;
            continue;
        }
        ULONG max = 0;
        ULONG left = 0;
        BOOL isDefault = FALSE;
        // The PIN line is printed only when the query succeeds. Zero tries left is marked as
        // locked.
        if (SKF_GetPINInfo(session.app(), USER_TYPE, &max, &left, &isDefault) == SAR_OK)
            m_out << "  user PIN: " << left << " of " << max << " tries left" << (left == 0 ? " (locked)" : "");
        m_out << Qt::endl;
        std::vector<std::string> containers;
        kTokenSession::names([&](LPSTR buf, ULONG* size) { return SKF_EnumContainer(session.app(), buf, size); },
                             containers);
        for (std::string& name : containers) {
            HCONTAINER hc = nullptr;
            m_out << "  container " << QString::fromStdString(name);
            if (SKF_OpenContainer(session.app(), &name[0], &hc) != SAR_OK) {
                m_out << ": unreadable" << Qt::endl;
                continue;
            }
            ULONG type = 0;
            SKF_GetContainerType(hc, &type);
            m_out << (type == CONTAINER_ECC ? ": SM2" : type == CONTAINER_RSA ? ": RSA" : ": empty");
            // Signing certificate first, then encryption. Each uses two calls: one for the length,
            // then one for the bytes. A slot with no certificate, or length 0, is skipped
            // silently.
            for (const BOOL sign : {TRUE, FALSE}) {
                ULONG len = 0;
                if (SKF_ExportCertificate(hc, sign, nullptr, &len) != SAR_OK || len == 0)
                    continue;
                std::string der(len, '\0');
                if (SKF_ExportCertificate(hc, sign, reinterpret_cast<BYTE*>(&der[0]), &len) == SAR_OK)
                    m_out << (sign ? ", signing CN=" : ", encryption CN=") << commonName(der);
            }
            m_out << Qt::endl;
            // Closed only after both certificates have been read; a container that failed to open
            // has no handle to close.
            SKF_CloseContainer(hc);
        }
        std::vector<std::string> files;
        kTokenSession::names([&](LPSTR buf, ULONG* size) { return SKF_EnumFiles(session.app(), buf, size); }, files);
        for (std::string& name : files) {
            FILEATTRIBUTE info{};
            // The result is not checked. On failure, info stays zeroed and the file is listed as 0
            // bytes.
            SKF_GetFileInfo(session.app(), &name[0], &info);
            m_out << "  file " << QString::fromStdString(name) << " (" << info.FileSize << " bytes)" << Qt::endl;
        }
    }
    return 0;
}

int Command::changePin()
{
    Pin oldPin;
    Pin newPin;
    QString problem;
    if (!readPin("--pin-file", "current user PIN", oldPin, problem)
        || !readPin("--new-pin-file", "new user PIN", newPin, problem))
        return usage(problem);
    kTokenSession session;
    if (const int status = open(session))
        return status;
    ULONG retries = 0;
    // The current PIN is checked by the token itself, without a separate login. A wrong one
    // reports the tries left.
    if (const ULONG rv = SKF_ChangePIN(session.app(), USER_TYPE, &oldPin.text[0], &newPin.text[0], &retries))
        return failed(QStringLiteral("PIN not changed"), rv, triesLeft(rv, retries));
    m_out << "changed the user PIN of " << m_args.values.value("--serial") << Qt::endl;
    return 0;
}

int Command::unlock()
{
    Pin admin;
    Pin newPin;
    QString problem;
    if (!readPin("--admin-pin-file", "administrator PIN", admin, problem)
        || !readPin("--new-pin-file", "new user PIN", newPin, problem))
        return usage(problem);
    kTokenSession session;
    if (const int status = open(session))
        return status;
    ULONG retries = 0;
    // The administrator PIN unblocks the user PIN and sets the new one in the same call.
    if (const ULONG rv = SKF_UnblockPIN(session.app(), &admin.text[0], &newPin.text[0], &retries))
        return failed(QStringLiteral("not unlocked"), rv, triesLeft(rv, retries));
    m_out << "unlocked " << m_args.values.value("--serial") << " with a new user PIN" << Qt::endl;
    return 0;
}

int Command::remove()
{
    std::string serial = m_args.values.value("--serial").toStdString();
    // Needs no PIN and no open session: the token is removed by its serial alone.
    const ULONG rv = KST_RemoveToken(&serial[0]);
    if (rv == SAR_DEVICE_REMOVED)
        return failed(QStringLiteral("there is no token %1").arg(QString::fromStdString(serial)));
    if (rv)
        return failed(QStringLiteral("cannot remove token %1").arg(QString::fromStdString(serial)), rv);
    m_out << "removed token " << QString::fromStdString(serial) << Qt::endl;
    return 0;
}

int Command::run(const QStringList& words)
{
    // help is checked before parse(), so it needs no --serial and returns 0.
    if (words.value(0) == QLatin1String("help")) {
        m_out << kUsage << Qt::endl;
        return 0;
    }
    QString problem;
    if (!parse(words, problem))
        return usage(problem + QStringLiteral(" (see 'kseal token help')"));
    // A file-size limit then fails the write (reported) instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // The token reads no configuration: its folder and PIN cost come from ours.
    if (const ULONG rv = kTokenSession::configure(kSettings::current()))
        return failed(QStringLiteral("the software token refuses its settings"), rv);
    const QString& v = m_args.verb;
    if (v == QLatin1String("create"))
        return create();
    if (v == QLatin1String("add-container"))
        return addContainer();
    if (v == QLatin1String("import-seal"))
        return importSeal();
    if (v == QLatin1String("list"))
        return list();
    if (v == QLatin1String("change-pin"))
        return changePin();
    if (v == QLatin1String("unlock"))
        return unlock();
    // parse() accepted only verbs from kVerbs, and every other verb has returned above, so the
    // verb here can only be remove.
    return remove();
}

} // namespace

// Parses and runs one "token" invocation with a fresh Command. Returns 0 on success, 1 when the
// token work fails, and 2 for a usage error.
int runTokenCommand(const QStringList& args, const QString& logFile, QIODevice* input,
                    QTextStream& out, QTextStream& err)
{
    Command command(logFile, input, out, err);
    return command.run(args);
}
