// The stamper: a first and a second signature on a real package, what they protect, what they
// leave out, and every refusal; the output whole or absent, the input untouched.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "kOfdMaker.h"
#include "kOfdPackage.h"
#include "kOfdSignatureFile.h"
#include "kOfdStamper.h"
#include "kOfdXml.h"
#include "kTestOfd.h"
#include "kTestZip.h"

namespace {

class kOfdStamperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_in = path(QStringLiteral("in.ofd"));
        ASSERT_TRUE(kTestZip::writeFile(m_in, kTestOfd::package(kTestOfd::with(kTestOfd::document(),
                                                                              "Doc_0/Res/logo.png", "PNG"))));
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Every reference of the signature holds the SM3 of its file in the package.
    static void expectReferencesHold(const kOfdPackage& p, const kOfdSignatureEntry& e)
    {
        ASSERT_TRUE(e.readable()) << e.error.text().toStdString();
        for (const kOfdReference& r : e.signature.references) {
            SCOPED_TRACE(r.file.path.toStdString());
            ASSERT_EQ(r.file.state, kOfdLoc::Found);
            QByteArray bytes;
            kOfdError error;
            ASSERT_TRUE(p.read(r.file.path, bytes, error, 1 << 20));
            EXPECT_EQ(r.checkValue, kTestZip::sm3(bytes));
        }
    }

    static QStringList referenced(const kOfdSignatureEntry& e)
    {
        QStringList out;
        for (const kOfdReference& r : e.signature.references)
            out << r.file.path;
        return out;
    }

