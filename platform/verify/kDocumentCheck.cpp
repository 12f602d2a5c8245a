// Complete verification of every signature of an OFD package: references, values, stamps and seals.
#include "kDocumentCheck.h"

#include <memory>

#include <QHash>
#include <QSet>

#include "eSeal.h"
#include "eSealGM.h"
#include "kDigest.h"
#include "kOfdPath.h"
#include "kSealFile.h"

namespace {

// Fields in kCheckResult order: name, ok, reason, file.
kCheckResult passed(const char* name, const QString& file = QString())
{
    return {QString::fromLatin1(name), true, QString(), file};
}

kCheckResult failed(const char* name, const QString& reason, const QString& file = QString())
{
    return {QString::fromLatin1(name), false, reason, file};
}

QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

// Digests of the package's files, each file read once per digest method however many
// signatures protect it.
class Digests
{
public:
    explicit Digests(const kOfdPackage& package)
        : m_package(package)
    { }

    // The digest of the file at path under md; false with why when the file does not read.
    bool of(const EVP_MD* md, const QString& path, QByteArray& digest, QString& why)
    {
        // The key joins the digest's name and the path with a newline. The same file under SM3 and
        // SHA1 is read twice, but two signatures with the same method read it once.
        const QString key = kDigest::name(md) + QLatin1Char('\n') + path;
        auto it = m_done.constFind(key);
        if (it == m_done.constEnd()) {
            Done d;
            kOfdError error;
            // A failure is cached too: its reason is stored, and later requests for the same key
            // get it back without reading the file again.
            if (!m_package.digest(path, kDigest::factory(md), d.digest, error))
                d.why = error.text();
            it = m_done.insert(key, d);
        }
        digest = it->digest;
        why = it->why;
        // Success means an empty reason, not a non-empty digest.
        return why.isEmpty();
    }

private:
    struct Done
    {
        QByteArray digest;
        QString why;
    };
    const kOfdPackage& m_package;
    QHash<QString, Done> m_done;
};

// Checks are ordered: location first, then the digest method, then the digest. The path goes on
// every result, failures included, and checkLater matches on it.
kCheckResult checkReference(const kOfdReference& r, const EVP_MD* md, const QString& method, Digests& digests)
{
    const char* name = "reference";
    const QString& path = r.file.path;
    if (r.file.state == kOfdLoc::Missing)
        return failed(name, QStringLiteral("not in the package (named \"%1\"): removed after signing").arg(r.file.loc),
                      path);
    if (r.file.state == kOfdLoc::Ambiguous)
        return failed(name, QStringLiteral("\"%1\" names two files (from its folder and from the package root)")
                                .arg(r.file.loc),
                      path);
    // md is null when CheckMethod names no known digest. This is tested after the location, so a
    // missing file is reported before an unknown method.
    if (!md)
        return failed(name, QStringLiteral("CheckMethod \"%1\" names no digest this verifier knows").arg(method),
                      path);
    QByteArray now;
    QString why;
    if (!digests.of(md, path, now, why))
        return failed(name, why, path);
    // A byte-for-byte comparison with the stored CheckValue; both sides are shown in hex.
    if (now != r.checkValue)
        return failed(name, QStringLiteral("changed after signing: its %1 digest was %2 when signed, it is %3 now")
                                .arg(kDigest::name(md), hex(r.checkValue), hex(now)),
                      path);
    return passed(name, path);
}

// The value file's bytes as DER (it may be stored as Base64), when at most maxSize bytes; false
// with why.
bool readValue(const kOfdPackage& package, const kOfdLoc& loc, const char* what, qint64 maxSize, QByteArray& der,
               QString& why)
{
    // Only Found goes on. Missing is reported as not in the package, and every other state as
    // ambiguous.
    if (loc.state != kOfdLoc::Found) {
        why = QStringLiteral("the %1 file %2 (named \"%3\") is %4")
                  .arg(QLatin1String(what), loc.path, loc.loc,
                       loc.state == kOfdLoc::Missing ? QStringLiteral("not in the package")
                                                     : QStringLiteral("ambiguous: two files have that name"));
        return false;
    }
    QByteArray bytes;
    kOfdError error;
    // maxSize caps the read, so an oversized value or seal file is refused by the package read and
    // is not held whole.
    if (!package.read(loc.path, bytes, error, static_cast<std::uint64_t>(maxSize))) {
        why = error.text();
        return false;
    }
    QString decodeWhy;
    // Content starting with a SEQUENCE tag is taken as DER; anything else must decode as Base64.
    if (!kSealFile::decode(bytes, der, decodeWhy)) {
        why = QStringLiteral("the %1 file %2: %3").arg(QLatin1String(what), loc.path, decodeWhy);
        return false;
    }
    return true;
}

// Fills out.value. The value file is read first, then the signature file that the value must sign.
// A failure in either leaves only an error in out.value.
void checkValue(const kOfdPackage& package, const kOfdSignatureEntry& e, qint64 maxValueBytes,
                const kReaderContext& context, kDocumentSignature& out)
{
    QByteArray value;
    QString why;
    if (!readValue(package, e.signature.signedValue, "value", maxValueBytes, value, why)) {
        out.value.error = why;
        return;
    }
    QByteArray signatureFile;
    kOfdError error;
    // The signature file is read whole, capped by the package's XML limit.
    if (!package.read(e.file.path, signatureFile, error, package.limits().maxXmlBytes)) {
        out.value.error = error.text();
        return;
    }
    // overContent hashes these exact signature-file bytes, so the value's documentHash passes only
    // if it signs this signature file as it is now.
    out.value = kSignatureCheck::overContent(signatureFile, QStringLiteral("the signature file %1").arg(e.file.path))
                    .check(value, context);
    // When the value does not read, its error is prefixed with the value file's path.
    if (!out.value.readable)
        out.value.error = QStringLiteral("the value file %1: %2").arg(e.signature.signedValue.path, out.value.error);
}

kCheckResult checkStamps(const kOfdDocument& doc, const kOfdSignature& s)
{
    QStringList missing;
    // Every stamp whose PageRef names no page of the document is collected, so a single failure
    // lists them all.
    for (const kOfdStampAnnot& a : s.stamps) {
        if (doc.pageIndex(a.pageRef) < 0)
            missing << QStringLiteral("stamp %1 names page ID %2").arg(a.id).arg(a.pageRef);
    }
    if (missing.isEmpty())
        return passed("stampPages");
    return failed("stampPages", QStringLiteral("%1, which the document (%2 pages) does not have")
                                    .arg(missing.join(QStringLiteral(", ")))
                                    .arg(doc.pages.size()));
}

// The seal file is checked against the value that checkValue already produced, so it must run
// after checkValue.
kCheckResult checkSeal(const kOfdPackage& package, const kOfdSignature& s, qint64 maxValueBytes,
                       const kSignatureReport& value, const kReaderContext& context)
{
    const char* name = "sealFile";
    const QString& path = s.seal.path;
    QByteArray seal;
    QString why;
    if (!readValue(package, s.seal, "seal", maxValueBytes, seal, why))
        return failed(name, why, path);
    if (!value.readable)
        return failed(name, QStringLiteral("the value does not read: there is no seal inside it to compare with"),
                      path);
    // Signed data carries no seal to compare with, so the seal file only has to parse as a seal.
    // The unique_ptr frees it.
    if (value.kind == kSignatureReport::SignedData) {
        std::unique_ptr<eSeal> read(eSealGM::createSealByData(seal, context));
        return read ? passed(name, path) : failed(name, QStringLiteral("does not read as a seal"), path);
    }
    if (value.seal.isEmpty())
        return failed(name, QStringLiteral("the value holds no seal to compare it with"), path);
    // Compares the decoded seal-file bytes with the seal embedded in the electronic signature; any
    // difference fails.
    if (seal != value.seal)
        return failed(name, QStringLiteral("is not the seal inside the value (\"%1\", %2): a seal file swapped")
                                .arg(value.sealName, value.esID),
                      path);
    return passed(name, path);
}

// What each signature changed or signed, to tell whether a later one broke an earlier one.
struct Trace
{
    QString list;              // the signature list it is in
    QSet<QString> own;         // its signature, seal and value files
    QSet<QString> signedAsNow; // files whose reference holds
};

// For each earlier signature, each failed reference is blamed on the first later signature that
// touched that file. Example: signature 0 protects Doc_0/Document.xml and signature 1 signed it as
// it is now, so signature 0's failed reference is reported as changed by signature 1.
void checkLater(std::vector<kDocumentSignature>& signatures, const std::vector<Trace>& traces)
{
    // The last signature has nothing after it, so it gets no laterSignatures check.
    for (std::size_t i = 0; i + 1 < signatures.size(); ++i) {
        kDocumentSignature& earlier = signatures[i];
        // Only a value that holds vouches for the digests its signature file claims: without
        // one, a digest that differs may be the signature file's own tampering.
        if (!earlier.error.isEmpty() || !earlier.value.ok())
            continue;
        QStringList broken;
        for (const kCheckResult& c : earlier.checks) {
            if (c.name != QLatin1String("reference") || c.ok)
                continue;
            for (std::size_t j = i + 1; j < signatures.size(); ++j) {
                const Trace& t = traces[j];
                // A later signature that could not be checked is never blamed; its trace holds
                // only its list.
                if (!signatures[j].error.isEmpty())
                    continue;
                // A match on the list means the later signature was added to the same signature
                // list, which signing rewrites.
                if (c.file == t.list || t.own.contains(c.file) || t.signedAsNow.contains(c.file)) {
                    broken << QStringLiteral("signature %1 (%2) changed %3")
                                  .arg(signatures[j].id, signatures[j].file, c.file);
                    break;
                }
            }
        }
        // A failed reference that no later signature explains still leaves this check passing; the
        // reference check itself already fails.
        if (broken.isEmpty())
            earlier.checks << passed("laterSignatures");
        else
            earlier.checks << failed("laterSignatures",
                                     QStringLiteral("a later signature broke this one: %1, which this one protects")
                                         .arg(broken.join(QStringLiteral("; "))));
    }
}

} // namespace

