// The "kseal verify" subcommand: complete verification of signature files and OFD documents.
#include "kVerifyCommand.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <QFile>
#include <QHash>

#include <openssl/evp.h>

#include "CJsonObject.h"
#include "kDigest.h"
#include "kDocumentCheck.h"
#include "kPictureType.h"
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

// One input: a signature file, or a document with every signature in it.
struct FileResult
{
    QString readError; // the file itself did not read
    bool document = false;
    kSignatureReport report;
    kDocumentReport doc;

    bool ok() const { return readError.isEmpty() && (document ? doc.ok() : report.ok()); }
    // How many signatures it counts for in the totals, and how many of them failed: a document
    // that does not read, or holds none, counts as one failed.
    int count() const
    {
        return document && doc.error.isEmpty() ? std::max(1, static_cast<int>(doc.signatures.size())) : 1;
    }
    int failed() const
    {
        if (!document || !readError.isEmpty() || !doc.error.isEmpty() || doc.signatures.empty())
            return ok() ? 0 : 1;
        int n = 0;
        for (const kDocumentSignature& s : doc.signatures)
            n += s.ok() ? 0 : 1;
        return n;
    }
};

int usageError(QTextStream& err, const QString& message)
{
    err << "kseal verify: " << message << Qt::endl;
    return 2;
}

std::string jsonText(const QString& text) { return "\"" + neb::CJsonObject::Escape(text.toStdString()) + "\""; }

// The checks of a signature of a document: the value's (or why it does not read), then the
// document's own.
QList<kCheckResult> allChecks(const kDocumentSignature& s)
{
    QList<kCheckResult> checks;
    if (s.value.readable)
        checks = s.value.checks;
    else
        checks << kCheckResult{QStringLiteral("value"), false, s.value.error, QString()};
    return checks + s.checks;
}

std::string jsonChecks(const QList<kCheckResult>& checks)
{
    std::string s = "[";
    for (int i = 0; i < checks.size(); ++i) {
        const kCheckResult& c = checks[i];
        s += (i ? ",{" : "{");
        s += "\"check\":" + jsonText(c.name) + ",\"ok\":" + (c.ok ? "true" : "false");
        if (!c.file.isEmpty())
            s += ",\"file\":" + jsonText(c.file);
        s += ",\"reason\":" + jsonText(c.reason) + "}";
    }
    return s + "]";
}

std::string jsonValue(const kSignatureReport& rep)
{
    std::string s = ",\"version\":" + std::to_string(rep.version);
    s += ",\"signingTime\":" + jsonText(rep.signingTime.isValid()
                                            ? rep.signingTime.toUTC().toString(Qt::ISODate)
                                            : QString());
    return s + ",\"esID\":" + jsonText(rep.esID) + ",\"sealName\":" + jsonText(rep.sealName);
}

std::string jsonDocument(const kDocumentReport& doc)
{
    if (!doc.error.isEmpty())
        return ",\"error\":" + jsonText(doc.error) + ",\"signatures\":[],\"unprotected\":[]}";
    std::string s = ",\"signatures\":[";
    for (std::size_t i = 0; i < doc.signatures.size(); ++i) {
        const kDocumentSignature& sig = doc.signatures[i];
        s += (i ? ",{" : "{");
        s += "\"document\":" + std::to_string(sig.document) + ",\"id\":" + jsonText(sig.id)
            + ",\"type\":" + jsonText(sig.type) + ",\"signatureFile\":" + jsonText(sig.file)
            + ",\"ok\":" + (sig.ok() ? "true" : "false");
        if (!sig.error.isEmpty()) {
            s += ",\"error\":" + jsonText(sig.error) + ",\"checks\":[]}";
            continue;
        }
        s += jsonValue(sig.value) + ",\"checks\":" + jsonChecks(allChecks(sig)) + "}";
    }
    s += "],\"unprotected\":[";
    for (int i = 0; i < doc.unprotected.size(); ++i)
        s += (i ? "," : "") + jsonText(doc.unprotected[i]);
    return s + "]}";
}

std::string jsonFile(const QString& path, const FileResult& r)
{
    std::string s = "{\"file\":" + jsonText(path) + ",\"kind\":" + (r.document ? "\"document\"" : "\"signature\"")
        + ",\"ok\":" + (r.ok() ? "true" : "false");
    if (!r.readError.isEmpty())
        return s + ",\"error\":" + jsonText(r.readError) + ",\"checks\":[]}";
    if (r.document)
        return s + jsonDocument(r.doc);
    if (!r.report.readable)
        return s + ",\"error\":" + jsonText(r.report.error) + ",\"checks\":[]}";
    return s + jsonValue(r.report) + ",\"checks\":" + jsonChecks(r.report.checks) + "}";
}

