// The package reader: the made document, a signed real-shaped one, and every hostile package.
#include <functional>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "kOfdMaker.h"
#include "kOfdPackage.h"
#include "kTestOfd.h"
#include "kTestZip.h"

namespace {

const QByteArray kMainWithList =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\" Version=\"1.0\" DocType=\"OFD\">\n"
    "  <ofd:DocBody><ofd:DocInfo><ofd:DocID>d</ofd:DocID></ofd:DocInfo>\n"
    "    <ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>\n"
    "    <ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures>\n"
    "  </ofd:DocBody>\n"
    "</ofd:OFD>\n";

QByteArray list(const QByteArray& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ofd:Signatures xmlns:ofd=\"http://www.ofdspec.org/2016\">"
           "<ofd:MaxSignId>s002</ofd:MaxSignId>"
        + entries + "</ofd:Signatures>\n";
}

QByteArray signature(const QByteArray& value, const QByteArray& seal = "Seal.esl",
                     const QByteArray& fileRef = "/Doc_0/Pages/Page_0/Content.xml")
{
    return "<ofd:Signature xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:SignedInfo>"
           "<ofd:Provider ProviderName=\"p\"/><ofd:References CheckMethod=\"1.2.156.10197.1.401\">"
           "<ofd:Reference FileRef=\"" + fileRef + "\"><ofd:CheckValue>AAAA</ofd:CheckValue></ofd:Reference>"
           "<ofd:Reference FileRef=\"/Doc_0/Res/gone.png\"><ofd:CheckValue>AAAA</ofd:CheckValue></ofd:Reference>"
           "</ofd:References><ofd:StampAnnot ID=\"1\" PageRef=\"1\" Boundary=\"1 2 3 4\"/>"
           "<ofd:Seal><ofd:BaseLoc>" + seal + "</ofd:BaseLoc></ofd:Seal></ofd:SignedInfo>"
           "<ofd:SignedValue>" + value + "</ofd:SignedValue></ofd:Signature>";
}

// A document with two signatures, the second named relative to the list.
kTestFiles signedDocument()
{
    kTestFiles f = kTestOfd::with(kTestOfd::document(), "OFD.xml", kMainWithList);
    f.emplace_back("Doc_0/Signs/Signatures.xml",
                   list("<ofd:Signature ID=\"s001\" Type=\"Seal\" BaseLoc=\"/Doc_0/Signs/Sign_0/Signature.xml\"/>"
                        "<ofd:Signature ID=\"s002\" BaseLoc=\"Sign_1/Signature.xml\"/>"));
    f.emplace_back("Doc_0/Signs/Sign_0/Signature.xml", signature("SignedValue.dat"));
    f.emplace_back("Doc_0/Signs/Sign_0/Seal.esl", "seal");
    f.emplace_back("Doc_0/Signs/Sign_0/SignedValue.dat", "value");
    f.emplace_back("Doc_0/Signs/Sign_1/Signature.xml", signature("/Doc_0/Signs/Sign_1/SignedValue.dat"));
    f.emplace_back("Doc_0/Signs/Sign_1/Seal.esl", "seal");
    f.emplace_back("Doc_0/Signs/Sign_1/SignedValue.dat", "value");
    return f;
}

std::unique_ptr<kOfdPackage> openOk(const kTestFiles& files, const kOfdLimits& limits = kOfdLimits())
{
    kOfdError error;
    auto p = kOfdPackage::openBytes(kTestOfd::package(files), error, limits);
    EXPECT_TRUE(p) << error.text().toStdString();
    return p;
}

TEST(kOfdPackage, ReadsTheMadeDocument)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("made.ofd"));
    kOfdError error;
    ASSERT_TRUE(kOfdMaker::make(path, QString::fromUtf8("合同 No. 42"), error)) << error.text().toStdString();
    if (kTestZip::haveUnzip()) {
        EXPECT_TRUE(kTestZip::unzipTests(path));
    }
    auto p = kOfdPackage::open(path, error);
    ASSERT_TRUE(p) << error.text().toStdString();
    ASSERT_EQ(p->documents().size(), 1u);
    const kOfdDocument& d = p->documents()[0];
    EXPECT_EQ(d.docRoot, QStringLiteral("/Doc_0/Document.xml"));
    ASSERT_EQ(d.pages.size(), 1u);
    EXPECT_EQ(d.pages[0].id, 1u);
    EXPECT_EQ(d.pages[0].content.path, QStringLiteral("/Doc_0/Pages/Page_0/Content.xml"));
    EXPECT_EQ(d.pages[0].content.state, kOfdLoc::Found);
    EXPECT_TRUE(d.signatureList.isEmpty());
    EXPECT_EQ(p->files(), QStringList({"/OFD.xml", "/Doc_0/Document.xml", "/Doc_0/PublicRes.xml",
                                       "/Doc_0/Pages/Page_0/Content.xml"}));
    QByteArray page;
    ASSERT_TRUE(p->read(QStringLiteral("/Doc_0/Pages/Page_0/Content.xml"), page, error, 1 << 20));
    EXPECT_TRUE(page.contains(QString::fromUtf8("合同 No. 42").toUtf8()));
    EXPECT_TRUE(page.contains("<ofd:TextObject"));

    for (const QString& bad : {QString(), QStringLiteral("two\nlines"), QString(kOfdMaker::kMaxText + 1, QLatin1Char('x'))}) {
        EXPECT_FALSE(kOfdMaker::make(dir.filePath(QStringLiteral("bad.ofd")), bad, error));
        EXPECT_EQ(error.rule, kOfdRule::Argument);
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("bad.ofd"))));
}

