// The document verifier on stamped packages: every kind of tampering named by the check it fails,
// every CheckMethod, both kinds of value, and a later signature that breaks an earlier one.
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "kDigest.h"
#include "kDocumentCheck.h"
#include "kOfdPackage.h"
#include "kOfdStamper.h"
#include "kSm2TestSigner.h"
#include "kTestDer.h"
#include "kTestOfd.h"
#include "kTestSignatureMaker.h"
#include "kTestSignedData.h"
#include "kTestZip.h"
#include "kWorkerContexts.h"

namespace {

const QByteArray kSig0 = "Doc_0/Signs/Sign_0/Signature.xml";
const QByteArray kValue0 = "Doc_0/Signs/Sign_0/SignedValue.dat";
const QByteArray kSeal0 = "Doc_0/Signs/Sign_0/Seal.esl";
const QByteArray kPage = "Doc_0/Pages/Page_0/Content.xml";
const QByteArray kPicture = "Doc_0/Res/image.png";

// The value the signer makes over the signature file's bytes.
using ValueMaker = std::function<QByteArray(const QByteArray& signatureFile)>;

// Failing checks as "name" or "name FILE".
std::set<std::string> failing(const kDocumentSignature& s)
{
    std::set<std::string> out;
    QList<kCheckResult> checks = s.value.checks + s.checks;
    for (const kCheckResult& c : checks) {
        if (c.ok)
            continue;
        EXPECT_FALSE(c.reason.isEmpty()) << c.name.toStdString() << " fails without a reason";
        out.insert((c.file.isEmpty() ? c.name : c.name + QLatin1Char(' ') + c.file).toStdString());
    }
    if (!s.value.readable)
        out.insert("value");
    return out;
}

class DocumentCheck : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        maker = new kTestSignatureMaker;
        kTestSignatureMaker::SealParts parts;
        parts.validStart = QDateTime::currentDateTimeUtc().addDays(-10);
        parts.image = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(32, 'p');
        seal = new QByteArray(maker->makeSeal(parts));
        parts.esID = "ES-OTHER";
        otherSeal = new QByteArray(maker->makeSeal(parts));
    }
    static void TearDownTestSuite()
    {
        delete maker;
        delete seal;
        delete otherSeal;
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        base = write("base.ofd", kTestOfd::with(kTestOfd::document(), kPicture, "PICTURE-1"));
    }

    QString write(const char* name, const kTestFiles& files) const
    {
        const QString p = dir.filePath(QLatin1String(name));
        EXPECT_TRUE(kTestZip::writeFile(p, kTestOfd::package(files)));
        return p;
    }


    // A version-4 electronic signature made now over the SM3 of the signature file.
    static QByteArray electronic(const QByteArray& signatureFile)
    {
        kTestSignatureMaker::SignatureParts p;
        p.seal = *seal;
        p.timeInfo = kTestDer::generalizedTime(QDateTime::currentDateTimeUtc().addSecs(-60));
        p.dataHash = kTestZip::sm3(signatureFile);
        return maker->make(p).der;
    }

    // Stamps in into out with the test seal on page 1.
    QString stamp(const QString& in, const char* out, kOfdStampRequest request = kTestOfd::request(*seal),
                  const ValueMaker& value = electronic) const
    {
        kOfdError error;
        std::unique_ptr<kOfdPackage> p = kOfdPackage::open(in, error);
        EXPECT_TRUE(p) << error.text().toStdString();
        std::unique_ptr<kOfdStamper> s = p ? kOfdStamper::prepare(*p, request, error) : nullptr;
        EXPECT_TRUE(s) << error.text().toStdString();
        const QString path = dir.filePath(QLatin1String(out));
        EXPECT_TRUE(s && s->write(value(s->signatureFile()), path, error)) << error.text().toStdString();
        return path;
    }

    // The files with the signature file sig changed by edit and its value made again over it.
    static kTestFiles resigned(const kTestFiles& f, const QByteArray& sig, const QByteArray& valueFile,
                               const std::function<QByteArray(QByteArray)>& edit)
    {
        const QByteArray changed = edit(kTestOfd::content(f, sig));
        return kTestOfd::with(kTestOfd::with(f, sig, changed), valueFile, electronic(changed));
    }

    kDocumentReport check(const QString& path) const { return kDocumentCheck().check(path, contexts.at(0)); }

    static kTestSignatureMaker* maker;
    static QByteArray* seal;
    static QByteArray* otherSeal;
    const kWorkerContexts contexts{1, {kSm2TestSigner::kSystemId}};
    QTemporaryDir dir;
    QString base;
};
kTestSignatureMaker* DocumentCheck::maker = nullptr;
QByteArray* DocumentCheck::seal = nullptr;
QByteArray* DocumentCheck::otherSeal = nullptr;

