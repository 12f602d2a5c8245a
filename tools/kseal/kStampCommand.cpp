// The "kseal stamp" subcommand: an OFD document stamped with a seal through the loaded plug-in.
#include "kStampCommand.h"

#include <cmath>
#include <memory>

#include <QFileInfo>
#include <QMap>

#include "IPlugin.h"
#include "kVerifyCommand.h"
#include "kDigest.h"
#include "kOfdPackage.h"
#include "kOfdStamper.h"
#include "kPlatformHost.h"
#include "kPluginSubject.h"
#include "kSecret.h"
#include "kSignatureCheck.h"
#include "kWorkerContexts.h"

namespace {

// Both identifiers are written into the stamp request, as its signatureMethod and its checkMethod.
// The digest actually computed below is EVP_sm3, so a change to either must be matched there.
const char kSm2WithSm3[] = "1.2.156.10197.1.501";
const char kSm3[] = "1.2.156.10197.1.401";

// Holds the parsed command line. page stays 1-based here, and x, y, w and h are in millimetres.
// size records whether --size was given; without it, w and h stay 0 until run() fills them from
// the seal.
struct Options
{
    QString in, out, pinFile;
    QByteArray subject, seal;
    int page = 0;
    double x = 0, y = 0, w = 0, h = 0;
    bool size = false;
};

// Status 2 is the usage error listed in usage(). failure() below returns 1, the status for a
// refused or failed stamp.
int usageError(QTextStream& err, const QString& message)
{
    err << "kseal stamp: " << message << Qt::endl;
    return 2;
}

int failure(QTextStream& err, const QString& message)
{
    err << "kseal stamp: " << message << Qt::endl;
    return 1;
}

// "X,Y": two finite numbers; positive ones only when positive is set.
bool pair(const QString& text, double& a, double& b, bool positive)
{
    // Needs exactly one comma. "10, 20.5" gives a=10 and b=20.5. "10" or "1,2,3" leaves okA false,
    // so the call fails without touching a or b.
    const QStringList parts = text.split(QLatin1Char(','));
    bool okA = false, okB = false;
    if (parts.size() == 2) {
        a = parts[0].trimmed().toDouble(&okA);
        b = parts[1].trimmed().toDouble(&okB);
    }
    // Both numbers must be finite and below 100000 in magnitude. With positive set, "0,5" fails,
    // while "-5,3" still passes when it is only a position.
    return okA && okB && std::isfinite(a) && std::isfinite(b) && (!positive || (a > 0 && b > 0))
        && std::fabs(a) < 100000 && std::fabs(b) < 100000;
}

int parse(const QStringList& args, Options& o, QTextStream& err)
{
    // Values are kept by option name, so a repeated option can be refused and the required ones
    // checked after the loop.
    QMap<QString, QString> values;
    const QStringList valued{"-o", "--subject", "--seal", "--page", "--at", "--size", "--pin-file"};
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (valued.contains(a)) {
            if (i + 1 >= args.size())
                return usageError(err, QStringLiteral("%1 needs a value").arg(a));
            if (values.contains(a))
                return usageError(err, QStringLiteral("%1 given twice").arg(a));
            // The next word is taken as the value whatever it looks like, so "--at -5,3" keeps its
            // negative coordinate instead of being read as an unknown option.
            values[a] = args[++i];
        } else if (a.startsWith(QLatin1Char('-'))) {
            // Any other word starting with '-' ends parsing with status 2. This includes any
            // attempt to pass a PIN as an option.
            return usageError(err, QStringLiteral("unknown option '%1' (the PIN is read from --pin-file or "
                                                  "standard input, never from an argument)")
                                       .arg(a));
        } else if (o.in.isEmpty()) {
            o.in = a;
        } else {
            return usageError(err, QStringLiteral("one input document only"));
        }
    }
    // A required option counts as missing when its value is empty, so "--page ''" is refused like
    // an absent --page.
    for (const char* required : {"-o", "--subject", "--seal", "--page", "--at"}) {
        if (values.value(QLatin1String(required)).isEmpty())
            return usageError(err, QStringLiteral("needs %1 (see 'kseal stamp help')").arg(QLatin1String(required)));
    }
    if (o.in.isEmpty())
        return usageError(err, QStringLiteral("needs the input document (see 'kseal stamp help')"));
    o.out = values.value("-o");
    o.subject = values.value("--subject").toUtf8();
    o.seal = values.value("--seal").toUtf8();
    o.pinFile = values.value("--pin-file");
    bool ok = false;
    // toInt fails on text that is not a number. "0" and "-1" parse but fail the lower bound. The
    // upper bound is checked in run(), once the page count is known.
    o.page = values.value("--page").toInt(&ok);
    if (!ok || o.page < 1)
        return usageError(err, QStringLiteral("--page takes a page number from 1"));
    if (!pair(values.value("--at"), o.x, o.y, false))
        return usageError(err, QStringLiteral("--at takes X,Y in millimetres"));
    o.size = values.contains("--size");
    // --size is optional, but when given both numbers must be above 0.
    if (o.size && !pair(values.value("--size"), o.w, o.h, true))
        return usageError(err, QStringLiteral("--size takes W,H in millimetres, both above 0"));
    return 0;
}