TEST(kOfdPackage, ReadsEverySignatureOfASignedDocument)
{
    auto p = openOk(signedDocument());
    ASSERT_TRUE(p);
    const kOfdDocument& d = p->documents()[0];
    EXPECT_EQ(d.signatureList, QStringLiteral("/Doc_0/Signs/Signatures.xml"));
    EXPECT_EQ(d.maxSignId, QStringLiteral("s002"));
    ASSERT_EQ(d.signatures.size(), 2u);
    for (const kOfdSignatureEntry& e : d.signatures) {
        SCOPED_TRACE(e.id.toStdString());
        ASSERT_TRUE(e.readable()) << e.error.text().toStdString();
        EXPECT_EQ(e.type, QStringLiteral("Seal"));
        EXPECT_EQ(e.file.state, kOfdLoc::Found);
        ASSERT_EQ(e.signature.references.size(), 2u);
        EXPECT_EQ(e.signature.references[0].file.state, kOfdLoc::Found);
        EXPECT_EQ(e.signature.references[1].file.state, kOfdLoc::Missing);
        EXPECT_EQ(e.signature.seal.state, kOfdLoc::Found);
        EXPECT_EQ(e.signature.signedValue.state, kOfdLoc::Found);
        EXPECT_EQ(d.pageIndex(e.signature.stamps[0].pageRef), 0);
    }
    EXPECT_EQ(d.signatures[1].file.path, QStringLiteral("/Doc_0/Signs/Sign_1/Signature.xml"));
    EXPECT_EQ(d.signatures[1].signature.seal.path, QStringLiteral("/Doc_0/Signs/Sign_1/Seal.esl"));
    EXPECT_EQ(d.pageIndex(2), -1);
}

TEST(kOfdPackage, ReadsLocationsAsProducersWriteThem)
{
    // Written without the prefix, in the default namespace, and a reference relative to the
    // root where the format says relative to the signature file.
    kTestFiles f = signedDocument();
    f = kTestOfd::with(f, "Doc_0/Document.xml",
                       "<Document xmlns=\"http://www.ofdspec.org/2016\"><CommonData/>"
                       "<Pages><Page ID=\"7\" BaseLoc=\"/Doc_0/Pages/Page_0/Content.xml\"/></Pages></Document>");
    f = kTestOfd::with(f, "Doc_0/Signs/Sign_0/Signature.xml",
                       signature("SignedValue.dat", "Seal.esl", "Doc_0/PublicRes.xml"));
    auto p = openOk(f);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->documents()[0].pages[0].id, 7u);
    const kOfdReference& r = p->documents()[0].signatures[0].signature.references[0];
    EXPECT_EQ(r.file.state, kOfdLoc::Found);
    EXPECT_EQ(r.file.path, QStringLiteral("/Doc_0/PublicRes.xml"));

    // When both readings name a file, neither is trusted.
    f.emplace_back("Doc_0/Signs/Sign_0/Doc_0/PublicRes.xml", "a copy");
    p = openOk(f);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->documents()[0].signatures[0].signature.references[0].file.state, kOfdLoc::Ambiguous);
}