TEST_F(DocumentCheck, AStampedDocumentHoldsAndASecondStampKeepsTheFirst)
{
    const QString once = stamp(base, "once.ofd");
    kDocumentReport r = check(once);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    ASSERT_EQ(r.signatures.size(), 1u);
    EXPECT_TRUE(r.ok());
    const kDocumentSignature& first = r.signatures[0];
    EXPECT_EQ(first.id, QStringLiteral("s001"));
    EXPECT_EQ(first.file, QStringLiteral("/Doc_0/Signs/Sign_0/Signature.xml"));
    EXPECT_EQ(first.value.kind, kSignatureReport::Electronic);
    EXPECT_EQ(first.value.esID, QStringLiteral("ES-TEST-0001"));
    QStringList names;
    for (const kCheckResult& c : first.value.checks + first.checks)
        names << (c.file.isEmpty() ? c.name : c.name + QLatin1Char(' ') + c.file);
    EXPECT_EQ(names, QStringList({"signatureValue", "sealSignature", "sealValidAtSigning", "signerInSeal",
                                  "signerCertValidAtSigning", "documentHash", "reference /Doc_0/Document.xml",
                                  "reference /Doc_0/PublicRes.xml", "reference /Doc_0/Pages/Page_0/Content.xml",
                                  "reference /Doc_0/Res/image.png", "reference /Doc_0/Signs/Sign_0/Seal.esl",
                                  "stampPages", "sealFile /Doc_0/Signs/Sign_0/Seal.esl"}));
    EXPECT_TRUE(r.unprotected.isEmpty()) << r.unprotected.join(' ').toStdString();

    r = check(stamp(once, "twice.ofd"));
    ASSERT_EQ(r.signatures.size(), 2u);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(failing(r.signatures[0]).empty());
    EXPECT_EQ(r.signatures[0].checks.back().name, QStringLiteral("laterSignatures"));
    EXPECT_EQ(r.signatures[1].checks.back().name, QStringLiteral("sealFile"));
    EXPECT_TRUE(r.unprotected.isEmpty());
}

