// Reading a package: OFD.xml -> DocBody -> document file, pages, signature list -> signature files.
#include "kOfdPackage.h"

#include <QSet>

#include "kOfdPath.h"
#include "kOfdSignatureFile.h"

namespace {

using Node = kOfdXml::Node;

QString stateText(const kOfdLoc& loc)
{
    return loc.state == kOfdLoc::Ambiguous
        ? QStringLiteral("\"%1\" names two files (from its folder and from the root)").arg(loc.loc)
        : QStringLiteral("%1 (named \"%2\") is not in the package").arg(loc.path, loc.loc);
}

kOfdRule stateRule(const kOfdLoc& loc)
{
    return loc.state == kOfdLoc::Ambiguous ? kOfdRule::Ambiguous : kOfdRule::Missing;
}

} // namespace

kOfdPackage::~kOfdPackage() = default;

std::unique_ptr<kOfdPackage> kOfdPackage::open(const QString& path, kOfdError& error,
                                               const kOfdLimits& limits)
{
    error = kOfdError();
    return load(kZipReader::open(path, error.zip, limits.zip), error, limits);
}

std::unique_ptr<kOfdPackage> kOfdPackage::openBytes(const QByteArray& bytes, kOfdError& error,
                                                    const kOfdLimits& limits)
{
    error = kOfdError();
    return load(kZipReader::openBytes(bytes, error.zip, limits.zip), error, limits);
}

std::unique_ptr<kOfdPackage> kOfdPackage::load(std::unique_ptr<kZipReader> zip, kOfdError& error,
                                               const kOfdLimits& limits)
{
    if (!zip) {
        error.fail(kOfdRule::Zip, QString(), QString());
        return nullptr;
    }
    std::unique_ptr<kOfdPackage> p(new kOfdPackage);
    p->m_zip = std::move(zip);
    p->m_limits = limits;
    if (!p->readMain(error))
        return nullptr;
    for (kOfdDocument& doc : p->m_documents) {
        if (!p->readDocument(doc, error))
            return nullptr;
    }
    for (kOfdDocument& doc : p->m_documents) {
        if (!doc.signatureList.isEmpty() && !p->readList(doc, error))
            return nullptr;
    }
    // Signature files last: their seal and value files are checked against every file that
    // has a role, the other signature files included.
    QHash<QString, QString> values;
    for (kOfdDocument& doc : p->m_documents) {
        for (kOfdSignatureEntry& e : doc.signatures) {
            p->readSignature(e);
            const QString value = e.signature.signedValue.path;
            if (e.readable() && values.contains(value))
                e.error.fail(kOfdRule::Loop, e.file.path,
                             QStringLiteral("its value file %1 is also the value of signature %2")
                                 .arg(value, values.value(value)));
            else if (e.readable())
                values.insert(value, e.id);
        }
    }
    return p;
}

QStringList kOfdPackage::files() const
{
    QStringList out;
    for (int i = 0; i < m_zip->count(); ++i) {
        if (!m_zip->entry(i).folder)
            out << kOfdPath::fromEntryName(m_zip->entry(i).name);
    }
    return out;
}

bool kOfdPackage::contains(const QString& path) const
{
    const int i = m_zip->find(kOfdPath::entryName(path));
    return i >= 0 && !m_zip->entry(i).folder;
}

bool kOfdPackage::locate(const QString& base, const QString& loc, kOfdLoc& out, QString& why) const
{
    out = kOfdLoc();
    out.loc = loc;
    QString primary;
    if (!kOfdPath::resolve(base, loc, primary, why))
        return false;
    out.path = primary;
    const bool atPrimary = contains(primary);
    QString fromRoot, ignored;
    const bool atRoot = !loc.trimmed().startsWith(QLatin1Char('/'))
        && kOfdPath::resolve(kOfdPath::main(), loc, fromRoot, ignored) && fromRoot != primary
        && contains(fromRoot);
    if (atPrimary && atRoot) {
        out.state = kOfdLoc::Ambiguous;
    } else if (atPrimary) {
        out.state = kOfdLoc::Found;
    } else if (atRoot) {
        out.path = fromRoot;
        out.state = kOfdLoc::Found;
    }
    return true;
}

void kOfdPackage::settle(const QString& base, kOfdLoc& loc) const
{
    kOfdLoc settled;
    QString why;
    if (locate(base, loc.loc, settled, why))
        loc = settled;
}

bool kOfdPackage::read(const QString& path, QByteArray& out, kOfdError& error, std::uint64_t maxSize) const
{
    error = kOfdError();
    const int i = m_zip->find(kOfdPath::entryName(path));
    if (i < 0)
        return error.fail(kOfdRule::Missing, path, QStringLiteral("not in the package"));
    if (!m_zip->read(i, out, error.zip, maxSize))
        return error.fail(kOfdRule::Zip, path, QString());
    return true;
}