struct Hostile
{
    const char* what;
    std::function<QByteArray()> make;
    kOfdRule rule;
    QString file;
    kZipRule zip = kZipRule::None;
    kOfdLimits limits = kOfdLimits();
    const char* says = "";  // part of the detail
};

QByteArray doc(const kTestFiles& f)
{
    return kTestOfd::package(f);
}

QByteArray withFile(const QByteArray& name, const QByteArray& content)
{
    return doc(kTestOfd::with(signedDocument(), name, content));
}

QByteArray mainNaming(const QByteArray& docRoot, const QByteArray& list = "Doc_0/Signs/Signatures.xml")
{
    return withFile("OFD.xml", QByteArray(kMainWithList)
                                   .replace("Doc_0/Document.xml", docRoot)
                                   .replace("Doc_0/Signs/Signatures.xml", list));
}

QByteArray listNaming(const QByteArray& second)
{
    return withFile("Doc_0/Signs/Signatures.xml",
                    list("<ofd:Signature ID=\"s001\" BaseLoc=\"/Doc_0/Signs/Sign_0/Signature.xml\"/>" + second));
}

QByteArray pages(int n)
{
    QByteArray p;
    for (int i = 1; i <= n; ++i)
        p += "<ofd:Page ID=\"" + QByteArray::number(i) + "\" BaseLoc=\"Pages/Page_0/Content.xml\"/>";
    return withFile("Doc_0/Document.xml", "<ofd:Document xmlns:ofd=\"u\"><ofd:Pages>" + p + "</ofd:Pages></ofd:Document>");
}

kOfdLimits limited(int documents, int pagesMax, int signatures)
{
    kOfdLimits l;
    l.maxDocuments = documents;
    l.maxPages = pagesMax;
    l.maxSignatures = signatures;
    return l;
}