// Lists each failed check as "name: reason", joined by "; ". An unreadable signature gives only
// its error. When every check passed, the result is empty.
QString failingChecks(const kSignatureReport& r)
{
    if (!r.readable)
        return r.error;
    QStringList failed;
    for (const kCheckResult& c : r.checks) {
        if (!c.ok)
            failed << QStringLiteral("%1: %2").arg(c.name, c.reason);
    }
    return failed.join(QStringLiteral("; "));
}

} // namespace

QString kStampCommand::usage()
{
    return QStringLiteral(
        "usage: kseal stamp IN.ofd -o OUT.ofd --subject ID --seal ESID --page N --at X,Y\n"
        "                   [--size W,H] [--pin-file FILE]\n"
        "  Stamps the first document of IN with the seal ESID of subject ID (a USB key's serial\n"
        "  number or a seal-server account) on page N at X,Y millimetres from the page's top\n"
        "  left corner, W by H millimetres (default: the seal's own size), and writes OUT.\n"
        "  Every file of the package is protected by its SM3 digest, except OFD.xml, the\n"
        "  signature lists and earlier values, so that later signatures can be added; the\n"
        "  subject signs the new signature file's SM3 digest into a GM/T electronic signature\n"
        "  (SignData type 3) through the loaded plug-in. An earlier signature stays valid; where\n"
        "  one protects the signature list, stamping is refused.\n"
        "  The PIN or the account's password is the first line of FILE, or a line of standard\n"
        "  input (asked for without echo on a terminal); it is never an argument.\n"
        "  OUT is written whole or not at all; IN is never changed.\n"
        "  Exit status: 0 stamped, 1 refused or failed (nothing written), 2 usage error.\n");
}