TEST_F(DocumentCheck, EachTamperingFailsAndIsNamed)
{
    const kTestFiles good = kTestOfd::read(stamp(base, "good.ofd"));
    const QString other = write("other.ofd", kTestOfd::with(kTestOfd::document(), kPicture, "PICTURE-2"));
    const QByteArray otherValue = kTestOfd::content(kTestOfd::read(stamp(other, "other-signed.ofd")), kValue0);
    struct Case
    {
        const char* name;
        kTestFiles files;
        std::set<std::string> failing;
        QStringList unprotected;
    };
    const Case cases[] = {
        {"untouched", good, {}, {}},
        {"a page's content changed",
         kTestOfd::edited(good, kPage, "Hello", "Hallo"),
         {"reference /Doc_0/Pages/Page_0/Content.xml"}, {}},
        {"a picture replaced", kTestOfd::with(good, kPicture, "PICTURE-X"), {"reference /Doc_0/Res/image.png"}, {}},
        {"a picture removed", kTestOfd::without(good, kPicture), {"reference /Doc_0/Res/image.png"}, {}},
        {"a reference's digest changed",
         kTestOfd::edited(good, kSig0, "<ofd:CheckValue>", "<ofd:CheckValue>AAAA"),
         {"documentHash", "reference /Doc_0/Document.xml"}, {}},
        {"the signature file changed",
         kTestOfd::edited(good, kSig0, "kseal-test", "kseal-tesT"),
         {"documentHash"}, {}},
        {"the value replaced by another document's value", kTestOfd::with(good, kValue0, otherValue),
         {"documentHash"}, {}},
        // The seal inside the value cannot be compared with the seal file either.
        {"the value replaced by garbage", kTestOfd::with(good, kValue0, "not a signature"),
         {"value", "sealFile /Doc_0/Signs/Sign_0/Seal.esl"}, {}},
        {"the value file removed", kTestOfd::without(good, kValue0),
         {"value", "sealFile /Doc_0/Signs/Sign_0/Seal.esl"}, {}},
        {"the seal file swapped", kTestOfd::with(good, kSeal0, *otherSeal),
         {"reference /Doc_0/Signs/Sign_0/Seal.esl", "sealFile /Doc_0/Signs/Sign_0/Seal.esl"}, {}},
        {"the stamp on a page the document lacks, signed so",
         resigned(good, kSig0, kValue0,
                  [](const QByteArray& x) { return kTestOfd::replaceFirst(x, "PageRef=\"1\"", "PageRef=\"7\""); }),
         {"stampPages"}, {}},
        {"a file added that no reference covers", kTestOfd::with(good, "Doc_0/Res/added.png", "ADDED"), {},
         {"/Doc_0/Res/added.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kDocumentReport r = check(write("case.ofd", c.files));
        ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        ASSERT_EQ(r.signatures.size(), 1u);
        EXPECT_EQ(failing(r.signatures[0]), c.failing);
        EXPECT_EQ(r.ok(), c.failing.empty());
        EXPECT_EQ(r.unprotected, c.unprotected);
    }
}

TEST_F(DocumentCheck, EveryCheckMethodAsOidOrName)
{
    struct Case
    {
        const char* method;
        const char* digest; // what the references are computed with
        bool holds;
    } cases[] = {
        {"1.2.156.10197.1.401", "SM3", true},
        {"SM3", "SM3", true},
        {"SHA-1", "SHA1", true},
        {"1.3.14.3.2.26", "SHA1", true},
        {"SHA256", "SHA256", true},
        {"2.16.840.1.101.3.4.2.1", "SHA256", true},
        {"MD5", "MD5", true},
        {"SHA256", "SM3", false},   // named one digest, computed with another
        {"GOST-94", "SM3", false},  // no digest this verifier knows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        kOfdStampRequest request = kTestOfd::request(*seal);
        request.checkMethod = QLatin1String(c.method);
        request.hash = kDigest::factory(kDigest::find(QLatin1String(c.digest)));
        const kDocumentReport r = check(stamp(base, "method.ofd", request));
        ASSERT_EQ(r.signatures.size(), 1u);
        EXPECT_EQ(r.ok(), c.holds);
        int references = 0;
        for (const kCheckResult& check : r.signatures[0].checks) {
            if (check.name == QLatin1String("reference")) {
                ++references;
                EXPECT_EQ(check.ok, c.holds) << check.reason.toStdString();
            }
        }
        EXPECT_EQ(references, 5);
    }
}

TEST_F(DocumentCheck, SignedDataOverTheSignatureFile)
{
    kTestSignedData kit;
    struct Case
    {
        const char* name;
        bool attached;
        bool attributes;
        bool otherContent;
        std::set<std::string> failing;
    } cases[] = {
        {"detached, with attributes", false, true, false, {}},
        {"detached, without attributes", false, false, false, {}},
        {"attached, the signature file as content", true, true, false, {}},
        {"attached, other content", true, true, true, {"documentHash"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kOfdStampRequest request = kTestOfd::request(QByteArray());
        request.type = QStringLiteral("Sign");
        const QString path = stamp(base, "signed-data.ofd", request, [&](const QByteArray& signatureFile) {
            kTestSignedData::Parts p;
            p.attached = c.attached;
            p.attributes = c.attributes;
            p.content = c.otherContent ? QByteArray("other content") : signatureFile;
            return kit.make(p).der;
        });
        const kDocumentReport r = check(path);
        ASSERT_EQ(r.signatures.size(), 1u);
        EXPECT_EQ(r.signatures[0].value.kind, kSignatureReport::SignedData);
        EXPECT_EQ(r.signatures[0].type, QStringLiteral("Sign"));
        EXPECT_EQ(failing(r.signatures[0]), c.failing);
    }
}

// A producer whose signature protects the signature list: the stamper refuses to add to it,
// so the second signature is added as another tool would, and the first is reported broken.
TEST_F(DocumentCheck, ALaterSignatureThatBreaksAnEarlierOneIsNamed)
{
    const QString once = stamp(base, "once.ofd");
    const QByteArray list = kTestOfd::content(kTestOfd::read(once), "Doc_0/Signs/Signatures.xml");
    const QString twice = stamp(once, "twice.ofd");
    const kTestFiles broken = resigned(kTestOfd::read(twice), kSig0, kValue0, [&](QByteArray x) {
        return kTestOfd::replaceFirst(x, "</ofd:References>",
                                      "<ofd:Reference FileRef=\"/Doc_0/Signs/Signatures.xml\"><ofd:CheckValue>"
                                                  + kTestZip::sm3(list).toBase64()
                                                  + "</ofd:CheckValue></ofd:Reference></ofd:References>");
    });
    const kDocumentReport r = check(write("broken.ofd", broken));
    ASSERT_EQ(r.signatures.size(), 2u);
    // The second signature protected the first signature file as it was: re-signing it broke
    // that reference, which is no later signature's doing.
    EXPECT_EQ(failing(r.signatures[0]),
              (std::set<std::string>{"reference /Doc_0/Signs/Signatures.xml", "laterSignatures"}));
    const kCheckResult& later = r.signatures[0].checks.back();
    EXPECT_TRUE(later.reason.contains(QStringLiteral("signature s002"))) << later.reason.toStdString();
    EXPECT_TRUE(later.reason.contains(QStringLiteral("/Doc_0/Signs/Signatures.xml")));
    EXPECT_EQ(failing(r.signatures[1]), (std::set<std::string>{"reference /Doc_0/Signs/Sign_0/Signature.xml"}));
}

TEST_F(DocumentCheck, ValueAndSealFilesReadUpToTheirLimitExactly)
{
    const QString once = stamp(base, "once.ofd");
    const qint64 value = kTestOfd::content(kTestOfd::read(once), kValue0).size();
    struct Case
    {
        qint64 limit;
        bool holds;
    } cases[] = {{value, true}, {value - 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        const kDocumentReport r = kDocumentCheck(kOfdLimits(), c.limit).check(once, contexts.at(0));
        ASSERT_EQ(r.signatures.size(), 1u);
        EXPECT_EQ(r.ok(), c.holds);
        EXPECT_EQ(r.signatures[0].value.readable, c.holds) << r.signatures[0].value.error.toStdString();
        if (!c.holds) {
            EXPECT_TRUE(r.signatures[0].value.error.contains(QStringLiteral("SignedValue.dat")));
        }
    }
}

TEST_F(DocumentCheck, WhatCannotBeCheckedFailsWithItsReason)
{
    const kTestFiles good = kTestOfd::read(stamp(base, "good.ofd"));
    // The list names a signature file that is not there.
    const kDocumentReport missing = check(write("missing.ofd", kTestOfd::without(good, kSig0)));
    ASSERT_EQ(missing.signatures.size(), 1u);
    EXPECT_FALSE(missing.ok());
    EXPECT_TRUE(missing.signatures[0].error.contains(QStringLiteral("Sign_0/Signature.xml")))
        << missing.signatures[0].error.toStdString();

    const kDocumentReport unsigned_ = check(base);
    EXPECT_TRUE(unsigned_.error.isEmpty());
    EXPECT_TRUE(unsigned_.signatures.empty());
    EXPECT_FALSE(unsigned_.ok());

    const kDocumentReport refused = kDocumentCheck().checkBytes("PK\x05\x06 not quite", contexts.at(0));
    EXPECT_FALSE(refused.error.isEmpty());
    EXPECT_FALSE(refused.ok());
    const kDocumentReport noMain = kDocumentCheck().checkBytes(
        kTestOfd::package(kTestOfd::without(kTestOfd::document(), "OFD.xml")), contexts.at(0));
    EXPECT_TRUE(noMain.error.contains(QStringLiteral("OFD.xml"))) << noMain.error.toStdString();
}

} // namespace
