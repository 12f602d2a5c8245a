// The "kseal verify" subcommand: complete verification of electronic signature files.
#include "VerifyCommand.h"

#include <memory>
#include <vector>

#include <QFile>

#include <openssl/evp.h>

#include "CJsonObject.h"
#include "kPlatformHost.h"
#include "kSealFile.h"
#include "kSettings.h"
#include "kSignatureCheck.h"
#include "kTraceToLog.h"
#include "kVerifyPool.h"
#include "kWorkerContexts.h"

namespace {

struct Options
{
    QStringList files;
    QString dataFile;
    QString hashText;
    bool haveHash = false;
    bool json = false;
    unsigned jobs = 0;
};

struct FileResult
{
    QString readError; // the file itself did not read
    kSignatureReport report;
    bool ok() const { return readError.isEmpty() && report.ok(); }
};

int usageError(QTextStream& err, const QString& message)
{
    err << "kseal verify: " << message << Qt::endl;
    return 2;
}

struct MdCtxFree
{
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// SM3 of the whole file, read in pieces; false with a reason when it does not read.
bool sm3OfFile(const QString& path, QByteArray& digest, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read '%1': %2").arg(path, file.errorString());
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr) != 1) {
        error = QStringLiteral("SM3 is not available");
        return false;
    }
    QByteArray chunk(1 << 16, '\0');
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        if (n < 0) {
            error = QStringLiteral("cannot read '%1': %2").arg(path, file.errorString());
            return false;
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), chunk.constData(), static_cast<size_t>(n));
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out, &length) != 1) {
        error = QStringLiteral("SM3 failed");
        return false;
    }
    digest = QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(length));
    return true;
}

std::string jsonText(const QString& text) { return "\"" + neb::CJsonObject::Escape(text.toStdString()) + "\""; }

std::string jsonFile(const QString& path, const FileResult& r)
{
    std::string s = "{\"file\":" + jsonText(path) + ",\"ok\":" + (r.ok() ? "true" : "false");
    if (!r.readError.isEmpty() || !r.report.readable) {
        const QString why = r.readError.isEmpty() ? r.report.error : r.readError;
        return s + ",\"error\":" + jsonText(why) + ",\"checks\":[]}";
    }
    const kSignatureReport& rep = r.report;
    s += ",\"version\":" + std::to_string(rep.version);
    s += ",\"signingTime\":" + jsonText(rep.signingTime.isValid()
                                            ? rep.signingTime.toUTC().toString(Qt::ISODate)
                                            : QString());
    s += ",\"esID\":" + jsonText(rep.esID) + ",\"sealName\":" + jsonText(rep.sealName) + ",\"checks\":[";
    for (int i = 0; i < rep.checks.size(); ++i) {
        const kCheckResult& c = rep.checks[i];
        s += (i ? ",{" : "{");
        s += "\"check\":" + jsonText(c.name) + ",\"ok\":" + (c.ok ? "true" : "false");
        s += ",\"reason\":" + jsonText(c.reason) + "}";
    }
    return s + "]}";
}

QString label(const QString& check)
{
    if (check == QLatin1String("signatureValue")) return QStringLiteral("signature value");
    if (check == QLatin1String("sealSignature")) return QStringLiteral("seal signature");
    if (check == QLatin1String("sealValidAtSigning")) return QStringLiteral("seal valid at signing time");
    if (check == QLatin1String("signerInSeal")) return QStringLiteral("signer certificate in the seal");
    if (check == QLatin1String("signerCertValidAtSigning")) return QStringLiteral("signer certificate valid at signing time");
    if (check == QLatin1String("contentDigest")) return QStringLiteral("content digest (messageDigest)");
    if (check == QLatin1String("documentHash")) return QStringLiteral("document hash");
    return check;
}

void textFile(QTextStream& out, const QString& path, const FileResult& r)
{
    out << path << ": " << (r.ok() ? "verified" : "FAILED") << '\n';
    if (!r.readError.isEmpty() || !r.report.readable) {
        out << "  " << (r.readError.isEmpty() ? r.report.error : r.readError) << '\n';
        return;
    }
    const kSignatureReport& rep = r.report;
    out << "  version " << rep.version << ", signed "
        << (rep.signingTime.isValid() ? rep.signingTime.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'"))
                                      : QStringLiteral("at an unreadable time"));
    if (!rep.esID.isEmpty() || !rep.sealName.isEmpty())
        out << ", seal \"" << rep.sealName << "\" (" << rep.esID << ")";
    out << '\n';
    for (const kCheckResult& c : rep.checks) {
        out << (c.ok ? "  [ok]   " : "  [FAIL] ") << label(c.name);
        if (!c.ok)
            out << ": " << c.reason;
        out << '\n';
    }
}

