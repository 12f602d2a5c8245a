// The four files of a one-page document.
#include "kOfdMaker.h"

#include <QDate>
#include <QUuid>

#include "kOfdXml.h"
#include "kZipWriter.h"

namespace {

using Node = kOfdXml::Node;

Node root(const QString& name)
{
    Node n;
    n.name = QStringLiteral("ofd:") + name;
    n.setAttribute(QStringLiteral("xmlns:ofd"), QString::fromLatin1(kOfdXml::kNamespace));
    return n;
}

Node& add(Node& parent, const QString& name, const QString& text = QString())
{
    Node& n = parent.addElement(QStringLiteral("ofd:") + name);
    if (!text.isNull())
        n.setText(text);
    return n;
}

QByteArray mainFile()
{
    Node ofd = root(QStringLiteral("OFD"));
    ofd.setAttribute(QStringLiteral("Version"), QStringLiteral("1.0"));
    ofd.setAttribute(QStringLiteral("DocType"), QStringLiteral("OFD"));
    Node& body = add(ofd, QStringLiteral("DocBody"));
    Node& info = add(body, QStringLiteral("DocInfo"));
    add(info, QStringLiteral("DocID"), QUuid::createUuid().toString(QUuid::Id128));
    add(info, QStringLiteral("CreationDate"), QDate::currentDate().toString(Qt::ISODate));
    add(info, QStringLiteral("Creator"), QStringLiteral("kseal"));
    add(body, QStringLiteral("DocRoot"), QStringLiteral("Doc_0/Document.xml"));
    return kOfdXml::write(ofd, true);
}

QByteArray documentFile()
{
    Node doc = root(QStringLiteral("Document"));
    Node& common = add(doc, QStringLiteral("CommonData"));
    add(common, QStringLiteral("MaxUnitID"), QStringLiteral("4"));
    add(add(common, QStringLiteral("PageArea")), QStringLiteral("PhysicalBox"),
        QStringLiteral("0 0 210 297"));
    add(common, QStringLiteral("PublicRes"), QStringLiteral("PublicRes.xml"));
    Node& page = add(add(doc, QStringLiteral("Pages")), QStringLiteral("Page"));
    page.setAttribute(QStringLiteral("ID"), QStringLiteral("1"));
    page.setAttribute(QStringLiteral("BaseLoc"), QStringLiteral("Pages/Page_0/Content.xml"));
    return kOfdXml::write(doc, true);
}

QByteArray resourceFile()
{
    Node res = root(QStringLiteral("Res"));
    res.setAttribute(QStringLiteral("BaseLoc"), QStringLiteral("Res"));
    Node& font = add(add(res, QStringLiteral("Fonts")), QStringLiteral("Font"));
    font.setAttribute(QStringLiteral("ID"), QStringLiteral("2"));
    font.setAttribute(QStringLiteral("FontName"), QString::fromUtf8("宋体"));
    font.setAttribute(QStringLiteral("FamilyName"), QString::fromUtf8("宋体"));
    return kOfdXml::write(res, true);
}

QByteArray pageFile(const QString& text)
{
    Node page = root(QStringLiteral("Page"));
    Node& layer = add(add(page, QStringLiteral("Content")), QStringLiteral("Layer"));
    layer.setAttribute(QStringLiteral("ID"), QStringLiteral("3"));
    Node& obj = add(layer, QStringLiteral("TextObject"));
    obj.setAttribute(QStringLiteral("ID"), QStringLiteral("4"));
    obj.setAttribute(QStringLiteral("Boundary"), QStringLiteral("20 20 170 10"));
    obj.setAttribute(QStringLiteral("Font"), QStringLiteral("2"));
    obj.setAttribute(QStringLiteral("Size"), QStringLiteral("5"));
    add(obj, QStringLiteral("FillColor")).setAttribute(QStringLiteral("Value"), QStringLiteral("0 0 0"));
    Node& code = add(obj, QStringLiteral("TextCode"), text);
    code.setAttribute(QStringLiteral("X"), QStringLiteral("0"));
    code.setAttribute(QStringLiteral("Y"), QStringLiteral("5"));
    return kOfdXml::write(page, true);
}

} // namespace

bool kOfdMaker::make(const QString& path, const QString& text, kOfdError& error)
{
    error = kOfdError();
    bool plain = !text.trimmed().isEmpty() && text.size() <= kMaxText && text.isValidUtf16();
    for (const QChar c : text)
        plain = plain && c.unicode() >= 0x20 && c.unicode() != 0xFFFE && c.unicode() != 0xFFFF;
    if (!plain) {
        error.rule = kOfdRule::Argument;
        error.detail = QStringLiteral("the text must be one line of at most %1 characters").arg(kMaxText);
        return false;
    }
    kZipWriter w(path);
    if (!w.add(QStringLiteral("OFD.xml"), mainFile(), error.zip)
        || !w.add(QStringLiteral("Doc_0/Document.xml"), documentFile(), error.zip)
        || !w.add(QStringLiteral("Doc_0/PublicRes.xml"), resourceFile(), error.zip)
        || !w.add(QStringLiteral("Doc_0/Pages/Page_0/Content.xml"), pageFile(text), error.zip)
        || !w.commit(error.zip)) {
        error.rule = kOfdRule::Write;
        error.detail = path;
        return false;
    }
    return true;
}
