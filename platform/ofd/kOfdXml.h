// The XML files of a package: read into a small tree within bounds, and written back.
#pragma once

#include <vector>

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

// Bounds of one XML file. The tree holds every element, so the element count bounds memory; the
// depth bounds the recursion that walks and frees the tree.
struct kOfdXmlLimits
{
    int maxDepth = 64;
    int maxElements = 200000;
    int maxAttributes = 64;     // of one element
    int maxTextChars = 1 << 20; // of one text, comment or attribute value
};

class kOfdXml
{
public:
    kOfdXml() = delete;

    // The namespace of every OFD file, declared with the prefix "ofd" in files written here.
    static constexpr const char* kNamespace = "http://www.ofdspec.org/2016";

    // One node. Elements keep their names as written ("ofd:Page" or "Page"), and are looked up
    // by the part after the prefix, so files with or without the ofd: prefix (or with another
    // one, or with the namespace left undeclared, as some producers write) read alike. Namespace
    // declarations stay ordinary attributes, so writing a tree back keeps them.
    struct Node
    {
        enum Kind { Element, Text, Comment };
        Kind kind = Element;
        QString name;                                // elements: qualified name
        QString value;                               // texts and comments
        QVector<QPair<QString, QString>> attributes; // qualified name, value; in order
        std::vector<Node> children;

        // The name after its prefix.
        QString local() const;
        // The first element child whose local name is local; null when there is none.
        const Node* child(const QString& local) const;
        Node* child(const QString& local);
        // Every element child with that local name, in order.
        std::vector<const Node*> elements(const QString& local) const;
        // The attribute of that qualified name; null string when absent.
        QString attribute(const QString& name) const;
        bool hasAttribute(const QString& name) const;
        // The texts directly inside the element, joined, blanks at both ends removed.
        QString text() const;

        // Appends a child element and returns it (valid until the next child is added).
        Node& addElement(const QString& name);
        // Sets or replaces an attribute, keeping its place.
        void setAttribute(const QString& name, const QString& value);
        // Replaces the element's children by one text.
        void setText(const QString& value);
        // The prefix with its colon ("ofd:"), empty when the name has none.
        QString prefix() const;
    };

    // Reads bytes into root (the document element). Refused: anything not well-formed, a
    // document type declaration (so no entity can be declared, let alone expanded), an entity
    // reference left unresolved, and anything past the limits. On failure returns false with
    // error set to "line L, column C: reason".
    [[nodiscard]] static bool parse(const QByteArray& bytes, Node& root, QString& error,
                                    const kOfdXmlLimits& limits = kOfdXmlLimits());
    // The tree as UTF-8 XML with a declaration. indent adds line breaks and indentation: for
    // trees built here, not for trees read from a file, whose own blanks are kept as texts.
    static QByteArray write(const Node& root, bool indent);
};