    QStringList files() const
    {
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir m_dir;
    QString m_in;
};

TEST_F(kOfdStamperTest, FirstSignatureAddsTheListAndProtectsEveryFile)
{
    const QByteArray before = kTestZip::readFile(m_in);
    const QString out = path(QStringLiteral("out.ofd"));
    kOfdError error;
    auto in = kOfdPackage::open(m_in, error);
    ASSERT_TRUE(in);
    auto stamper = kOfdStamper::prepare(*in, kTestOfd::request(), error);
    ASSERT_TRUE(stamper) << error.text().toStdString();
    EXPECT_EQ(stamper->signatureFilePath(), QStringLiteral("/Doc_0/Signs/Sign_0/Signature.xml"));
    EXPECT_EQ(stamper->sealPath(), QStringLiteral("/Doc_0/Signs/Sign_0/Seal.esl"));
    EXPECT_EQ(stamper->valuePath(), QStringLiteral("/Doc_0/Signs/Sign_0/SignedValue.dat"));
    EXPECT_EQ(stamper->signatureId(), QStringLiteral("s001"));
    const QByteArray signatureFile = stamper->signatureFile();
    ASSERT_TRUE(stamper->write("VALUE-1", out, error)) << error.text().toStdString();

    EXPECT_EQ(kTestZip::readFile(m_in), before);
    EXPECT_EQ(files(), QStringList({"in.ofd", "out.ofd"}));
    if (kTestZip::haveUnzip()) {
        EXPECT_TRUE(kTestZip::unzipTests(out));
    }
    auto p = kOfdPackage::open(out, error);
    ASSERT_TRUE(p) << error.text().toStdString();
    const kOfdDocument& d = p->documents()[0];
    EXPECT_EQ(d.signatureList, QStringLiteral("/Doc_0/Signs/Signatures.xml"));
    EXPECT_EQ(d.maxSignId, QStringLiteral("s001"));
    ASSERT_EQ(d.signatures.size(), 1u);
    const kOfdSignatureEntry& e = d.signatures[0];
    EXPECT_EQ(e.id, QStringLiteral("s001"));
    EXPECT_EQ(e.type, QStringLiteral("Seal"));
    EXPECT_EQ(e.file.path, stamper->signatureFilePath());
    expectReferencesHold(*p, e);
    EXPECT_EQ(referenced(e), QStringList({"/Doc_0/Document.xml", "/Doc_0/PublicRes.xml",
                                          "/Doc_0/Pages/Page_0/Content.xml", "/Doc_0/Res/logo.png",
                                          "/Doc_0/Signs/Sign_0/Seal.esl"}));
    const kOfdSignature& s = e.signature;
    EXPECT_EQ(s.providerName, QStringLiteral("kseal-test"));
    EXPECT_EQ(s.checkMethod, QStringLiteral("1.2.156.10197.1.401"));
    EXPECT_EQ(s.signatureMethod, QStringLiteral("1.2.156.10197.1.501"));
    EXPECT_EQ(s.signatureDateTime, QStringLiteral("20240102030405"));
    ASSERT_EQ(s.stamps.size(), 1u);
    EXPECT_EQ(s.stamps[0].pageRef, d.pages[0].id);
    EXPECT_EQ(s.stamps[0].boundary, (kOfdBox{10, 10, 40, 40}));
    QByteArray bytes;
    ASSERT_TRUE(p->read(s.signedValue.path, bytes, error, 100));
    EXPECT_EQ(bytes, QByteArray("VALUE-1"));
    ASSERT_TRUE(p->read(s.seal.path, bytes, error, 100));
    EXPECT_EQ(bytes, QByteArray("SEAL-DER"));
    // The bytes signed are the bytes written.
    ASSERT_TRUE(p->read(e.file.path, bytes, error, 1 << 20));
    EXPECT_EQ(bytes, signatureFile);
    // The model of the input, plus the new signature.
    EXPECT_EQ(p->documents()[0].pages[0].content.path, in->documents()[0].pages[0].content.path);
    QStringList added = p->files();
    for (const QString& f : in->files())
        added.removeOne(f);
    EXPECT_EQ(added, QStringList({"/Doc_0/Signs/Signatures.xml", "/Doc_0/Signs/Sign_0/Signature.xml",
                                  "/Doc_0/Signs/Sign_0/Seal.esl", "/Doc_0/Signs/Sign_0/SignedValue.dat"}));
    // Every XML file written is well-formed and declares the namespace.
    for (const QString& f : {QStringLiteral("/OFD.xml"), d.signatureList, e.file.path}) {
        SCOPED_TRACE(f.toStdString());
        ASSERT_TRUE(p->read(f, bytes, error, 1 << 20));
        kOfdXml::Node root;
        QString why;
        EXPECT_TRUE(kOfdXml::parse(bytes, root, why)) << why.toStdString();
        EXPECT_TRUE(bytes.contains("xmlns:ofd=\"http://www.ofdspec.org/2016\""));
    }
    // Unchanged files are copied byte for byte, compressed as they were.
    for (const QString& f : {QStringLiteral("/Doc_0/Document.xml"), QStringLiteral("/Doc_0/Res/logo.png")}) {
        const kZipEntry& a = in->zip().entry(in->zip().find(f.mid(1)));
        const kZipEntry& b = p->zip().entry(p->zip().find(f.mid(1)));
        EXPECT_EQ(a.crc, b.crc);
        EXPECT_EQ(a.compressedSize, b.compressedSize);
    }
}

TEST_F(kOfdStamperTest, SecondSignatureKeepsTheFirstWhole)
{
    const QString once = path(QStringLiteral("once.ofd")), twice = path(QStringLiteral("twice.ofd"));
    kOfdError error;
    ASSERT_TRUE(kTestOfd::stamp(m_in, once, kTestOfd::request(), "VALUE-1", error)) << error.text().toStdString();
    kOfdStampRequest second = kTestOfd::request("SEAL-2");
    second.stamps[0].boundary = kOfdBox{100, 200, 40, 40};
    ASSERT_TRUE(kTestOfd::stamp(once, twice, second, "VALUE-2", error)) << error.text().toStdString();
    if (kTestZip::haveUnzip()) {
        EXPECT_TRUE(kTestZip::unzipTests(twice));
    }
    auto p = kOfdPackage::open(twice, error);
    ASSERT_TRUE(p) << error.text().toStdString();
    const kOfdDocument& d = p->documents()[0];
    ASSERT_EQ(d.signatures.size(), 2u);
    EXPECT_EQ(d.maxSignId, QStringLiteral("s002"));
    EXPECT_EQ(d.signatures[1].id, QStringLiteral("s002"));
    EXPECT_EQ(d.signatures[1].file.path, QStringLiteral("/Doc_0/Signs/Sign_1/Signature.xml"));
    // The first signature's files are all as it signed them.
    expectReferencesHold(*p, d.signatures[0]);
    expectReferencesHold(*p, d.signatures[1]);
    // The second protects the first signature's file and seal, but neither the list nor OFD.xml
    // nor the first value.
    const QStringList refs = referenced(d.signatures[1]);
    EXPECT_TRUE(refs.contains(QStringLiteral("/Doc_0/Signs/Sign_0/Signature.xml")));
    EXPECT_TRUE(refs.contains(QStringLiteral("/Doc_0/Signs/Sign_0/Seal.esl")));
    for (const QString& left : {QStringLiteral("/OFD.xml"), QStringLiteral("/Doc_0/Signs/Signatures.xml"),
                                QStringLiteral("/Doc_0/Signs/Sign_0/SignedValue.dat")})
        EXPECT_FALSE(refs.contains(left)) << left.toStdString();
    QByteArray main;
    ASSERT_TRUE(p->read(QStringLiteral("/OFD.xml"), main, error, 1 << 20));
    EXPECT_EQ(main.count("Signatures>"), 2);  // one element, opened and closed
}

TEST_F(kOfdStamperTest, NumbersAfterWhatTheListHolds)
{
    // A list written by another producer: its own ID form and folder numbers.
    kTestFiles f = kTestOfd::with(kTestOfd::document(), "OFD.xml",
                                  kTestOfd::document()[0].second.replace(
                                      "</ofd:DocBody>", "<ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures></ofd:DocBody>"));
    f.emplace_back("Doc_0/Signs/Signatures.xml",
                   "<ofd:Signatures xmlns:ofd=\"http://www.ofdspec.org/2016\">\n"
                   "  <ofd:Signature ID=\"sign7\" BaseLoc=\"Sign_4/Signature.xml\"/>\n</ofd:Signatures>\n");
    f.emplace_back("Doc_0/Signs/Sign_4/Signature.xml", "<ofd:Signature/>");
    ASSERT_TRUE(kTestZip::writeFile(m_in, kTestOfd::package(f)));
    const QString out = path(QStringLiteral("out.ofd"));
    kOfdError error;
    ASSERT_TRUE(kTestOfd::stamp(m_in, out, kTestOfd::request(), "V", error)) << error.text().toStdString();
    auto p = kOfdPackage::open(out, error);
    ASSERT_TRUE(p);
    const kOfdDocument& d = p->documents()[0];
    ASSERT_EQ(d.signatures.size(), 2u);
    EXPECT_FALSE(d.signatures[0].readable());  // its file was never a signature
    EXPECT_EQ(d.signatures[1].id, QStringLiteral("sign8"));
    EXPECT_EQ(d.maxSignId, QStringLiteral("sign8"));
    EXPECT_EQ(d.signatures[1].file.path, QStringLiteral("/Doc_0/Signs/Sign_5/Signature.xml"));
    QByteArray list;
    ASSERT_TRUE(p->read(d.signatureList, list, error, 1 << 20));
    EXPECT_TRUE(list.startsWith("<?xml"));
    // The producer's layout kept: each entry on a line of its own.
    EXPECT_TRUE(list.contains("\n  <ofd:MaxSignId>sign8</ofd:MaxSignId>\n  <ofd:Signature ID=\"sign7\""))
        << list.constData();
    EXPECT_TRUE(list.endsWith("/>\n  <ofd:Signature ID=\"sign8\" Type=\"Seal\" "
                              "BaseLoc=\"/Doc_0/Signs/Sign_5/Signature.xml\"/>\n</ofd:Signatures>\n"))
        << list.constData();
}

TEST_F(kOfdStamperTest, RefusesToBreakASignatureThatProtectsTheList)
{
    const QString once = path(QStringLiteral("once.ofd"));
    kOfdError error;
    ASSERT_TRUE(kTestOfd::stamp(m_in, once, kTestOfd::request(), "VALUE-1", error));
    // The first signature rewritten to protect the list as well.
    kTestFiles f;
    {
        auto p = kOfdPackage::open(once, error);
        ASSERT_TRUE(p);
        for (const QString& name : p->files()) {
            QByteArray bytes;
            ASSERT_TRUE(p->read(name, bytes, error, 1 << 20));
            f.emplace_back(name.mid(1).toUtf8(), bytes);
        }
    }
    for (auto& file : f) {
        if (file.first == "Doc_0/Signs/Sign_0/Signature.xml")
            file.second.replace("<ofd:Reference FileRef=\"/Doc_0/Document.xml\">",
                                "<ofd:Reference FileRef=\"../Signatures.xml\"><ofd:CheckValue>AAAA</ofd:CheckValue>"
                                "</ofd:Reference><ofd:Reference FileRef=\"/Doc_0/Document.xml\">");
    }
    ASSERT_TRUE(kTestZip::writeFile(once, kTestOfd::package(f)));
    const QString out = path(QStringLiteral("out.ofd"));
    EXPECT_FALSE(kTestOfd::stamp(once, out, kTestOfd::request(), "VALUE-2", error));
    EXPECT_EQ(error.rule, kOfdRule::Protected);
    EXPECT_EQ(error.file, QStringLiteral("/Doc_0/Signs/Signatures.xml"));
    EXPECT_TRUE(error.text().contains(QStringLiteral("s001"))) << error.text().toStdString();
    EXPECT_FALSE(QFile::exists(out));
}

TEST_F(kOfdStamperTest, RefusesToAddAListToOFDxmlAnotherDocumentProtects)
{
    // Two documents; the first is signed and its signature protects OFD.xml, the second has no
    // list yet, so stamping it would rewrite OFD.xml.
    kTestFiles f = kTestOfd::document();
    f = kTestOfd::with(f, "OFD.xml",
                       "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\">"
                       "<ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>"
                       "<ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures></ofd:DocBody>"
                       "<ofd:DocBody><ofd:DocRoot>Doc_1/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>");
    f.emplace_back("Doc_1/Document.xml", kTestOfd::document()[1].second);
    f.emplace_back("Doc_1/Pages/Page_0/Content.xml", "<ofd:Page/>");
    f.emplace_back("Doc_0/Signs/Signatures.xml",
                   "<ofd:Signatures><ofd:Signature ID=\"1\" BaseLoc=\"S/Signature.xml\"/></ofd:Signatures>");
    f.emplace_back("Doc_0/Signs/S/Signature.xml",
                   "<ofd:Signature><ofd:SignedInfo><ofd:References><ofd:Reference FileRef=\"/OFD.xml\">"
                   "<ofd:CheckValue>AAAA</ofd:CheckValue></ofd:Reference></ofd:References></ofd:SignedInfo>"
                   "<ofd:SignedValue>v.dat</ofd:SignedValue></ofd:Signature>");
    ASSERT_TRUE(kTestZip::writeFile(m_in, kTestOfd::package(f)));
    kOfdStampRequest r = kTestOfd::request();
    r.document = 1;
    kOfdError error;
    EXPECT_FALSE(kTestOfd::stamp(m_in, path(QStringLiteral("out.ofd")), r, "V", error));
    EXPECT_EQ(error.rule, kOfdRule::Protected);
    EXPECT_EQ(error.file, QStringLiteral("/OFD.xml"));
    // The first document can still take a signature: its list is not protected.
    r.document = 0;
    const QString out = path(QStringLiteral("out0.ofd"));
    ASSERT_TRUE(kTestOfd::stamp(m_in, out, r, "V", error)) << error.text().toStdString();
    auto p = kOfdPackage::open(out, error);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->documents()[0].signatures.size(), 2u);
    EXPECT_EQ(p->documents()[0].signatures[1].file.path, QStringLiteral("/Doc_0/Signs/Sign_0/Signature.xml"));
    EXPECT_TRUE(p->documents()[1].signatureList.isEmpty());
}