bool kOfdPackage::stream(const QString& path, const kZipReader::Sink& sink, kOfdError& error) const
{
    error = kOfdError();
    const int i = m_zip->find(kOfdPath::entryName(path));
    if (i < 0)
        return error.fail(kOfdRule::Missing, path, QStringLiteral("not in the package"));
    if (!m_zip->stream(i, sink, error.zip))
        return error.fail(kOfdRule::Zip, path, QString());
    return true;
}

bool kOfdPackage::digest(const QString& path, const kOfdHashFactory& factory, QByteArray& out,
                         kOfdError& error) const
{
    error = kOfdError();
    std::unique_ptr<kOfdHash> hash = factory ? factory() : nullptr;
    if (!hash)
        return error.fail(kOfdRule::Digest, path, QStringLiteral("no digest function"));
    bool hashFailed = false;
    const bool streamed = stream(
        path,
        [&](const char* data, std::size_t len) {
            hashFailed = !hash->update(data, len);
            return !hashFailed;
        },
        error);
    if (hashFailed || (streamed && !hash->finish(out)))
        return error.fail(kOfdRule::Digest, path, QStringLiteral("the digest function failed"));
    return streamed;
}

bool kOfdPackage::readXml(const QString& path, Node& root, kOfdError& error) const
{
    QByteArray bytes;
    if (!read(path, bytes, error, m_limits.maxXmlBytes))
        return false;
    QString why;
    if (!kOfdXml::parse(bytes, root, why, m_limits.xml))
        return error.fail(kOfdRule::Xml, path, why);
    return true;
}

bool kOfdPackage::readMain(kOfdError& error)
{
    if (!contains(kOfdPath::main()))
        return error.fail(kOfdRule::Missing, kOfdPath::main(), QStringLiteral("the package has no OFD.xml"));
    Node root;
    if (!readXml(kOfdPath::main(), root, error))
        return false;
    if (root.local() != QLatin1String("OFD"))
        return error.fail(kOfdRule::Structure, kOfdPath::main(),
                          QStringLiteral("the root element is %1, not OFD").arg(root.name));
    const std::vector<const Node*> bodies = root.elements(QStringLiteral("DocBody"));
    if (bodies.empty())
        return error.fail(kOfdRule::Structure, kOfdPath::main(), QStringLiteral("no DocBody"));
    if (static_cast<int>(bodies.size()) > m_limits.maxDocuments)
        return error.fail(kOfdRule::Limit, kOfdPath::main(),
                          QStringLiteral("more than %1 documents").arg(m_limits.maxDocuments));
    m_roles.insert(kOfdPath::main(), QStringLiteral("the main file"));
    for (const Node* body : bodies) {
        kOfdDocument doc;
        const Node* docRoot = body->child(QStringLiteral("DocRoot"));
        if (!docRoot)
            return error.fail(kOfdRule::Structure, kOfdPath::main(),
                              QStringLiteral("a DocBody without DocRoot"));
        // A document needs its document file and, when it names one, its signature list.
        for (const auto& named : {std::make_pair(docRoot, QStringLiteral("a document file")),
                                  std::make_pair(body->child(QStringLiteral("Signatures")),
                                                 QStringLiteral("a signature list"))}) {
            if (!named.first)
                continue;
            kOfdLoc loc;
            QString why;
            if (!locate(kOfdPath::main(), named.first->text(), loc, why))
                return error.fail(kOfdRule::Path, kOfdPath::main(), why);
            if (loc.state != kOfdLoc::Found)
                return error.fail(stateRule(loc), kOfdPath::main(), stateText(loc));
            if (m_roles.contains(loc.path))
                return error.fail(kOfdRule::Loop, kOfdPath::main(),
                                  QStringLiteral("%1 is named as %2 and as %3")
                                      .arg(loc.path, named.second, m_roles.value(loc.path)));
            m_roles.insert(loc.path, named.second);
            (named.first == docRoot ? doc.docRoot : doc.signatureList) = loc.path;
        }
        m_documents.push_back(std::move(doc));
    }
    return true;
}

