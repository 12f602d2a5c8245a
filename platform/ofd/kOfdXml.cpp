// Bounded XML reading on QXmlStreamReader (never QDomDocument, which recurses on deep input and
// overflows its stack), and writing with QXmlStreamWriter.
#include "kOfdXml.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

class Reader
{
public:
    Reader(const QByteArray& bytes, const kOfdXmlLimits& limits)
        : m_xml(bytes)
        , m_limits(limits)
    {
        m_xml.setNamespaceProcessing(false);
    }

    bool read(kOfdXml::Node& root, QString& error)
    {
        std::vector<kOfdXml::Node*> open;
        bool seenRoot = false;
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::DTD:
                return fail(error, QStringLiteral("a document type declaration is not accepted"));
            case QXmlStreamReader::EntityReference:
                // Only an entity a DTD declared is reported so; kept should DTDs ever be let in.
                return fail(error, QStringLiteral("an unresolved entity reference"));
            case QXmlStreamReader::StartElement: {
                if (static_cast<int>(open.size()) >= m_limits.maxDepth)
                    return fail(error,
                                QStringLiteral("nested deeper than %1 elements").arg(m_limits.maxDepth));
                if (++m_elements > m_limits.maxElements)
                    return fail(error, QStringLiteral("more than %1 elements").arg(m_limits.maxElements));
                const QXmlStreamAttributes attrs = m_xml.attributes();
                if (attrs.size() > m_limits.maxAttributes)
                    return fail(error, QStringLiteral("more than %1 attributes").arg(m_limits.maxAttributes));
                kOfdXml::Node* node = nullptr;
                if (open.empty()) { // QXmlStreamReader refuses a second one
                    seenRoot = true;
                    root = kOfdXml::Node();
                    node = &root;
                } else {
                    open.back()->children.emplace_back();
                    node = &open.back()->children.back();
                }
                node->name = m_xml.qualifiedName().toString();
                for (const QXmlStreamAttribute& a : attrs) {
                    if (a.value().size() > m_limits.maxTextChars)
                        return fail(error,
                                    QStringLiteral("an attribute longer than %1 characters")
                                        .arg(m_limits.maxTextChars));
                    node->attributes.append({a.qualifiedName().toString(), a.value().toString()});
                }
                open.push_back(node);
                break;
            }
            case QXmlStreamReader::EndElement: open.pop_back(); break;
            case QXmlStreamReader::Characters:
                if (!open.empty() && !addText(*open.back(), kOfdXml::Node::Text, error))
                    return false;
                break;
            case QXmlStreamReader::Comment:
                if (!open.empty() && !addText(*open.back(), kOfdXml::Node::Comment, error))
                    return false;
                break;
            default: break; // the declaration, processing instructions, blanks outside the root
            }
        }
        if (m_xml.hasError())
            return fail(error, m_xml.errorString());
        if (!seenRoot)
            return fail(error, QStringLiteral("no document element"));
        return true;
    }

private:
    // Adjacent texts (split around references or CDATA) become one node, bounded as one.
    bool addText(kOfdXml::Node& parent, kOfdXml::Node::Kind kind, QString& error)
    {
        const QStringRef text = m_xml.text();
        kOfdXml::Node* last = parent.children.empty() ? nullptr : &parent.children.back();
        const bool join = kind == kOfdXml::Node::Text && last && last->kind == kOfdXml::Node::Text;
        const int size = text.size() + (join ? last->value.size() : 0);
        if (size > m_limits.maxTextChars)
            return fail(error, QStringLiteral("a text longer than %1 characters").arg(m_limits.maxTextChars));
        if (join) {
            last->value += text;
            return true;
        }
        if (++m_elements > m_limits.maxElements)
            return fail(error, QStringLiteral("more than %1 nodes").arg(m_limits.maxElements));
        kOfdXml::Node n;
        n.kind = kind;
        n.value = text.toString();
        parent.children.push_back(std::move(n));
        return true;
    }

    bool fail(QString& error, const QString& why)
    {
        error = QStringLiteral("line %1, column %2: %3")
                    .arg(m_xml.lineNumber())
                    .arg(m_xml.columnNumber())
                    .arg(why);
        return false;
    }

    QXmlStreamReader m_xml;
    const kOfdXmlLimits& m_limits;
    int m_elements = 0;
};