TEST_F(kOfdStamperTest, StampsTheSecondDocumentBesideItsOwnFolder)
{
    kTestFiles f = kTestOfd::document();
    f = kTestOfd::with(f, "OFD.xml",
                       "<?xml version=\"1.0\"?>\n<OFD xmlns=\"http://www.ofdspec.org/2016\">\n"
                       "<DocBody><DocRoot>Doc_0/Document.xml</DocRoot></DocBody>\n"
                       "<DocBody><DocRoot>Doc_1/Document.xml</DocRoot></DocBody>\n</OFD>\n");
    f.emplace_back("Doc_1/Document.xml", kTestOfd::document()[1].second);
    f.emplace_back("Doc_1/Pages/Page_0/Content.xml", "<ofd:Page/>");
    ASSERT_TRUE(kTestZip::writeFile(m_in, kTestOfd::package(f)));
    kOfdStampRequest r = kTestOfd::request();
    r.document = 1;
    r.type = QStringLiteral("Sign");
    r.seal.clear();
    r.stamps.clear();
    const QString out = path(QStringLiteral("out.ofd"));
    kOfdError error;
    ASSERT_TRUE(kTestOfd::stamp(m_in, out, r, "V", error)) << error.text().toStdString();
    auto p = kOfdPackage::open(out, error);
    ASSERT_TRUE(p) << error.text().toStdString();
    EXPECT_TRUE(p->documents()[0].signatureList.isEmpty());
    ASSERT_EQ(p->documents()[1].signatures.size(), 1u);
    const kOfdSignatureEntry& e = p->documents()[1].signatures[0];
    EXPECT_EQ(e.file.path, QStringLiteral("/Doc_1/Signs/Sign_0/Signature.xml"));
    EXPECT_EQ(e.type, QStringLiteral("Sign"));
    EXPECT_FALSE(e.signature.hasSeal);
    EXPECT_TRUE(e.signature.stamps.empty());
    expectReferencesHold(*p, e);
    QByteArray main;
    ASSERT_TRUE(p->read(QStringLiteral("/OFD.xml"), main, error, 1 << 20));
    // Written in the file's own form: no prefix, its own layout.
    EXPECT_TRUE(main.contains("<DocRoot>Doc_1/Document.xml</DocRoot><Signatures>/Doc_1/Signs/Signatures.xml</Signatures></DocBody>"))
        << main.constData();
}

