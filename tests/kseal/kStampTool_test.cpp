// kseal stamp, verify, picture and ofd-sample run as a user runs them, on a software token and a
// seal-server account: stamped documents verify, tampering is named, hostile packages are refused.
#include <memory>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "kKsealProcess.h"
#include "kOfdPackage.h"
#include "kOfdXml.h"
#include "kSealServerProcess.h"
#include "kTestOfd.h"
#include "kTestSignatureMaker.h"
#include "kTestZip.h"
#include "kTokenTestKit.h"

namespace {

using Outcome = kKsealProcess::Outcome;

// The built kseal with args, input written to its standard input (then closed).
Outcome kseal(const QStringList& args, const QByteArray& input = QByteArray())
{
    kKsealProcess p;
    const Outcome r = p.run(args, input, 120000);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.finished) << args.join(' ').toStdString();
    EXPECT_TRUE(r.normalExit) << args.join(' ').toStdString();
    return r;
}

// The checks of each signature of a document report: "id: check FILE" for each that fails.
QStringList failingChecks(const QByteArray& json)
{
    QStringList out;
    const QJsonObject file = QJsonDocument::fromJson(json).object().value("files").toArray().at(0).toObject();
    for (const QJsonValue& s : file.value("signatures").toArray()) {
        for (const QJsonValue& c : s.toObject().value("checks").toArray()) {
            const QJsonObject check = c.toObject();
            if (!check.value("ok").toBool())
                out << (s.toObject().value("id").toString() + ": " + check.value("check").toString() + ' '
                        + check.value("file").toString())
                           .trimmed();
        }
    }
    return out;
}

class StampTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env.valid());
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(server.init("demo", "demo-pass").status, 0);
        ASSERT_EQ(server.init("holder", "holder-pass").status, 0);
        ASSERT_EQ(makeToken("U1"), SAR_OK);
        ASSERT_EQ(addContainer("U1", "s", true), SAR_OK);
        const QByteArray cert = signingCertificate("U1", "s");
        ASSERT_FALSE(cert.isEmpty());
        // A seal on the key that names the key's certificate, made by another issuer.
        kTestSignatureMaker::SealParts parts;
        parts.certs = {cert};
        parts.esID = "ES-TOKEN-1";
        parts.image = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(24, 'p');
        ASSERT_EQ(importSeal("U1", kTestSignatureMaker().makeSeal(parts), "ES-TOKEN-1", "token seal"), SAR_OK);
        ASSERT_EQ(server.bind("holder", "U1", cert).status, 0);
        ASSERT_TRUE(server.start());
        env.set("Server", server.base().toStdString());
        env.set("UserAccount", "demo");
        env.set("SourceCert", "1");
        env.set("SourceSeal", "1");
        // The key's certificate is self-signed: its dates decide, not the server.
        env.set("VerifyCertOffline", "1");
        ASSERT_TRUE(kTestZip::writeFile(path("pin"), "123456\n"));
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // The sample document with a picture added, so that a picture can be replaced.
    QString sample()
    {
        const Outcome made = kseal({"ofd-sample", path("sample.ofd"), "--text", "Contract between Alice and Bob"});
        EXPECT_EQ(made.status, 0) << made.err.toStdString();
        const QString doc = path("doc.ofd");
        EXPECT_TRUE(kTestZip::writeFile(doc, kTestOfd::package(kTestOfd::with(kTestOfd::read(path("sample.ofd")),
                                                                              "Doc_0/Res/image.png", "PICTURE"))));
        return doc;
    }

    // Stamps in into out on the token (offline, as the key's serial number).
    Outcome stampOnToken(const QString& in, const QString& out, const QString& at = QStringLiteral("20,30"))
    {
        env.set("ow", "1");
        return kseal({"stamp", in, "-o", out, "--subject", "U1", "--seal", "ES-TOKEN-1", "--page", "1", "--at", at,
                      "--pin-file", path("pin")});
    }

    // Stamps in into out with the seal-server account's own seal, its password on standard input.
    Outcome stampOnServer(const QString& in, const QString& out)
    {
        env.set("ow", "0");
        const Outcome seals = kseal({"session"}, "GetSubjectListV2 2 '' 0\nGetSealList demo 0\n");
        const QJsonArray list =
            QJsonDocument::fromJson(seals.out.split('\n').value(1)).object().value("data").toArray();
        QString esID;
        for (const QJsonValue& s : list) {
            if (esID.isEmpty() && s.toObject().value("name").toString() != QLatin1String("demo general seal"))
                esID = s.toObject().value("esID").toString();
        }
        EXPECT_FALSE(esID.isEmpty()) << seals.out.toStdString();
        return kseal({"stamp", in, "-o", out, "--subject", "demo", "--seal", esID, "--page", "1", "--at", "90,30",
                      "--size", "30,30"},
                     "demo-pass\n");
    }

    kTokenTestEnv env;
    kSealServerProcess server;
    QTemporaryDir dir;
};