QString label(const QString& check, bool inDocument)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("signatureValue"), QStringLiteral("signature value")},
        {QStringLiteral("sealSignature"), QStringLiteral("seal signature")},
        {QStringLiteral("sealValidAtSigning"), QStringLiteral("seal valid at signing time")},
        {QStringLiteral("signerInSeal"), QStringLiteral("signer certificate in the seal")},
        {QStringLiteral("signerCertValidAtSigning"), QStringLiteral("signer certificate valid at signing time")},
        {QStringLiteral("contentDigest"), QStringLiteral("content digest (messageDigest)")},
        {QStringLiteral("value"), QStringLiteral("signature value file")},
        {QStringLiteral("reference"), QStringLiteral("reference")},
        {QStringLiteral("references"), QStringLiteral("references")},
        {QStringLiteral("stampPages"), QStringLiteral("stamp pages exist")},
        {QStringLiteral("sealFile"), QStringLiteral("seal file")},
        {QStringLiteral("laterSignatures"), QStringLiteral("later signatures leave it intact")},
    };
    if (check == QLatin1String("documentHash"))
        return inDocument ? QStringLiteral("value signs this signature file") : QStringLiteral("document hash");
    return labels.value(check, check);
}

void textValue(QTextStream& out, const char* indent, const kSignatureReport& rep)
{
    out << indent << "version " << rep.version << ", signed "
        << (rep.signingTime.isValid() ? rep.signingTime.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'"))
                                      : QStringLiteral("at an unreadable time"));
    if (!rep.esID.isEmpty() || !rep.sealName.isEmpty())
        out << ", seal \"" << rep.sealName << "\" (" << rep.esID << ")";
    out << '\n';
}

void textCheck(QTextStream& out, const char* indent, const kCheckResult& c, bool inDocument)
{
    out << indent << (c.ok ? "[ok]   " : "[FAIL] ") << label(c.name, inDocument);
    if (!c.file.isEmpty())
        out << ' ' << c.file;
    if (!c.ok)
        out << ": " << c.reason;
    out << '\n';
}

void textDocument(QTextStream& out, const kDocumentReport& doc)
{
    if (!doc.error.isEmpty()) {
        out << "  " << doc.error << '\n';
        return;
    }
    if (doc.signatures.empty())
        out << "  the document holds no signature\n";
    for (const kDocumentSignature& s : doc.signatures) {
        out << "  document " << s.document + 1 << ", signature " << s.id << " (" << s.type << ", " << s.file
            << "): " << (s.ok() ? "verified" : "FAILED") << '\n';
        if (!s.error.isEmpty()) {
            out << "    " << s.error << '\n';
            continue;
        }
        if (s.value.readable)
            textValue(out, "    ", s.value);
        // References that hold are summed up in one line, after those that fail: a document
        // may protect hundreds of files.
        int held = 0;
        const QList<kCheckResult> checks = allChecks(s);
        for (int i = 0; i < checks.size(); ++i) {
            const bool reference = checks[i].name == QLatin1String("reference");
            if (reference && checks[i].ok)
                ++held;
            else
                textCheck(out, "    ", checks[i], true);
            const bool last = i + 1 == checks.size() || checks[i + 1].name != QLatin1String("reference");
            if (reference && last && held > 0)
                out << "    [ok]   references: " << held << (held == 1 ? " file" : " files") << " as signed\n";
        }
    }
    if (!doc.unprotected.isEmpty())
        out << "  warning: no signature protects " << doc.unprotected.join(QStringLiteral(", "))
            << " (added or changed after signing)\n";
}

