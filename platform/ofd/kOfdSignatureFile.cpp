// Signature files: SignedInfo (provider, method, time, references, stamps, seal) and SignedValue.
#include "kOfdSignatureFile.h"

#include <string>

#include "kBase64.h"
#include "kOfdPath.h"

namespace {

using Node = kOfdXml::Node;

// A location named in the file at base, resolved (its state is left for the package to set).
bool locate(const QString& base, const QString& loc, kOfdLoc& out, kOfdError& error)
{
    QString why;
    out = kOfdLoc();
    out.loc = loc;
    if (!kOfdPath::resolve(base, loc, out.path, why))
        return error.fail(kOfdRule::Path, base, why);
    return true;
}

bool readReferences(const Node& refs, const QString& path, kOfdSignature& out, kOfdError& error)
{
    out.checkMethod = refs.hasAttribute(QStringLiteral("CheckMethod"))
        ? refs.attribute(QStringLiteral("CheckMethod"))
        : QStringLiteral("MD5");
    for (const Node* r : refs.elements(QStringLiteral("Reference"))) {
        kOfdReference ref;
        if (!r->hasAttribute(QStringLiteral("FileRef")))
            return error.fail(kOfdRule::Structure, path, QStringLiteral("a Reference without FileRef"));
        if (!locate(path, r->attribute(QStringLiteral("FileRef")), ref.file, error))
            return false;
        const Node* value = r->child(QStringLiteral("CheckValue"));
        const std::string b64 = value ? value->text().toStdString() : std::string();
        if (!value || !Base64DecodeStrict(b64, ref.checkValue) || ref.checkValue.isEmpty())
            return error.fail(kOfdRule::Structure, path,
                              QStringLiteral("the CheckValue of %1 is not Base64").arg(ref.file.loc));
        out.references.push_back(std::move(ref));
    }
    return true;
}

bool readStamps(const Node& info, const QString& path, kOfdSignature& out, kOfdError& error)
{
    for (const Node* s : info.elements(QStringLiteral("StampAnnot"))) {
        kOfdStampAnnot stamp;
        stamp.id = s->attribute(QStringLiteral("ID"));
        if (stamp.id.isEmpty() || !kOfdId::parse(s->attribute(QStringLiteral("PageRef")), stamp.pageRef)
            || !kOfdBox::parse(s->attribute(QStringLiteral("Boundary")), stamp.boundary))
            return error.fail(kOfdRule::Structure, path,
                              QStringLiteral("a StampAnnot without a valid ID, PageRef or Boundary"));
        stamp.hasClip = s->hasAttribute(QStringLiteral("Clip"));
        if (stamp.hasClip && !kOfdBox::parse(s->attribute(QStringLiteral("Clip")), stamp.clip))
            return error.fail(kOfdRule::Structure, path,
                              QStringLiteral("a StampAnnot with a malformed Clip"));
        out.stamps.push_back(std::move(stamp));
    }
    return true;
}

QString number(std::uint32_t v)
{
    return QString::number(v);
}

} // namespace

bool kOfdSignatureFile::parse(const QByteArray& xml, const QString& path, kOfdSignature& out,
                              kOfdError& error, const kOfdXmlLimits& limits)
{
    out = kOfdSignature();
    error = kOfdError();
    Node root;
    QString why;
    if (!kOfdXml::parse(xml, root, why, limits))
        return error.fail(kOfdRule::Xml, path, why);
    if (root.local() != QLatin1String("Signature"))
        return error.fail(kOfdRule::Structure, path,
                          QStringLiteral("the root element is %1, not Signature").arg(root.name));
    const Node* info = root.child(QStringLiteral("SignedInfo"));
    const Node* refs = info ? info->child(QStringLiteral("References")) : nullptr;
    const Node* value = root.child(QStringLiteral("SignedValue"));
    if (!info || !refs || !value)
        return error.fail(kOfdRule::Structure, path,
                          QStringLiteral("SignedInfo, its References or SignedValue is missing"));
    if (const Node* p = info->child(QStringLiteral("Provider"))) {
        out.providerName = p->attribute(QStringLiteral("ProviderName"));
        out.company = p->attribute(QStringLiteral("Company"));
        out.providerVersion = p->attribute(QStringLiteral("Version"));
    }
    if (const Node* m = info->child(QStringLiteral("SignatureMethod")))
        out.signatureMethod = m->text();
    if (const Node* t = info->child(QStringLiteral("SignatureDateTime")))
        out.signatureDateTime = t->text();
    if (!readReferences(*refs, path, out, error) || !readStamps(*info, path, out, error))
        return false;
    if (const Node* seal = info->child(QStringLiteral("Seal"))) {
        const Node* loc = seal->child(QStringLiteral("BaseLoc"));
        if (!loc)
            return error.fail(kOfdRule::Structure, path, QStringLiteral("a Seal without BaseLoc"));
        out.hasSeal = true;
        if (!locate(path, loc->text(), out.seal, error))
            return false;
    }
    return locate(path, value->text(), out.signedValue, error);
}

QByteArray kOfdSignatureFile::build(const kOfdSignature& sig)
{
    Node root;
    root.name = QStringLiteral("ofd:Signature");
    root.setAttribute(QStringLiteral("xmlns:ofd"), QString::fromLatin1(kOfdXml::kNamespace));
    Node& info = root.addElement(QStringLiteral("ofd:SignedInfo"));
    Node& provider = info.addElement(QStringLiteral("ofd:Provider"));
    provider.setAttribute(QStringLiteral("ProviderName"), sig.providerName);
    if (!sig.company.isEmpty())
        provider.setAttribute(QStringLiteral("Company"), sig.company);
    if (!sig.providerVersion.isEmpty())
        provider.setAttribute(QStringLiteral("Version"), sig.providerVersion);
    if (!sig.signatureMethod.isEmpty())
        info.addElement(QStringLiteral("ofd:SignatureMethod")).setText(sig.signatureMethod);
    if (!sig.signatureDateTime.isEmpty())
        info.addElement(QStringLiteral("ofd:SignatureDateTime")).setText(sig.signatureDateTime);
    Node& refs = info.addElement(QStringLiteral("ofd:References"));
    refs.setAttribute(QStringLiteral("CheckMethod"), sig.checkMethod);
    for (const kOfdReference& r : sig.references) {
        Node& ref = refs.addElement(QStringLiteral("ofd:Reference"));
        ref.setAttribute(QStringLiteral("FileRef"), r.file.loc);
        ref.addElement(QStringLiteral("ofd:CheckValue"))
            .setText(QString::fromLatin1(r.checkValue.toBase64()));
    }
    for (const kOfdStampAnnot& s : sig.stamps) {
        Node& stamp = info.addElement(QStringLiteral("ofd:StampAnnot"));
        stamp.setAttribute(QStringLiteral("ID"), s.id);
        stamp.setAttribute(QStringLiteral("PageRef"), number(s.pageRef));
        stamp.setAttribute(QStringLiteral("Boundary"), s.boundary.text());
        if (s.hasClip)
            stamp.setAttribute(QStringLiteral("Clip"), s.clip.text());
    }
    if (sig.hasSeal)
        info.addElement(QStringLiteral("ofd:Seal"))
            .addElement(QStringLiteral("ofd:BaseLoc"))
            .setText(sig.seal.loc);
    root.addElement(QStringLiteral("ofd:SignedValue")).setText(sig.signedValue.loc);
    return kOfdXml::write(root, true);
}