TEST_F(StampTool, StampedOnTheTokenAndOnTheServerBothVerify)
{
    const QString doc = sample();
    const QByteArray before = kTestZip::readFile(doc);
    const QString once = path("once.ofd"), twice = path("twice.ofd");
    Outcome r = stampOnToken(doc, once);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("signature s001 (/Doc_0/Signs/Sign_0/Signature.xml) on page 1 at 20,30 mm, 40 x 40 mm"))
        << r.out.toStdString();
    EXPECT_EQ(kTestZip::readFile(doc), before) << "the input is never changed";
    r = kseal({"verify", once});
    EXPECT_EQ(r.status, 0) << r.out.toStdString();

    r = stampOnServer(once, twice);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    r = kseal({"verify", "--json", twice});
    EXPECT_EQ(r.status, 0) << r.out.toStdString();
    EXPECT_TRUE(failingChecks(r.out).isEmpty()) << failingChecks(r.out).join(", ").toStdString();
    const QJsonObject file = QJsonDocument::fromJson(r.out).object().value("files").toArray().at(0).toObject();
    EXPECT_EQ(file.value("kind").toString(), "document");
    const QJsonArray signatures = file.value("signatures").toArray();
    ASSERT_EQ(signatures.size(), 2);
    EXPECT_EQ(signatures[0].toObject().value("esID").toString(), "ES-TOKEN-1");
    EXPECT_EQ(signatures[1].toObject().value("signatureFile").toString(), "/Doc_0/Signs/Sign_1/Signature.xml");
    EXPECT_TRUE(file.value("unprotected").toArray().isEmpty());

    // A valid zip, well-formed XML, and each signature's files where its list says.
    if (kTestZip::haveUnzip()) {
        EXPECT_TRUE(kTestZip::unzipTests(twice));
    }
    for (const auto& f : kTestOfd::read(twice)) {
        if (!f.first.endsWith(".xml"))
            continue;
        SCOPED_TRACE(f.first.constData());
        kOfdXml::Node root;
        QString why;
        EXPECT_TRUE(kOfdXml::parse(f.second, root, why)) << why.toStdString();
    }
    kOfdError error;
    std::unique_ptr<kOfdPackage> p = kOfdPackage::open(twice, error);
    ASSERT_TRUE(p) << error.text().toStdString();
    ASSERT_EQ(p->documents()[0].signatures.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const kOfdSignatureEntry& e = p->documents()[0].signatures[static_cast<std::size_t>(i)];
        const QString folder = QStringLiteral("/Doc_0/Signs/Sign_%1/").arg(i);
        ASSERT_TRUE(e.readable()) << e.error.text().toStdString();
        EXPECT_EQ(e.file.path, folder + "Signature.xml");
        EXPECT_EQ(e.signature.seal.path, folder + "Seal.esl");
        EXPECT_EQ(e.signature.signedValue.path, folder + "SignedValue.dat");
        for (const kOfdLoc* loc : {&e.file, &e.signature.seal, &e.signature.signedValue})
            EXPECT_EQ(loc->state, kOfdLoc::Found) << loc->path.toStdString();
        ASSERT_EQ(e.signature.stamps.size(), 1u);
        EXPECT_EQ(e.signature.stamps[0].boundary, i == 0 ? (kOfdBox{20, 30, 40, 40}) : (kOfdBox{90, 30, 30, 30}));
    }

    // The picture of every seal in the document.
    r = kseal({"picture", twice, "-o", path("pictures")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(QDir(path("pictures")).entryList(QDir::Files).size(), 2);
    EXPECT_TRUE(QFile::exists(path("pictures/seal-1-s001.png"))) << r.out.toStdString();
}

TEST_F(StampTool, EachTamperingFailsAndIsNamed)
{
    const QString doc = sample();
    const QString signedDoc = path("signed.ofd");
    ASSERT_EQ(stampOnToken(doc, signedDoc).status, 0);
    ASSERT_EQ(stampOnToken(signedDoc, path("signed2.ofd"), "90,30").status, 0);
    const kTestFiles good = kTestOfd::read(path("signed2.ofd"));
    ASSERT_TRUE(kTestZip::writeFile(path("other.ofd"), kTestOfd::package(kTestOfd::document())));
    ASSERT_EQ(stampOnToken(path("other.ofd"), path("other-signed.ofd")).status, 0);
    const QByteArray value0 = "Doc_0/Signs/Sign_0/SignedValue.dat";
    const QByteArray otherValue = kTestOfd::content(kTestOfd::read(path("other-signed.ofd")), value0);
    kTestSignatureMaker::SealParts parts;
    parts.esID = "ES-OTHER";
    const QByteArray otherSeal = kTestSignatureMaker().makeSeal(parts);
    const QByteArray sig0 = "Doc_0/Signs/Sign_0/Signature.xml";
    const QByteArray seal0 = "Doc_0/Signs/Sign_0/Seal.esl";
    const QByteArray page = "Doc_0/Pages/Page_0/Content.xml";
    struct Case
    {
        const char* name;
        kTestFiles files;
        int status;
        QStringList failing; // "ID: check FILE"
        const char* says;
    } cases[] = {
        {"a page's content changed", kTestOfd::edited(good, page, "Bob", "Eve"), 1,
         {"s001: reference /Doc_0/Pages/Page_0/Content.xml", "s002: reference /Doc_0/Pages/Page_0/Content.xml"},
         "[FAIL] reference /Doc_0/Pages/Page_0/Content.xml: changed after signing"},
        {"a picture replaced", kTestOfd::with(good, "Doc_0/Res/image.png", "OTHER PICTURE"), 1,
         {"s001: reference /Doc_0/Res/image.png", "s002: reference /Doc_0/Res/image.png"},
         "[FAIL] reference /Doc_0/Res/image.png"},
        {"a reference's digest changed",
         kTestOfd::edited(good, sig0, "<ofd:CheckValue>", "<ofd:CheckValue>AAAA"), 1,
         {"s001: documentHash", "s001: reference /Doc_0/Document.xml",
          "s002: reference /Doc_0/Signs/Sign_0/Signature.xml"},
         "[FAIL] reference /Doc_0/Document.xml: changed after signing"},
        {"the signature file changed", kTestOfd::edited(good, sig0, "kseal", "KSEAL"), 1,
         {"s001: documentHash", "s002: reference /Doc_0/Signs/Sign_0/Signature.xml"},
         "[FAIL] value signs this signature file"},
        {"the value replaced by another document's value",
         kTestOfd::with(good, value0, otherValue), 1, {"s001: documentHash"},
         "the signed hash"},
        {"the seal file swapped", kTestOfd::with(good, seal0, otherSeal), 1,
         {"s001: reference /Doc_0/Signs/Sign_0/Seal.esl", "s001: sealFile /Doc_0/Signs/Sign_0/Seal.esl",
          "s002: reference /Doc_0/Signs/Sign_0/Seal.esl"},
         "[FAIL] seal file /Doc_0/Signs/Sign_0/Seal.esl: is not the seal inside the value"},
        {"a file added", kTestOfd::with(good, "Doc_0/Res/added.png", "ADDED"), 0, {},
         "warning: no signature protects /Doc_0/Res/added.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tampered = path("tampered.ofd");
        ASSERT_TRUE(kTestZip::writeFile(tampered, kTestOfd::package(c.files)));
        const Outcome text = kseal({"verify", tampered});
        EXPECT_EQ(text.status, c.status) << text.out.toStdString();
        EXPECT_TRUE(text.out.contains(c.says)) << text.out.toStdString();
        const Outcome json = kseal({"verify", "--json", tampered});
        EXPECT_EQ(failingChecks(json.out), c.failing);
    }
}

TEST_F(StampTool, RefusesWhatItCannotDoAndWritesNothing)
{
    const QString doc = sample();
    const QString out = path("out.ofd");
    // An earlier signature by another producer that protects the signature list.
    const QString once = path("once.ofd");
    ASSERT_EQ(stampOnToken(doc, once).status, 0);
    kTestFiles f = kTestOfd::read(once);
    const QByteArray list = kTestOfd::content(f, "Doc_0/Signs/Signatures.xml");
    f = kTestOfd::edited(f, "Doc_0/Signs/Sign_0/Signature.xml", "</ofd:References>",
                         "<ofd:Reference FileRef=\"/Doc_0/Signs/Signatures.xml\"><ofd:CheckValue>"
                             + kTestZip::sm3(list).toBase64() + "</ofd:CheckValue></ofd:Reference></ofd:References>");
    const QString guarded = path("guarded.ofd");
    ASSERT_TRUE(kTestZip::writeFile(guarded, kTestOfd::package(f)));
    ASSERT_TRUE(kTestZip::writeFile(path("wrong-pin"), "000000\n"));
    const QStringList base{"stamp", doc, "-o", out, "--subject", "U1", "--seal", "ES-TOKEN-1"};
    struct Case
    {
        const char* name;
        QStringList args;
        int status;
        const char* says;
    } cases[] = {
        {"the list is protected",
         {"stamp", guarded, "-o", out, "--subject", "U1", "--seal", "ES-TOKEN-1", "--page", "1", "--at", "1,1",
          "--pin-file", path("pin")},
         1, "refused: /Doc_0/Signs/Signatures.xml: an earlier signature protects a file that would change"},
        {"a PIN option", base + QStringList{"--page", "1", "--at", "1,1", "--pin"}, 2,
         "never from an argument"},
        {"a wrong PIN", base + QStringList{"--page", "1", "--at", "1,1", "--pin-file", path("wrong-pin")}, 1,
         "the PIN was refused"},
        // Any name may be an account: the server refuses one it does not know.
        {"no such subject",
         {"stamp", doc, "-o", out, "--subject", "NOBODY", "--seal", "X", "--page", "1", "--at", "1,1", "--pin-file",
          path("pin")},
         1, "the password was refused"},
        {"no such seal",
         {"stamp", doc, "-o", out, "--subject", "U1", "--seal", "ES-NONE", "--page", "1", "--at", "1,1", "--pin-file",
          path("pin")},
         1, "GetSeal failed"},
        {"no such page", base + QStringList{"--page", "2", "--at", "1,1", "--pin-file", path("pin")}, 2,
         "no page 2: the document has 1"},
        {"a size of zero",
         base + QStringList{"--page", "1", "--at", "1,1", "--size", "0,10", "--pin-file", path("pin")}, 2,
         "--size takes W,H"},
        {"a place off any page", base + QStringList{"--page", "1", "--at", "100000,1", "--pin-file", path("pin")}, 2,
         "--at takes X,Y"},
        {"no -o", {"stamp", doc, "--subject", "U1", "--seal", "E", "--page", "1", "--at", "1,1"}, 2, "needs -o"},
        {"the output is the input",
         {"stamp", doc, "-o", doc, "--subject", "U1", "--seal", "E", "--page", "1", "--at", "1,1"}, 2,
         "the input is never changed"},
        {"no PIN on standard input", base + QStringList{"--page", "1", "--at", "1,1"}, 2, "no PIN or password"},
        {"not a document",
         {"stamp", path("pin"), "-o", out, "--subject", "U1", "--seal", "E", "--page", "1", "--at", "1,1"}, 1,
         "the package is not an acceptable zip archive"},
    };
    env.set("ow", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = kseal(c.args);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("out")).size(), 0)
        << "no temporary file left beside the output";
}

// Hostile packages given to kseal verify: one clear line each, exit status 1, never a crash or hang.
TEST_F(StampTool, HostilePackagesAreRefusedCleanly)
{
    const kTestFiles doc = kTestOfd::document();
    const QByteArray list = "<ofd:Signatures xmlns:ofd=\"http://www.ofdspec.org/2016\">"
                            "<ofd:Signature ID=\"1\" BaseLoc=\"/Doc_0/Signs/Signatures.xml\"/></ofd:Signatures>";
    const QByteArray main = kTestOfd::replaceFirst(kTestOfd::content(doc, "OFD.xml"),
        "</ofd:DocBody>", "<ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures></ofd:DocBody>");
    struct Case
    {
        const char* name;
        QByteArray package;
        const char* says;
    } cases[] = {
        {"zip bomb", kTestOfd::package(kTestOfd::with(doc, "Doc_0/Res/bomb.png", QByteArray(3 << 20, '\0'))),
         "compressed beyond the allowed ratio"},
        {"a ../ name", kTestOfd::package(kTestOfd::with(doc, "../evil.xml", "x")), "\"..\""},
        {"a list naming itself",
         kTestOfd::package(kTestOfd::with(kTestOfd::with(doc, "OFD.xml", main), "Doc_0/Signs/Signatures.xml", list)),
         "names the signature list itself"},
        {"deep XML", kTestOfd::package(kTestOfd::with(doc, "Doc_0/Document.xml", QByteArray("<a>").repeated(100000))),
         "not acceptable XML"},
        {"no OFD.xml", kTestOfd::package(kTestOfd::without(doc, "OFD.xml")), "the package has no OFD.xml"},
        {"garbage after a zip header", QByteArray("PK\x03\x04", 4) + QByteArray(1000, 'G'), "not an acceptable zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path("hostile.ofd");
        ASSERT_TRUE(kTestZip::writeFile(file, c.package));
        const Outcome r = kseal({"verify", file});
        EXPECT_EQ(r.status, 1) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("hostile.ofd: FAILED")) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(c.says)) << r.out.toStdString();
        const Outcome json = kseal({"verify", "--json", file});
        EXPECT_EQ(json.status, 1);
        EXPECT_FALSE(QJsonDocument::fromJson(json.out).object().value("files").toArray().at(0).toObject()
                         .value("error").toString().isEmpty())
            << json.out.toStdString();
    }
    // libzip needs minutes under AddressSanitizer to write the archive; the reader's own tests
    // meet the limit in every build.
    if (kTestZip::underAddressSanitizer())
        return;
    const QString many = path("many.ofd");
    ASSERT_TRUE(kTestZip::writeEmptyEntries(many, 100000));
    const Outcome r = kseal({"verify", many});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.contains("too many entries")) << r.out.toStdString();
}

TEST(StampToolHelp, EveryNewCommandAnswersHelp)
{
    for (const char* command : {"stamp", "ofd-sample", "picture", "verify"}) {
        for (const char* help : {"help", "--help"}) {
            SCOPED_TRACE(std::string(command) + " " + help);
            const Outcome r = kseal({command, help});
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.out.startsWith(QByteArray("usage: kseal ") + command)) << r.out.toStdString();
        }
    }
    const Outcome all = kseal({"help"});
    for (const char* command : {"stamp IN.ofd", "ofd-sample OUT.ofd", "picture FILE", "verify FILE"})
        EXPECT_TRUE(all.out.contains(command)) << command;
}

} // namespace