void textFile(QTextStream& out, const QString& path, const FileResult& r)
{
    out << path << ": " << (r.ok() ? "verified" : "FAILED") << '\n';
    if (!r.readError.isEmpty()) {
        out << "  " << r.readError << '\n';
        return;
    }
    if (r.document) {
        textDocument(out, r.doc);
        return;
    }
    if (!r.report.readable) {
        out << "  " << r.report.error << '\n';
        return;
    }
    textValue(out, "  ", r.report);
    for (const kCheckResult& c : r.report.checks)
        textCheck(out, "  ", c, false);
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

QString kVerifyCommand::usage()
{
    return QStringLiteral(
        "usage: kseal verify FILE... [--data DOC | --hash B64] [--json] [--jobs N]\n"
        "  Verifies each FILE: an OFD document (every signature of every document in it), or\n"
        "  a signature file (DER or Base64).\n"
        "  A signature value gets: the signature value, the seal's own signature, the seal's\n"
        "  validity at the signing time, the signer's certificate in the seal, the signer's\n"
        "  certificate valid at the signing time, and with --data (SM3 of DOC) or --hash the\n"
        "  signed document hash. GM/T 0010 and PKCS#7 signed data are read as well; DOC is the\n"
        "  content of detached ones.\n"
        "  A signature of a document also gets: each file it protects, by its digest under the\n"
        "  signature's CheckMethod (SM3, SHA-1, SHA-256, MD5); the value signs the signature\n"
        "  file; the stamp's page exists; the seal file is the seal inside the value; no later\n"
        "  signature changed a file it protects. Files no signature protects are named as a\n"
        "  warning. --data and --hash do not apply to documents.\n"
        "  --json prints one JSON object; --jobs sets the worker count (default: all cores).\n"
        "  The readers' trace lines are written only with kseal's --log FILE.\n"
        "  Exit status 0 only when every signature of every file holds, 1 otherwise, 2 for a\n"
        "  usage error.\n");
}

QList<QByteArray> kVerifyCommand::sm2UserIds()
{
    return {QByteArray::fromStdString(kSettings::current().text("SM2UserId"))};
}

int kVerifyCommand::run(const QStringList& args, const QString& logFile, QTextStream& out, QTextStream& err)
{
    Options o;
    if (const int status = parse(args, o, err))
        return status;

    // Detached signed data is checked over the document itself, so its bytes go along.
    QByteArray expected;
    QByteArray document;
    if (o.haveHash) {
        if (!kSealFile::decodeText(o.hashText.toLatin1(), expected) || expected.isEmpty())
            return usageError(err, QStringLiteral("--hash is not Base64 text"));
    } else if (!o.dataFile.isEmpty()) {
        QFile file(o.dataFile);
        if (!file.open(QIODevice::ReadOnly))
            return usageError(err, QStringLiteral("cannot read '%1': %2").arg(o.dataFile, file.errorString()));
        document = file.readAll();
        expected = kDigest::of(EVP_sm3(), document);
    }

    // The readers write some forty trace lines per signature; across thousands of files that
    // log would cost more than the verification itself, so it is kept only when asked for.
    kPlatformHost logHost;
    std::unique_ptr<kTraceToLog> trace;
    if (!logFile.isEmpty()) {
        logHost.setLogFile(logFile);
        trace = std::make_unique<kTraceToLog>(&logHost);
    }

    const kSignatureCheck check(expected, document);
    const kDocumentCheck documents;
    std::vector<FileResult> results(static_cast<size_t>(o.files.size()));
    const kVerifyPool pool(o.jobs);
    const kWorkerContexts contexts(pool.workersFor(results.size()), sm2UserIds());
    pool.run(results.size(), [&](std::size_t i, unsigned worker) {
        const QString& path = o.files[static_cast<int>(i)];
        FileResult& r = results[i];
        if (kPictureType::isPackage(kPictureType::head(path))) {
            r.document = true;
            r.doc = documents.check(path, contexts.at(worker));
            return;
        }
        QByteArray der;
        QString error;
        if (!kSealFile::read(path, der, error))
            r.readError = error;
        else
            r.report = check.check(der, contexts.at(worker));
    });

    bool all = true;
    int count = 0;
    int failed = 0;
    for (const FileResult& r : results) {
        all = all && r.ok();
        count += r.count();
        failed += r.failed();
    }
    if (o.json) {
        std::string s = std::string("{\"ok\":") + (all ? "true" : "false") + ",\"files\":[";
        for (size_t i = 0; i < results.size(); ++i)
            s += (i ? "," : "") + jsonFile(o.files[static_cast<int>(i)], results[i]);
        out << QString::fromStdString(s + "]}") << '\n';
    } else {
        for (size_t i = 0; i < results.size(); ++i)
            textFile(out, o.files[static_cast<int>(i)], results[i]);
        out << (all ? QStringLiteral("all %1 signatures verified").arg(count)
                    : QStringLiteral("%1 of %2 signatures failed").arg(failed).arg(count))
            << '\n';
    }
    out.flush();
    return all ? 0 : 1;
}