bool kOfdPackage::readDocument(kOfdDocument& doc, kOfdError& error)
{
    Node root;
    if (!readXml(doc.docRoot, root, error))
        return false;
    const Node* pages = root.child(QStringLiteral("Pages"));
    if (root.local() != QLatin1String("Document") || !pages)
        return error.fail(kOfdRule::Structure, doc.docRoot, QStringLiteral("no Document with Pages"));
    const std::vector<const Node*> list = pages->elements(QStringLiteral("Page"));
    if (static_cast<int>(list.size()) > m_limits.maxPages)
        return error.fail(kOfdRule::Limit, doc.docRoot,
                          QStringLiteral("more than %1 pages").arg(m_limits.maxPages));
    QSet<std::uint32_t> ids;
    for (const Node* p : list) {
        kOfdPage page;
        if (!kOfdId::parse(p->attribute(QStringLiteral("ID")), page.id) || ids.contains(page.id))
            return error.fail(kOfdRule::Structure, doc.docRoot,
                              QStringLiteral("a Page without an ID of its own: \"%1\"")
                                  .arg(p->attribute(QStringLiteral("ID"))));
        ids.insert(page.id);
        QString why;
        if (!p->hasAttribute(QStringLiteral("BaseLoc"))
            || !locate(doc.docRoot, p->attribute(QStringLiteral("BaseLoc")), page.content, why))
            return error.fail(kOfdRule::Path, doc.docRoot,
                              QStringLiteral("page %1: %2")
                                  .arg(page.id)
                                  .arg(why.isEmpty() ? QStringLiteral("no BaseLoc") : why));
        doc.pages.push_back(std::move(page));
    }
    return true;
}

bool kOfdPackage::readList(kOfdDocument& doc, kOfdError& error)
{
    const QString& list = doc.signatureList;
    Node root;
    if (!readXml(list, root, error))
        return false;
    if (root.local() != QLatin1String("Signatures"))
        return error.fail(kOfdRule::Structure, list,
                          QStringLiteral("the root element is %1, not Signatures").arg(root.name));
    if (const Node* max = root.child(QStringLiteral("MaxSignId")))
        doc.maxSignId = max->text();
    const std::vector<const Node*> entries = root.elements(QStringLiteral("Signature"));
    if (static_cast<int>(entries.size()) > m_limits.maxSignatures)
        return error.fail(kOfdRule::Limit, list,
                          QStringLiteral("more than %1 signatures").arg(m_limits.maxSignatures));
    QSet<QString> ids;
    for (const Node* s : entries) {
        kOfdSignatureEntry e;
        e.id = s->attribute(QStringLiteral("ID"));
        e.type = s->hasAttribute(QStringLiteral("Type")) ? s->attribute(QStringLiteral("Type"))
                                                         : QStringLiteral("Seal");
        if (e.id.isEmpty() || ids.contains(e.id))
            return error.fail(kOfdRule::Structure, list,
                              QStringLiteral("a Signature without an ID of its own: \"%1\"").arg(e.id));
        ids.insert(e.id);
        QString why;
        if (!s->hasAttribute(QStringLiteral("BaseLoc"))
            || !locate(list, s->attribute(QStringLiteral("BaseLoc")), e.file, why))
            return error.fail(kOfdRule::Path, list,
                              QStringLiteral("signature %1: %2")
                                  .arg(e.id, why.isEmpty() ? QStringLiteral("no BaseLoc") : why));
        if (e.file.path == list)
            return error.fail(kOfdRule::Loop, list,
                              QStringLiteral("signature %1 names the signature list itself").arg(e.id));
        if (e.file.state == kOfdLoc::Found && m_roles.contains(e.file.path))
            return error.fail(kOfdRule::Loop, list,
                              QStringLiteral("signature %1 names %2, which is %3")
                                  .arg(e.id, e.file.path, m_roles.value(e.file.path)));
        if (e.file.state == kOfdLoc::Found)
            m_roles.insert(e.file.path, QStringLiteral("the file of signature %1").arg(e.id));
        else
            e.error.fail(stateRule(e.file), list,
                         QStringLiteral("signature %1: %2").arg(e.id, stateText(e.file)));
        doc.signatures.push_back(std::move(e));
    }
    return true;
}

void kOfdPackage::readSignature(kOfdSignatureEntry& e)
{
    if (!e.readable())
        return;
    const QString& path = e.file.path;
    QByteArray bytes;
    if (!read(path, bytes, e.error, m_limits.maxXmlBytes)
        || !kOfdSignatureFile::parse(bytes, path, e.signature, e.error, m_limits.xml))
        return;
    kOfdSignature& s = e.signature;
    for (kOfdReference& r : s.references)
        settle(path, r.file);
    settle(path, s.signedValue);
    if (s.hasSeal)
        settle(path, s.seal);
    // The value and the seal are files of their own, never one with a role in the structure.
    for (const kOfdLoc* loc : {&s.signedValue, s.hasSeal ? &s.seal : nullptr}) {
        if (loc && m_roles.contains(loc->path)) {
            e.error.fail(kOfdRule::Loop, path,
                         QStringLiteral("%1 is named as a seal or value file, and is %2")
                             .arg(loc->path, m_roles.value(loc->path)));
            return;
        }
    }
    if (s.hasSeal && s.seal.path == s.signedValue.path)
        e.error.fail(kOfdRule::Loop, path, QStringLiteral("the seal file is the value file"));
}