TEST(kOfdPackage, RefusesHostilePackagesByRule)
{
    const QString main = QStringLiteral("/OFD.xml"), docFile = QStringLiteral("/Doc_0/Document.xml"),
                  listFile = QStringLiteral("/Doc_0/Signs/Signatures.xml");
    kOfdLimits small;
    small.zip.maxEntries = 3;
    kOfdLimits smallXml;
    smallXml.maxXmlBytes = 100;
    const Hostile cases[] = {
        {"no OFD.xml", [] { return doc(kTestOfd::without(kTestOfd::document(), "OFD.xml")); }, kOfdRule::Missing, main},
        {"ofd.xml in lower case", [] { return doc(kTestOfd::with(kTestOfd::without(kTestOfd::document(), "OFD.xml"), "ofd.xml", kMainWithList)); },
         kOfdRule::Missing, main},
        {"OFD.xml not XML", [] { return withFile("OFD.xml", "PK\x03\x04"); }, kOfdRule::Xml, main},
        {"OFD.xml another root", [] { return withFile("OFD.xml", "<ofd:Document/>"); }, kOfdRule::Structure, main},
        {"no DocBody", [] { return withFile("OFD.xml", "<ofd:OFD/>"); }, kOfdRule::Structure, main},
        {"no DocRoot", [] { return withFile("OFD.xml", "<ofd:OFD><ofd:DocBody/></ofd:OFD>"); }, kOfdRule::Structure, main},
        {"DocRoot leaves the package", [] { return mainNaming("../Doc_0/Document.xml"); }, kOfdRule::Path, main},
        {"DocRoot outside the package", [] { return mainNaming("/etc/passwd"); }, kOfdRule::Missing, main},
        {"DocRoot missing", [] { return doc(kTestOfd::without(signedDocument(), "Doc_0/Document.xml")); },
         kOfdRule::Missing, main},
        {"DocRoot a folder", [] { return mainNaming("Doc_0/"); }, kOfdRule::Path, main},
        {"DocRoot is OFD.xml", [] { return mainNaming("OFD.xml"); }, kOfdRule::Loop, main},
        {"list is OFD.xml", [] { return mainNaming("Doc_0/Document.xml", "/OFD.xml"); }, kOfdRule::Loop, main},
        {"list is the document file", [] { return mainNaming("Doc_0/Document.xml", "Doc_0/Document.xml"); },
         kOfdRule::Loop, main},
        {"list missing", [] { return doc(kTestOfd::without(signedDocument(), "Doc_0/Signs/Signatures.xml")); },
         kOfdRule::Missing, main},
        {"two documents, one file",
         [] {
             return withFile("OFD.xml", "<ofd:OFD><ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody>"
                                        "<ofd:DocBody><ofd:DocRoot>/Doc_0/./Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>");
         },
         kOfdRule::Loop, main},
        {"too many documents",
         [] {
             return withFile("OFD.xml", "<ofd:OFD>" + QByteArray("<ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody>").repeated(3) + "</ofd:OFD>");
         },
         kOfdRule::Limit, main, kZipRule::None, limited(2, 10, 10)},
        {"list names itself", [] { return listNaming("<ofd:Signature ID=\"s002\" BaseLoc=\"Signatures.xml\"/>"); },
         kOfdRule::Loop, listFile, kZipRule::None, kOfdLimits(), "s002 names the signature list itself"},
        {"list names itself, absolutely", [] { return listNaming("<ofd:Signature ID=\"s002\" BaseLoc=\"/Doc_0/Signs/Signatures.xml\"/>"); },
         kOfdRule::Loop, listFile, kZipRule::None, kOfdLimits(), "s002 names the signature list itself"},
        {"list names OFD.xml", [] { return listNaming("<ofd:Signature ID=\"s002\" BaseLoc=\"../../OFD.xml\"/>"); },
         kOfdRule::Loop, listFile},
        {"list names the document file", [] { return listNaming("<ofd:Signature ID=\"s002\" BaseLoc=\"/Doc_0/Document.xml\"/>"); },
         kOfdRule::Loop, listFile},
        {"list names one file twice", [] { return listNaming("<ofd:Signature ID=\"s002\" BaseLoc=\"Sign_0/Signature.xml\"/>"); },
         kOfdRule::Loop, listFile},
        {"list leaves the package", [] { return listNaming("<ofd:Signature ID=\"s002\" BaseLoc=\"../../../x.xml\"/>"); },
         kOfdRule::Path, listFile},
        {"signature without ID", [] { return listNaming("<ofd:Signature BaseLoc=\"Sign_1/Signature.xml\"/>"); },
         kOfdRule::Structure, listFile},
        {"two signatures, one ID", [] { return listNaming("<ofd:Signature ID=\"s001\" BaseLoc=\"Sign_1/Signature.xml\"/>"); },
         kOfdRule::Structure, listFile},
        {"too many signatures", [] { return doc(signedDocument()); }, kOfdRule::Limit, listFile, kZipRule::None,
         limited(2, 10, 1)},
        {"list another root", [] { return withFile("Doc_0/Signs/Signatures.xml", "<ofd:Signature/>"); },
         kOfdRule::Structure, listFile},
        {"deep document file", [] { return withFile("Doc_0/Document.xml", QByteArray("<a>").repeated(100000)); },
         kOfdRule::Xml, docFile},
        {"billion laughs", [] { return withFile("Doc_0/Document.xml", kTestOfd::laughs("ofd:Document")); }, kOfdRule::Xml, docFile},
        {"no Pages", [] { return withFile("Doc_0/Document.xml", "<ofd:Document><ofd:CommonData/></ofd:Document>"); },
         kOfdRule::Structure, docFile},
        {"page without ID", [] { return withFile("Doc_0/Document.xml", "<ofd:Document><ofd:Pages><ofd:Page BaseLoc=\"a.xml\"/></ofd:Pages></ofd:Document>"); },
         kOfdRule::Structure, docFile},
        {"page ID zero", [] { return withFile("Doc_0/Document.xml", "<ofd:Document><ofd:Pages><ofd:Page ID=\"0\" BaseLoc=\"a.xml\"/></ofd:Pages></ofd:Document>"); },
         kOfdRule::Structure, docFile},
        {"page ID twice",
         [] {
             return withFile("Doc_0/Document.xml", "<ofd:Document><ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"a.xml\"/>"
                                                   "<ofd:Page ID=\"1\" BaseLoc=\"b.xml\"/></ofd:Pages></ofd:Document>");
         },
         kOfdRule::Structure, docFile},
        {"page leaves the package", [] { return withFile("Doc_0/Document.xml", "<ofd:Document><ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"../../a.xml\"/></ofd:Pages></ofd:Document>"); },
         kOfdRule::Path, docFile},
        {"page without BaseLoc", [] { return withFile("Doc_0/Document.xml", "<ofd:Document><ofd:Pages><ofd:Page ID=\"1\"/></ofd:Pages></ofd:Document>"); },
         kOfdRule::Path, docFile},
        {"too many pages", [] { return pages(11); }, kOfdRule::Limit, docFile, kZipRule::None, limited(2, 10, 10)},
        {"XML file too large", [] { return doc(signedDocument()); }, kOfdRule::Zip, main, kZipRule::EntryTooLarge, smallXml},
        {"zip bomb", [] { return withFile("Doc_0/Res/bomb.png", QByteArray(3 << 20, '\0')); }, kOfdRule::Zip, QString(),
         kZipRule::Ratio},
        {"dot-dot entry", [] { return withFile("../evil.xml", "x"); }, kOfdRule::Zip, QString(), kZipRule::NameDotDot},
        {"absolute entry", [] { return withFile("/evil.xml", "x"); }, kOfdRule::Zip, QString(), kZipRule::NameAbsolute},
        {"many entries", [] { return doc(signedDocument()); }, kOfdRule::Zip, QString(), kZipRule::TooManyEntries, small},
        {"truncated", [] { return doc(signedDocument()).left(300); }, kOfdRule::Zip, QString(), kZipRule::NotZip},
        {"garbage", [] { return QByteArray(4096, 'G'); }, kOfdRule::Zip, QString(), kZipRule::NotZip},
        {"empty", [] { return QByteArray(); }, kOfdRule::Missing, main},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        kOfdError error;
        EXPECT_FALSE(kOfdPackage::openBytes(c.make(), error, c.limits));
        EXPECT_EQ(error.rule, c.rule) << error.text().toStdString();
        EXPECT_EQ(error.file, c.file) << error.text().toStdString();
        EXPECT_EQ(error.zip.rule, c.zip) << error.text().toStdString();
        EXPECT_TRUE(error.detail.contains(QLatin1String(c.says))) << error.text().toStdString();
    }
    // Each limit holds at its value.
    EXPECT_TRUE(openOk(signedDocument(), limited(1, 10, 2)));
    kOfdError error;
    EXPECT_TRUE(kOfdPackage::openBytes(pages(10), error, limited(1, 10, 2))) << error.text().toStdString();
}

