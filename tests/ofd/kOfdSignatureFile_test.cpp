// Signature files: a real-shaped one read field by field, each required part taken away, and
// the file this project writes read back to the same signature.
#include <gtest/gtest.h>

#include "kOfdSignatureFile.h"

namespace {

const QString kPath = QStringLiteral("/Doc_0/Signs/Sign_0/Signature.xml");

// Shaped like the files e-invoice issuers write: SM3 by OID, absolute and relative locations.
const QByteArray kSigned =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ofd:Signature xmlns:ofd=\"http://www.ofdspec.org/2016\">\n"
    "<ofd:SignedInfo>\n"
    "<ofd:Provider ProviderName=\"Issuer\" Company=\"Issuer Co\" Version=\"4\"/>\n"
    "<ofd:SignatureMethod>1.2.156.10197.1.501</ofd:SignatureMethod>\n"
    "<ofd:SignatureDateTime>20220317152349</ofd:SignatureDateTime>\n"
    "<ofd:References CheckMethod=\"1.2.156.10197.1.401\">\n"
    "<ofd:Reference FileRef=\"/Doc_0/Pages/Page_0/Content.xml\">\n"
    "<ofd:CheckValue>pNBBGlT68TCH0PcQj1/gsRPJ8KAj9qVxV3YBYhNhs44=</ofd:CheckValue>\n"
    "</ofd:Reference>\n"
    "<ofd:Reference FileRef=\"../../Document.xml\"><ofd:CheckValue>\n"
    "  ihSPK9994G6Jv0D0P+hXHBqDHXY0\n  sYnUeNoomJ/3p9o=\n</ofd:CheckValue></ofd:Reference>\n"
    "</ofd:References>\n"
    "<ofd:StampAnnot ID=\"1\" PageRef=\"1\" Boundary=\"140.5 10 40 40\" Clip=\"0 0 40 40\"/>\n"
    "<ofd:Seal><ofd:BaseLoc>Seal.esl</ofd:BaseLoc></ofd:Seal>\n"
    "</ofd:SignedInfo>\n"
    "<ofd:SignedValue>/Doc_0/Signs/Sign_0/SignedValue.dat</ofd:SignedValue>\n"
    "</ofd:Signature>\n";

TEST(kOfdSignatureFile, ReadsARealShapedFile)
{
    kOfdSignature s;
    kOfdError error;
    ASSERT_TRUE(kOfdSignatureFile::parse(kSigned, kPath, s, error)) << error.text().toStdString();
    EXPECT_EQ(s.providerName, QStringLiteral("Issuer"));
    EXPECT_EQ(s.company, QStringLiteral("Issuer Co"));
    EXPECT_EQ(s.providerVersion, QStringLiteral("4"));
    EXPECT_EQ(s.signatureMethod, QStringLiteral("1.2.156.10197.1.501"));
    EXPECT_EQ(s.signatureDateTime, QStringLiteral("20220317152349"));
    EXPECT_EQ(s.checkMethod, QStringLiteral("1.2.156.10197.1.401"));
    ASSERT_EQ(s.references.size(), 2u);
    EXPECT_EQ(s.references[0].file.path, QStringLiteral("/Doc_0/Pages/Page_0/Content.xml"));
    EXPECT_EQ(s.references[0].checkValue.toBase64(), QByteArray("pNBBGlT68TCH0PcQj1/gsRPJ8KAj9qVxV3YBYhNhs44="));
    EXPECT_EQ(s.references[1].file.loc, QStringLiteral("../../Document.xml"));
    EXPECT_EQ(s.references[1].file.path, QStringLiteral("/Doc_0/Document.xml"));
    EXPECT_EQ(s.references[1].checkValue.size(), 32);
    ASSERT_EQ(s.stamps.size(), 1u);
    EXPECT_EQ(s.stamps[0].pageRef, 1u);
    EXPECT_EQ(s.stamps[0].boundary, (kOfdBox{140.5, 10, 40, 40}));
    EXPECT_TRUE(s.stamps[0].hasClip);
    EXPECT_TRUE(s.hasSeal);
    EXPECT_EQ(s.seal.path, QStringLiteral("/Doc_0/Signs/Sign_0/Seal.esl"));
    EXPECT_EQ(s.signedValue.path, QStringLiteral("/Doc_0/Signs/Sign_0/SignedValue.dat"));

    // Written and read again, the same signature: written again, the same bytes.
    const QByteArray built = kOfdSignatureFile::build(s);
    kOfdSignature again;
    ASSERT_TRUE(kOfdSignatureFile::parse(built, kPath, again, error)) << built.constData();
    EXPECT_EQ(kOfdSignatureFile::build(again), built);
    EXPECT_EQ(again.references[1].file.path, s.references[1].file.path);
    EXPECT_EQ(again.references[1].checkValue, s.references[1].checkValue);
    EXPECT_EQ(again.stamps[0].clip, s.stamps[0].clip);
    EXPECT_TRUE(built.contains("xmlns:ofd=\"http://www.ofdspec.org/2016\""));
}

TEST(kOfdSignatureFile, RefusesAFileWithoutItsRequiredParts)
{
    struct Case
    {
        const char* what;
        QByteArray from, to;
        kOfdRule rule;
    };
    const Case cases[] = {
        {"unchanged", "", "", kOfdRule::None},
        {"no CheckMethod means MD5", " CheckMethod=\"1.2.156.10197.1.401\"", "", kOfdRule::None},
        {"no seal", "<ofd:Seal><ofd:BaseLoc>Seal.esl</ofd:BaseLoc></ofd:Seal>", "", kOfdRule::None},
        {"no stamp", "<ofd:StampAnnot ID=\"1\" PageRef=\"1\" Boundary=\"140.5 10 40 40\" Clip=\"0 0 40 40\"/>", "",
         kOfdRule::None},
        {"another root", "ofd:Signature", "ofd:Signatures", kOfdRule::Structure},
        {"no SignedValue", "<ofd:SignedValue>/Doc_0/Signs/Sign_0/SignedValue.dat</ofd:SignedValue>", "",
         kOfdRule::Structure},
        {"no References", "ofd:References", "ofd:Refs", kOfdRule::Structure},
        {"no FileRef", "FileRef=\"/Doc", "Ref=\"/Doc", kOfdRule::Structure},
        {"no CheckValue", "ofd:CheckValue>pNBB", "ofd:Check>pNBB", kOfdRule::Xml},
        {"CheckValue not Base64", "pNBBGlT68", "pNBB*lT68", kOfdRule::Structure},
        {"CheckValue empty", "pNBBGlT68TCH0PcQj1/gsRPJ8KAj9qVxV3YBYhNhs44=", "", kOfdRule::Structure},
        {"PageRef zero", "PageRef=\"1\"", "PageRef=\"0\"", kOfdRule::Structure},
        {"PageRef past 32 bits", "PageRef=\"1\"", "PageRef=\"4294967296\"", kOfdRule::Structure},
        {"Boundary of three", "Boundary=\"140.5 10 40 40\"", "Boundary=\"140.5 10 40\"", kOfdRule::Structure},
        {"Boundary negative", "Boundary=\"140.5 10 40 40\"", "Boundary=\"140.5 10 -40 40\"", kOfdRule::Structure},
        {"Boundary not a number", "Boundary=\"140.5 10 40 40\"", "Boundary=\"140.5 10 nan 40\"", kOfdRule::Structure},
        {"Clip malformed", "Clip=\"0 0 40 40\"", "Clip=\"0 0\"", kOfdRule::Structure},
        {"Seal without BaseLoc", "<ofd:BaseLoc>Seal.esl</ofd:BaseLoc>", "", kOfdRule::Structure},
        {"FileRef above the root", "../../Document.xml", "../../../../Document.xml", kOfdRule::Path},
        {"SignedValue a folder", "SignedValue.dat</ofd:SignedValue>", "</ofd:SignedValue>", kOfdRule::Path},
        {"a DTD", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE x>", kOfdRule::Xml},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray xml = kSigned;
        if (!c.from.isEmpty()) {
            ASSERT_TRUE(xml.contains(c.from));
            xml.replace(c.from, c.to);
        }
        kOfdSignature s;
        kOfdError error;
        EXPECT_EQ(kOfdSignatureFile::parse(xml, kPath, s, error), c.rule == kOfdRule::None);
        EXPECT_EQ(error.rule, c.rule) << error.text().toStdString();
        if (c.rule != kOfdRule::None) {
            EXPECT_EQ(error.file, kPath);
        }
    }
    kOfdSignature s;
    kOfdError error;
    ASSERT_TRUE(kOfdSignatureFile::parse(QByteArray(kSigned).replace(" CheckMethod=\"1.2.156.10197.1.401\"", ""),
                                         kPath, s, error));
    EXPECT_EQ(s.checkMethod, QStringLiteral("MD5"));
}

} // namespace