bool kDocumentSignature::ok() const
{
    // The value must hold, and so must every document check.
    if (!error.isEmpty() || !value.ok())
        return false;
    for (const kCheckResult& c : checks) {
        if (!c.ok)
            return false;
    }
    return true;
}

bool kDocumentReport::ok() const
{
    // A package with no signature at all is not ok.
    if (!error.isEmpty() || signatures.empty())
        return false;
    for (const kDocumentSignature& s : signatures) {
        if (!s.ok())
            return false;
    }
    return true;
}

kDocumentCheck::kDocumentCheck(const kOfdLimits& limits, qint64 maxValueBytes)
    : m_limits(limits), m_maxValueBytes(maxValueBytes)
{
}

kDocumentReport kDocumentCheck::check(const QString& path, const kReaderContext& context) const
{
    kOfdError error;
    // A refused package yields a report holding only the error.
    std::unique_ptr<kOfdPackage> package = kOfdPackage::open(path, error, m_limits);
    if (!package) {
        kDocumentReport report;
        report.error = error.text();
        return report;
    }
    return check(*package, context);
}

kDocumentReport kDocumentCheck::checkBytes(const QByteArray& bytes, const kReaderContext& context) const
{
    kOfdError error;
    std::unique_ptr<kOfdPackage> package = kOfdPackage::openBytes(bytes, error, m_limits);
    if (!package) {
        kDocumentReport report;
        report.error = error.text();
        return report;
    }
    return check(*package, context);
}