int kStampCommand::run(const QStringList& args, const QString& pluginDir, const QString& logFile, QIODevice* input,
                      QTextStream& out, QTextStream& err)
{
    Options o;
    // parse() returns 0 on success and 2 on any usage error, so a nonzero status is passed
    // straight back.
    if (const int status = parse(args, o, err))
        return status;
    const QFileInfo inInfo(o.in), outInfo(o.out);
    // canonicalFilePath() is empty for a file that does not exist, so the comparison is made only
    // when both exist. An OUT path not yet created can never be the input.
    if (outInfo.exists() && inInfo.exists() && inInfo.canonicalFilePath() == outInfo.canonicalFilePath())
        return usageError(err, QStringLiteral("OUT is the input document: the input is never changed"));

    kOfdError error;
    std::unique_ptr<kOfdPackage> package = kOfdPackage::open(o.in, error);
    if (!package)
        return failure(err, QStringLiteral("%1: %2").arg(o.in, error.text()));
    // Only the first document's pages are counted. parse() already made o.page at least 1, so the
    // cast is exact. For example, --page 3 on a 2-page document is refused here with status 2.
    const std::size_t pages = package->documents().front().pages.size();
    if (static_cast<std::size_t>(o.page) > pages)
        return usageError(err, QStringLiteral("no page %1: the document has %2").arg(o.page).arg(pages));

    kSecret pin;
    QString why;
    // With --pin-file, the file's first line is read and why explains a failure. Otherwise a line
    // is read from input and why stays empty, which selects the standard-input message.
    if (!o.pinFile.isEmpty() ? !pin.readFile(o.pinFile, why) : !pin.readLine(input, "PIN or password", err))
        return usageError(err, why.isEmpty() ? QStringLiteral("no PIN or password on standard input") : why);

    kPlatformHost host;
    if (!logFile.isEmpty())
        host.setLogFile(logFile);
    host.loadPlugins(pluginDir);
    IPlugin* plugin = host.findPlugin("ISealSignPlugin");
    if (!plugin)
        return usageError(err, QStringLiteral("no ISealSignPlugin plug-in in '%1'").arg(pluginDir));

    kPluginSubject subject(plugin);
    kPluginSubject::Seal seal;
    // The calls short-circuit in this order: the PIN is tried only once the subject is found, and
    // the seal is looked up only after the PIN is accepted. The first failure's why is reported.
    if (!subject.find(o.subject, why) || !subject.verifyPin(pin.text, why) || !subject.seal(o.seal, seal, why))
        return failure(err, why);
    // Without --size, the seal's own size is used. A seal that reports 0 or less for either side
    // makes --size necessary.
    if (!o.size) {
        o.w = seal.width;
        o.h = seal.height;
        if (o.w <= 0 || o.h <= 0)
            return failure(err, QStringLiteral("the seal does not give its size: give --size W,H"));
    }

    kOfdStampRequest request;
    request.providerName = QStringLiteral("kseal");
    request.providerVersion = QStringLiteral(KSEAL_VERSION);
    request.signatureMethod = QLatin1String(kSm2WithSm3);
    request.checkMethod = QLatin1String(kSm3);
    request.hash = kDigest::factory(EVP_sm3());
    request.seal = seal.der;
    kOfdStampRequest::Stamp stamp;
    // The stamper counts pages from 0, while the command line counts from 1: --page 1 becomes page
    // 0.
    stamp.page = o.page - 1;
    stamp.boundary = kOfdBox{o.x, o.y, o.w, o.h};
    request.stamps.push_back(stamp);
    std::unique_ptr<kOfdStamper> stamper = kOfdStamper::prepare(*package, request, error);
    if (!stamper)
        return failure(err, error.rule == kOfdRule::Protected
                                ? QStringLiteral("refused: %1").arg(error.text())
                                : QStringLiteral("%1: %2").arg(o.in, error.text()));

    QByteArray value;
    // The plug-in signs the SM3 digest of the new signature file's bytes, passed together with
    // that file's path in the package.
    const QByteArray digest = kDigest::of(EVP_sm3(), stamper->signatureFile());
    if (!subject.sign(o.seal, digest, stamper->signatureFilePath().toUtf8(), value, why))
        return failure(err, why);
    // A value that would not verify is never written into a document.
    const kWorkerContexts context(1, kVerifyCommand::sm2UserIds());
    const kSignatureReport report =
        kSignatureCheck::overContent(stamper->signatureFile(), QStringLiteral("the new signature file"))
            .check(value, context.at(0));
    if (!report.ok())
        return failure(err, QStringLiteral("the plug-in's signature does not verify, nothing written: %1")
                                .arg(failingChecks(report)));
    // This is the only step that touches OUT. Every earlier failure returns with nothing written.
    if (!stamper->write(value, o.out, error))
        return failure(err, error.text());

    out << o.out << ": signature " << stamper->signatureId() << " (" << stamper->signatureFilePath()
        << ") on page " << o.page << " at " << o.x << ',' << o.y << " mm, " << o.w << " x " << o.h << " mm, seal \""
        << seal.name << "\" (" << seal.esID << ") of " << QString::fromUtf8(o.subject) << '\n';
    out.flush();
    return 0;
}