TEST(kOfdPackage, RefusesOnlyTheSignatureWhoseFileIsBroken)
{
    struct Case
    {
        const char* what;
        QByteArray name, content;  // replaces a file of the signed document; empty: removes it
        kOfdRule rule;
    };
    const Case cases[] = {
        {"signature file missing", "Doc_0/Signs/Sign_1/Signature.xml", {}, kOfdRule::Missing},
        {"signature file not XML", "Doc_0/Signs/Sign_1/Signature.xml", "<ofd:Signature>", kOfdRule::Xml},
        {"signature file deep", "Doc_0/Signs/Sign_1/Signature.xml", QByteArray("<a>").repeated(70), kOfdRule::Xml},
        {"value is OFD.xml", "Doc_0/Signs/Sign_1/Signature.xml", signature("/OFD.xml"), kOfdRule::Loop},
        {"value is the list", "Doc_0/Signs/Sign_1/Signature.xml", signature("../Signatures.xml"), kOfdRule::Loop},
        {"value is its own file", "Doc_0/Signs/Sign_1/Signature.xml", signature("Signature.xml"), kOfdRule::Loop},
        {"value is the first signature's file", "Doc_0/Signs/Sign_1/Signature.xml",
         signature("/Doc_0/Signs/Sign_0/Signature.xml"), kOfdRule::Loop},
        {"value shared", "Doc_0/Signs/Sign_1/Signature.xml", signature("/Doc_0/Signs/Sign_0/SignedValue.dat"),
         kOfdRule::Loop},
        {"seal is the value", "Doc_0/Signs/Sign_1/Signature.xml", signature("SignedValue.dat", "SignedValue.dat"),
         kOfdRule::Loop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kTestFiles f = c.content.isNull() ? kTestOfd::without(signedDocument(), c.name)
                                                : kTestOfd::with(signedDocument(), c.name, c.content);
        auto p = openOk(f);
        ASSERT_TRUE(p);
        const auto& sigs = p->documents()[0].signatures;
        ASSERT_EQ(sigs.size(), 2u);
        EXPECT_TRUE(sigs[0].readable()) << sigs[0].error.text().toStdString();
        EXPECT_FALSE(sigs[1].readable());
        EXPECT_EQ(sigs[1].error.rule, c.rule) << sigs[1].error.text().toStdString();
    }
}

} // namespace