kDocumentReport kDocumentCheck::check(const kOfdPackage& package, const kReaderContext& context) const
{
    kDocumentReport report;
    // One digest cache for the whole package, shared by all its documents and signatures.
    Digests digests(package);
    std::vector<Trace> traces;
    // Files a signature never protects: OFD.xml, the lists, signature and value files.
    QSet<QString> covered{kOfdPath::main()};
    const std::vector<kOfdDocument>& documents = package.documents();
    for (std::size_t d = 0; d < documents.size(); ++d) {
        const kOfdDocument& doc = documents[d];
        covered.insert(doc.signatureList);
        for (const kOfdSignatureEntry& e : doc.signatures) {
            kDocumentSignature out;
            out.document = static_cast<int>(d);
            out.id = e.id;
            out.type = e.type;
            out.file = e.file.path;
            Trace trace;
            trace.list = doc.signatureList;
            covered.insert(e.file.path);
            // An unreadable entry still pushes a trace (list only), so traces stays index-aligned
            // with report.signatures for checkLater.
            if (!e.readable()) {
                out.error = e.error.text();
                report.signatures.push_back(std::move(out));
                traces.push_back(std::move(trace));
                continue;
            }
            const kOfdSignature& s = e.signature;
            trace.own = {e.file.path, s.signedValue.path};
            covered.insert(s.signedValue.path);
            if (s.hasSeal)
                trace.own.insert(s.seal.path);

            // This must run before checkSeal, which reads out.value.
            checkValue(package, e, m_maxValueBytes, context, out);
            // Looked up once per signature; a null result fails each of its references.
            const EVP_MD* md = kDigest::find(s.checkMethod);
            for (const kOfdReference& r : s.references) {
                out.checks << checkReference(r, md, s.checkMethod, digests);
                // Paths go into covered even when their reference fails, so a changed file counts
                // as a failed reference rather than as unprotected.
                covered.insert(r.file.path);
                // Only references that hold count as signed as now; checkLater blames later
                // signatures through this set.
                if (out.checks.back().ok)
                    trace.signedAsNow.insert(r.file.path);
            }
            if (s.references.empty())
                out.checks << failed("references", QStringLiteral("the signature protects no file"));
            if (!s.stamps.empty())
                out.checks << checkStamps(doc, s);
            if (s.hasSeal)
                out.checks << checkSeal(package, s, m_maxValueBytes, out.value, context);
            report.signatures.push_back(std::move(out));
            traces.push_back(std::move(trace));
        }
    }
    // Runs only after every signature of every document has its checks, because it compares each
    // one with all that follow.
    checkLater(report.signatures, traces);
    // package.files() sets the order, so unprotected keeps the archive's order.
    for (const QString& f : package.files()) {
        if (!covered.contains(f))
            report.unprotected << f;
    }
    return report;
}