int parse(const QStringList& args, Options& o, QTextStream& err)
{
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (optionsEnded || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            o.files << a;
        } else if (a == QLatin1String("--")) {
            optionsEnded = true;
        } else if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--data") || a == QLatin1String("--hash") || a == QLatin1String("--jobs")) {
            if (i + 1 >= args.size())
                return usageError(err, QStringLiteral("%1 needs a value").arg(a));
            const QString value = args[++i];
            if (a == QLatin1String("--data")) {
                o.dataFile = value;
            } else if (a == QLatin1String("--hash")) {
                o.hashText = value;
                o.haveHash = true;
            } else {
                bool ok = false;
                const uint jobs = value.toUInt(&ok);
                if (!ok || jobs == 0 || jobs > 256)
                    return usageError(err, QStringLiteral("--jobs takes a number from 1 to 256"));
                o.jobs = jobs;
            }
        } else {
            return usageError(err, QStringLiteral("unknown option '%1'").arg(a));
        }
    }
    if (o.files.isEmpty())
        return usageError(err, QStringLiteral("no signature file given"));
    if (!o.dataFile.isEmpty() && o.haveHash)
        return usageError(err, QStringLiteral("--data and --hash exclude each other"));
    return 0;
}

} // namespace

QString VerifyCommand::usage()
{
    return QStringLiteral(
        "usage: kseal verify FILE... [--data DOC | --hash B64] [--json] [--jobs N]\n"
        "  Verifies each electronic signature file (DER or Base64): the signature value, the\n"
        "  seal's own signature, the seal's validity at the signing time, the signer's\n"
        "  certificate in the seal, the signer's certificate valid at the signing time, and\n"
        "  with --data (SM3 of DOC) or --hash the signed document hash.\n"
        "  Also reads GM/T 0010 and PKCS#7 signed data; DOC is the content of detached ones.\n"
        "  --json prints one JSON object; --jobs sets the worker count (default: all cores).\n"
        "  The readers' trace lines are written only with kseal's --log FILE.\n"
        "  Exit status 0 only when every check of every file holds.\n");
}

int VerifyCommand::run(const QStringList& args, const QString& logFile, QTextStream& out, QTextStream& err)
{
    if (args.size() == 1 && (args[0] == QLatin1String("help") || args[0] == QLatin1String("--help"))) {
        out << usage();
        return 0;
    }
    Options o;
    if (const int status = parse(args, o, err))
        return status;

    QByteArray expected;
    if (o.haveHash) {
        if (!kSealFile::decodeText(o.hashText.toLatin1(), expected) || expected.isEmpty())
            return usageError(err, QStringLiteral("--hash is not Base64 text"));
    } else if (!o.dataFile.isEmpty()) {
        QString error;
        if (!sm3OfFile(o.dataFile, expected, error))
            return usageError(err, error);
    }

    // The readers write some forty trace lines per signature; across thousands of files that
    // log would cost more than the verification itself, so it is kept only when asked for.
    kPlatformHost logHost;
    std::unique_ptr<kTraceToLog> trace;
    if (!logFile.isEmpty()) {
        logHost.setLogFile(logFile);
        trace = std::make_unique<kTraceToLog>(&logHost);
    }

    // Detached signed data is checked over the document itself, so its bytes go along.
    QByteArray document;
    if (!o.dataFile.isEmpty()) {
        QFile file(o.dataFile);
        if (!file.open(QIODevice::ReadOnly))
            return usageError(err, QStringLiteral("cannot read '%1': %2").arg(o.dataFile, file.errorString()));
        document = file.readAll();
    }
    const kSignatureCheck check(expected, document);
    std::vector<FileResult> results(static_cast<size_t>(o.files.size()));
    const kVerifyPool pool(o.jobs);
    const kWorkerContexts contexts(pool.workersFor(results.size()),
                                   {QByteArray::fromStdString(kSettings::current().text("SM2UserId"))});
    pool.run(results.size(), [&](std::size_t i, unsigned worker) {
        QByteArray der;
        QString error;
        if (!kSealFile::read(o.files[static_cast<int>(i)], der, error))
            results[i].readError = error;
        else
            results[i].report = check.check(der, contexts.at(worker));
    });

    bool all = true;
    for (const FileResult& r : results)
        all = all && r.ok();
    if (o.json) {
        std::string s = std::string("{\"ok\":") + (all ? "true" : "false") + ",\"files\":[";
        for (size_t i = 0; i < results.size(); ++i)
            s += (i ? "," : "") + jsonFile(o.files[static_cast<int>(i)], results[i]);
        out << QString::fromStdString(s + "]}") << '\n';
    } else {
        for (size_t i = 0; i < results.size(); ++i)
            textFile(out, o.files[static_cast<int>(i)], results[i]);
        int failed = 0;
        for (const FileResult& r : results)
            failed += r.ok() ? 0 : 1;
        out << (all ? QStringLiteral("all %1 signatures verified").arg(results.size())
                    : QStringLiteral("%1 of %2 signatures failed").arg(failed).arg(results.size()))
            << '\n';
    }
    out.flush();
    return all ? 0 : 1;
}