void writeNode(QXmlStreamWriter& w, const kOfdXml::Node& n)
{
    switch (n.kind) {
    case kOfdXml::Node::Text: w.writeCharacters(n.value); return;
    case kOfdXml::Node::Comment: w.writeComment(n.value); return;
    case kOfdXml::Node::Element: break;
    }
    if (n.children.empty())
        w.writeEmptyElement(n.name);
    else
        w.writeStartElement(n.name);
    for (const auto& a : n.attributes)
        w.writeAttribute(a.first, a.second);
    for (const kOfdXml::Node& c : n.children)
        writeNode(w, c);
    if (!n.children.empty())
        w.writeEndElement();
}

} // namespace

QString kOfdXml::Node::local() const
{
    const int colon = name.indexOf(QLatin1Char(':'));
    return colon < 0 ? name : name.mid(colon + 1);
}

QString kOfdXml::Node::prefix() const
{
    const int colon = name.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : name.left(colon + 1);
}

const kOfdXml::Node* kOfdXml::Node::child(const QString& localName) const
{
    for (const Node& c : children) {
        if (c.kind == Element && c.local() == localName)
            return &c;
    }
    return nullptr;
}

kOfdXml::Node* kOfdXml::Node::child(const QString& localName)
{
    return const_cast<Node*>(static_cast<const Node*>(this)->child(localName));
}

std::vector<const kOfdXml::Node*> kOfdXml::Node::elements(const QString& localName) const
{
    std::vector<const Node*> out;
    for (const Node& c : children) {
        if (c.kind == Element && c.local() == localName)
            out.push_back(&c);
    }
    return out;
}

QString kOfdXml::Node::attribute(const QString& attr) const
{
    for (const auto& a : attributes) {
        if (a.first == attr)
            return a.second;
    }
    return QString();
}

bool kOfdXml::Node::hasAttribute(const QString& attr) const
{
    for (const auto& a : attributes) {
        if (a.first == attr)
            return true;
    }
    return false;
}

QString kOfdXml::Node::text() const
{
    QString s;
    for (const Node& c : children) {
        if (c.kind == Text)
            s += c.value;
    }
    return s.trimmed();
}

kOfdXml::Node& kOfdXml::Node::addElement(const QString& elementName)
{
    Node n;
    n.name = elementName;
    children.push_back(std::move(n));
    return children.back();
}

void kOfdXml::Node::setAttribute(const QString& attr, const QString& v)
{
    for (auto& a : attributes) {
        if (a.first == attr) {
            a.second = v;
            return;
        }
    }
    attributes.append({attr, v});
}

void kOfdXml::Node::setText(const QString& v)
{
    children.clear();
    Node t;
    t.kind = Text;
    t.value = v;
    children.push_back(std::move(t));
}

bool kOfdXml::parse(const QByteArray& bytes, Node& root, QString& error, const kOfdXmlLimits& limits)
{
    Reader reader(bytes, limits);
    return reader.read(root, error);
}

QByteArray kOfdXml::write(const Node& root, bool indent)
{
    // The declaration on a line of its own, which the writer only does when it indents.
    QByteArray body;
    QXmlStreamWriter w(&body);
    w.setCodec("UTF-8");
    w.setAutoFormatting(indent);
    writeNode(w, root);
    w.writeEndDocument();
    if (body.startsWith('\n'))
        body.remove(0, 1);
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + body
        + (body.endsWith('\n') ? "" : "\n");
}
