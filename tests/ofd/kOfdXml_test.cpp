// Bounded XML: every bound at its value and one past it, the refused constructs, the round trip.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "kOfdXml.h"
#include "kTestOfd.h"

namespace {

using Node = kOfdXml::Node;

QByteArray nested(int depth)
{
    return QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
}

TEST(kOfdXml, ReadsWithinBoundsAndRefusesPastThem)
{
    kOfdXmlLimits l;
    l.maxDepth = 8;
    l.maxElements = 10;
    l.maxAttributes = 3;
    l.maxTextChars = 16;
    struct Case
    {
        const char* what;
        QByteArray xml;
        bool ok;
        const char* reason;  // part of the error
    };
    const Case cases[] = {
        {"plain", "<ofd:OFD xmlns:ofd=\"u\"><ofd:DocBody/></ofd:OFD>", true, ""},
        {"depth at the limit", nested(8), true, ""},
        {"depth past it", nested(9), false, "deeper than 8"},
        {"elements at the limit", "<r>" + QByteArray("<e/>").repeated(9) + "</r>", true, ""},
        {"elements past it", "<r>" + QByteArray("<e/>").repeated(10) + "</r>", false, "more than 10"},
        {"attributes at the limit", "<r a=\"1\" b=\"2\" c=\"3\"/>", true, ""},
        {"attributes past it", "<r a=\"1\" b=\"2\" c=\"3\" d=\"4\"/>", false, "more than 3 attributes"},
        {"text at the limit", "<r>" + QByteArray(16, 'x') + "</r>", true, ""},
        {"text past it", "<r>" + QByteArray(17, 'x') + "</r>", false, "text longer"},
        {"text past it in pieces", "<r>" + QByteArray(8, 'x') + "&amp;<![CDATA[" + QByteArray(8, 'y') + "]]></r>",
         false, "text longer"},
        {"attribute past it", "<r a=\"" + QByteArray(17, 'x') + "\"/>", false, "attribute longer"},
        {"comment past it", "<r><!--" + QByteArray(17, 'x') + "--></r>", false, "text longer"},
        {"billion laughs", kTestOfd::laughs("ofd:OFD"), false, "document type declaration"},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>", false,
         "document type declaration"},
        {"undeclared entity", "<r>&x;</r>", false, ""},
        {"two roots", "<r/><s/>", false, ""},
        {"unclosed", "<r><s></r>", false, ""},
        {"empty", "", false, ""},
        {"no element", "<?xml version=\"1.0\"?>", false, ""},
        {"garbage", "\x01\x02\x03", false, ""},
        {"undeclared prefix", "<ofd:OFD><ofd:DocBody/></ofd:OFD>", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Node root;
        QString error;
        EXPECT_EQ(kOfdXml::parse(c.xml, root, error, l), c.ok) << error.toStdString();
        if (!c.ok) {
            EXPECT_TRUE(error.startsWith(QStringLiteral("line "))) << error.toStdString();
            EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        }
    }
}

TEST(kOfdXml, RefusesAMillionLevelsQuickly)
{
    // QDomDocument overflows its stack on a tenth of this.
    QElapsedTimer t;
    t.start();
    Node root;
    QString error;
    EXPECT_FALSE(kOfdXml::parse(nested(1000000), root, error));
    EXPECT_TRUE(error.contains(QLatin1String("deeper than 64")));
    EXPECT_LT(t.elapsed(), 5000);
}

TEST(kOfdXml, LooksUpByLocalNameWhateverThePrefix)
{
    for (const QByteArray& xml :
         {QByteArray("<ofd:Signatures xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:MaxSignId> s1 </ofd:MaxSignId>"
                     "<ofd:Signature ID=\"s1\"/></ofd:Signatures>"),
          QByteArray("<Signatures xmlns=\"http://www.ofdspec.org/2016\"><MaxSignId>s1</MaxSignId>"
                     "<Signature ID=\"s1\"/></Signatures>"),
          QByteArray("<x:Signatures xmlns:x=\"http://www.ofdspec.org\"><x:MaxSignId>s1</x:MaxSignId>"
                     "<x:Signature ID=\"s1\"/></x:Signatures>")}) {
        SCOPED_TRACE(xml.constData());
        Node root;
        QString error;
        ASSERT_TRUE(kOfdXml::parse(xml, root, error)) << error.toStdString();
        EXPECT_EQ(root.local(), QStringLiteral("Signatures"));
        ASSERT_TRUE(root.child(QStringLiteral("MaxSignId")));
        EXPECT_EQ(root.child(QStringLiteral("MaxSignId"))->text(), QStringLiteral("s1"));
        ASSERT_EQ(root.elements(QStringLiteral("Signature")).size(), 1u);
        EXPECT_EQ(root.elements(QStringLiteral("Signature"))[0]->attribute(QStringLiteral("ID")),
                  QStringLiteral("s1"));
    }
}

TEST(kOfdXml, WritesBackWhatItRead)
{
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\" Version=\"1.0\">\n"
                           "  <!-- a comment -->\n"
                           "  <ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>"
                           "<ofd:T a=\"&lt;&amp;&quot;\">x &lt; y &amp; \xe4\xb8\xad</ofd:T></ofd:DocBody>\n"
                           "</ofd:OFD>";
    Node root, again;
    QString error;
    ASSERT_TRUE(kOfdXml::parse(xml, root, error));
    const QByteArray written = kOfdXml::write(root, false);
    ASSERT_TRUE(kOfdXml::parse(written, again, error)) << written.constData();
    EXPECT_EQ(kOfdXml::write(again, false), written);
    EXPECT_TRUE(written.contains("xmlns:ofd=\"http://www.ofdspec.org/2016\""));
    EXPECT_TRUE(written.contains("<!-- a comment -->"));
    EXPECT_TRUE(written.contains("x &lt; y &amp; \xe4\xb8\xad"));
    const Node* t = again.child(QStringLiteral("DocBody"))->child(QStringLiteral("T"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->attribute(QStringLiteral("a")), QStringLiteral("<&\""));
}

} // namespace
