// The two steps of adding a signature: plan the signature file, then write the package.
#include "kOfdStamper.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>

#include "kOfdPackage.h"
#include "kOfdPath.h"
#include "kOfdSignatureFile.h"
#include "kOfdXml.h"
#include "kZipWriter.h"

namespace {

using Node = kOfdXml::Node;

// Text the caller gives that goes into XML: no control characters, no broken surrogates, so the
// file written is well-formed.
bool writable(const QString& s)
{
    for (const QChar c : s) {
        if (c.unicode() < 0x20 || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            return false;
    }
    return s.isValidUtf16();
}

// Puts child into parent after its last element, on a line of its own when the file has its
// elements on lines of their own: the blanks before the last element are repeated.
void insertLast(Node& parent, Node child)
{
    auto blank = [](const Node& n) { return n.kind == Node::Text && n.value.trimmed().isEmpty(); };
    std::size_t at = parent.children.size();
    if (at > 0 && blank(parent.children[at - 1]))
        --at;
    std::vector<Node> adding;
    if (at >= 2 && parent.children[at - 1].kind == Node::Element && blank(parent.children[at - 2]))
        adding.push_back(parent.children[at - 2]);
    adding.push_back(std::move(child));
    parent.children.insert(parent.children.begin() + static_cast<std::ptrdiff_t>(at),
                           std::make_move_iterator(adding.begin()), std::make_move_iterator(adding.end()));
}

// Puts child into parent before its first element, with the same blanks before that element.
void insertFirst(Node& parent, Node child)
{
    std::size_t at = 0;
    while (at < parent.children.size() && parent.children[at].kind != Node::Element)
        ++at;
    std::vector<Node> adding;
    adding.push_back(std::move(child));
    const Node* before = at > 0 ? &parent.children[at - 1] : nullptr;
    if (at < parent.children.size() && before && before->kind == Node::Text
        && before->value.trimmed().isEmpty())
        adding.push_back(*before);
    parent.children.insert(parent.children.begin() + static_cast<std::ptrdiff_t>(at),
                           std::make_move_iterator(adding.begin()), std::make_move_iterator(adding.end()));
}

Node element(const QString& name)
{
    Node n;
    n.name = name;
    return n;
}

// The next signature ID: one above the highest number ending MaxSignId or any ID, written like
// MaxSignId (prefix and zero padding), else like the last ID, else "s001".
QString nextId(const kOfdDocument& doc)
{
    static const QRegularExpression form(QStringLiteral("^(.*?)(\\d{1,18})$"));
    QStringList seen;
    for (const kOfdSignatureEntry& e : doc.signatures)
        seen << e.id;
    QString prefix = QStringLiteral("s");
    int width = 3;
    quint64 highest = 0;
    bool shaped = false;
    QStringList candidates{doc.maxSignId};
    if (!seen.isEmpty())
        candidates << seen.last();
    candidates << seen;
    for (const QString& id : candidates) {
        const QRegularExpressionMatch m = form.match(id);
        if (!m.hasMatch())
            continue;
        if (!shaped) {
            prefix = m.captured(1);
            width = m.captured(2).size();
            shaped = true;
        }
        highest = std::max(highest, m.captured(2).toULongLong());
    }
    QString id;
    do {
        id = prefix + QStringLiteral("%1").arg(++highest, width, 10, QLatin1Char('0'));
    } while (seen.contains(id) || id == doc.maxSignId);
    return id;
}

} // namespace

std::unique_ptr<kOfdStamper> kOfdStamper::prepare(const kOfdPackage& package, const kOfdStampRequest& request,
                                                  kOfdError& error)
{
    error = kOfdError();
    std::unique_ptr<kOfdStamper> s(new kOfdStamper(package));
    if (!s->plan(request, error))
        return nullptr;
    return s;
}

bool kOfdStamper::plan(const kOfdStampRequest& r, kOfdError& error)
{
    const auto& docs = m_package.documents();
    if (r.document < 0 || r.document >= static_cast<int>(docs.size()))
        return error.fail(
            kOfdRule::Argument, QString(),
            QStringLiteral("no document %1 (the package holds %2)").arg(r.document).arg(docs.size()));
    if (!r.hash)
        return error.fail(kOfdRule::Argument, QString(), QStringLiteral("no digest function"));
    if (r.type != QLatin1String("Seal") && r.type != QLatin1String("Sign"))
        return error.fail(kOfdRule::Argument, QString(),
                          QStringLiteral("type \"%1\" is neither Seal nor Sign").arg(r.type));
    if (r.type == QLatin1String("Seal") && r.seal.isEmpty())
        return error.fail(kOfdRule::Argument, QString(), QStringLiteral("a Seal signature needs the seal"));
    if (r.providerName.isEmpty())
        return error.fail(kOfdRule::Argument, QString(), QStringLiteral("no provider name"));
    for (const QString* t : {&r.providerName, &r.company, &r.providerVersion, &r.signatureMethod,
                             &r.signatureDateTime, &r.checkMethod}) {
        if (!writable(*t))
            return error.fail(kOfdRule::Argument, QString(),
                              QStringLiteral("\"%1\" holds characters XML cannot carry").arg(*t));
    }
    const kOfdDocument& doc = docs[static_cast<std::size_t>(r.document)];
    for (const kOfdStampRequest::Stamp& st : r.stamps) {
        if (st.page < 0 || st.page >= static_cast<int>(doc.pages.size()))
            return error.fail(
                kOfdRule::Argument, doc.docRoot,
                QStringLiteral("no page %1 (the document has %2)").arg(st.page + 1).arg(doc.pages.size()));
    }
    return planList(r, error) && planSignature(r, error);
}

bool kOfdStamper::planList(const kOfdStampRequest& r, kOfdError& error)
{
    const kOfdDocument& doc = m_package.documents()[static_cast<std::size_t>(r.document)];
    const bool hasList = !doc.signatureList.isEmpty();
    m_listPath = hasList ? doc.signatureList
                         : kOfdPath::folder(doc.docRoot) + QStringLiteral("Signs/Signatures.xml");

    // Every earlier signature, of every document, must leave the files that change unprotected.
    QSet<QString> changing;
    if (m_package.contains(m_listPath))
        changing.insert(m_listPath);
    if (!hasList)
        changing.insert(kOfdPath::main());
    for (const kOfdDocument& d : m_package.documents()) {
        for (const kOfdSignatureEntry& e : d.signatures) {
            for (const kOfdReference& ref : e.signature.references) {
                if (changing.contains(ref.file.path))
                    return error.fail(kOfdRule::Protected, ref.file.path,
                                      QStringLiteral("signature %1 (%2) protects this file, which a new "
                                                     "signature must change: adding one would break it")
                                          .arg(e.id, e.file.path));
            }
        }
    }

    // Sign_N, N above every Sign_ folder beside the list.
    const QString signs = kOfdPath::folder(m_listPath);
    const QString prefix = signs + QStringLiteral("Sign_");
    qint64 highest = -1;
    for (int i = 0; i < m_package.zip().count(); ++i) {
        const QString p = kOfdPath::fromEntryName(m_package.zip().entry(i).name);
        if (!p.startsWith(prefix))
            continue;
        const QString n = p.mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
        bool ok = false;
        const qint64 v = n.toLongLong(&ok);
        if (ok && v >= 0 && v < 1000000000)
            highest = std::max(highest, v);
    }
    const QString folder = prefix + QString::number(highest + 1) + QLatin1Char('/');
    m_signaturePath = folder + QStringLiteral("Signature.xml");
    m_sealPath = r.seal.isEmpty() ? QString() : folder + QStringLiteral("Seal.esl");
    m_valuePath = folder + QStringLiteral("SignedValue.dat");
    m_id = nextId(doc);

    Node list;
    if (m_package.contains(m_listPath)) {
        QByteArray bytes;
        QString why;
        if (!m_package.read(m_listPath, bytes, error, m_package.limits().maxXmlBytes))
            return false;
        if (!kOfdXml::parse(bytes, list, why, m_package.limits().xml))
            return error.fail(kOfdRule::Xml, m_listPath, why);
    } else {
        list.name = QStringLiteral("ofd:Signatures");
        list.setAttribute(QStringLiteral("xmlns:ofd"), QString::fromLatin1(kOfdXml::kNamespace));
    }
    const QString p = list.prefix();
    if (Node* max = list.child(QStringLiteral("MaxSignId"))) {
        max->setText(m_id);
    } else {
        Node m = element(p + QStringLiteral("MaxSignId"));
        m.setText(m_id);
        insertFirst(list, std::move(m));
    }
    Node entry = element(p + QStringLiteral("Signature"));
    entry.setAttribute(QStringLiteral("ID"), m_id);
    entry.setAttribute(QStringLiteral("Type"), r.type);
    entry.setAttribute(QStringLiteral("BaseLoc"), m_signaturePath);
    insertLast(list, std::move(entry));
    m_list = kOfdXml::write(list, !m_package.contains(m_listPath));

    if (hasList)
        return true;
    Node main;
    QByteArray bytes;
    QString why;
    if (!m_package.read(kOfdPath::main(), bytes, error, m_package.limits().maxXmlBytes))
        return false;
    if (!kOfdXml::parse(bytes, main, why, m_package.limits().xml))
        return error.fail(kOfdRule::Xml, kOfdPath::main(), why);
    int body = 0;
    for (Node& c : main.children) {
        if (c.kind != Node::Element || c.local() != QLatin1String("DocBody") || body++ != r.document)
            continue;
        Node names = element(c.prefix() + QStringLiteral("Signatures"));
        names.setText(m_listPath);
        insertLast(c, std::move(names));
        m_main = kOfdXml::write(main, false);
        return true;
    }
    return error.fail(kOfdRule::Structure, kOfdPath::main(), QStringLiteral("the DocBody has gone"));
}

bool kOfdStamper::planSignature(const kOfdStampRequest& r, kOfdError& error)
{
    const kOfdDocument& doc = m_package.documents()[static_cast<std::size_t>(r.document)];
    // Left out: files a later signature rewrites, and values, which sign what they protect.
    QSet<QString> left{kOfdPath::main()};
    for (const kOfdDocument& d : m_package.documents()) {
        left.insert(d.signatureList);
        for (const kOfdSignatureEntry& e : d.signatures) {
            if (e.readable())
                left.insert(e.signature.signedValue.path);
        }
    }
    kOfdSignature sig;
    sig.providerName = r.providerName;
    sig.company = r.company;
    sig.providerVersion = r.providerVersion;
    sig.signatureMethod = r.signatureMethod;
    sig.signatureDateTime = r.signatureDateTime.isEmpty()
        ? QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"))
        : r.signatureDateTime;
    sig.checkMethod = r.checkMethod;
    const QStringList files = m_package.files();
    for (const QString& f : files) {
        if (left.contains(f))
            continue;
        kOfdReference ref;
        ref.file = {f, f, kOfdLoc::Found};
        if (!m_package.digest(f, r.hash, ref.checkValue, error))
            return false;
        sig.references.push_back(std::move(ref));
    }
    if (!r.seal.isEmpty()) {
        std::unique_ptr<kOfdHash> h = r.hash();
        kOfdReference ref;
        ref.file = {m_sealPath, m_sealPath, kOfdLoc::Found};
        if (!h || !h->update(r.seal.constData(), static_cast<std::size_t>(r.seal.size()))
            || !h->finish(ref.checkValue))
            return error.fail(kOfdRule::Digest, m_sealPath, QStringLiteral("the digest function failed"));
        sig.references.push_back(std::move(ref));
        sig.hasSeal = true;
        sig.seal = {m_sealPath, m_sealPath, kOfdLoc::Found};
        m_seal = r.seal;
    }
    for (std::size_t i = 0; i < r.stamps.size(); ++i) {
        const kOfdStampRequest::Stamp& st = r.stamps[i];
        kOfdStampAnnot a;
        a.id = QString::number(i + 1);
        a.pageRef = doc.pages[static_cast<std::size_t>(st.page)].id;
        a.boundary = st.boundary;
        a.hasClip = st.hasClip;
        a.clip = st.clip;
        sig.stamps.push_back(a);
    }
    sig.signedValue = {m_valuePath, m_valuePath, kOfdLoc::Found};
    m_signatureFile = kOfdSignatureFile::build(sig);
    return true;
}

bool kOfdStamper::write(const QByteArray& signedValue, const QString& outPath, kOfdError& error) const
{
    error = kOfdError();
    if (signedValue.isEmpty())
        return error.fail(kOfdRule::Argument, m_valuePath, QStringLiteral("no signature value"));
    kZipWriter w(outPath);
    const bool planned = w.copyAll(m_package.zip(), error.zip)
        && w.add(kOfdPath::entryName(m_listPath), m_list, error.zip)
        && (m_main.isEmpty() || w.add(kOfdPath::entryName(kOfdPath::main()), m_main, error.zip))
        && w.add(kOfdPath::entryName(m_signaturePath), m_signatureFile, error.zip)
        && (m_seal.isEmpty() || w.add(kOfdPath::entryName(m_sealPath), m_seal, error.zip))
        && w.add(kOfdPath::entryName(m_valuePath), signedValue, error.zip);
    if (!planned || !w.commit(error.zip))
        return error.fail(kOfdRule::Write, QString(), outPath);
    return true;
}