TEST_F(kOfdStamperTest, RefusesRequestsItCannotCarryOut)
{
    struct Case
    {
        const char* what;
        std::function<void(kOfdStampRequest&)> bend;
    };
    const Case cases[] = {
        {"no document 2", [](kOfdStampRequest& r) { r.document = 1; }},
        {"negative document", [](kOfdStampRequest& r) { r.document = -1; }},
        {"no digest", [](kOfdStampRequest& r) { r.hash = nullptr; }},
        {"no page 2", [](kOfdStampRequest& r) { r.stamps[0].page = 1; }},
        {"no seal for a Seal", [](kOfdStampRequest& r) { r.seal.clear(); }},
        {"unknown type", [](kOfdStampRequest& r) { r.type = QStringLiteral("Stamp"); }},
        {"no provider", [](kOfdStampRequest& r) { r.providerName.clear(); }},
        {"control character", [](kOfdStampRequest& r) { r.company = QStringLiteral("a\x01"); }},
    };
    kOfdError error;
    auto p = kOfdPackage::open(m_in, error);
    ASSERT_TRUE(p);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kOfdStampRequest r = kTestOfd::request();
        c.bend(r);
        EXPECT_FALSE(kOfdStamper::prepare(*p, r, error));
        EXPECT_EQ(error.rule, kOfdRule::Argument) << error.text().toStdString();
    }
    kOfdStampRequest r = kTestOfd::request();
    r.hash = [] { return std::unique_ptr<kOfdHash>(); };
    EXPECT_FALSE(kOfdStamper::prepare(*p, r, error));
    EXPECT_EQ(error.rule, kOfdRule::Digest);
    auto s = kOfdStamper::prepare(*p, kTestOfd::request(), error);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->write(QByteArray(), path(QStringLiteral("out.ofd")), error));
    EXPECT_EQ(error.rule, kOfdRule::Argument);
    EXPECT_FALSE(s->write("V", m_in, error));
    EXPECT_EQ(error.rule, kOfdRule::Write);
    EXPECT_EQ(error.zip.rule, kZipRule::SameFile);
    EXPECT_FALSE(s->write("V", path(QStringLiteral("no/such/folder/out.ofd")), error));
    EXPECT_EQ(error.rule, kOfdRule::Write);
    EXPECT_EQ(files(), QStringList({"in.ofd"}));
}

} // namespace
