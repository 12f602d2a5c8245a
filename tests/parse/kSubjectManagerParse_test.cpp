// ParseSignature and ParseSeal through the facade: answers, failures, verification, trace lines.
#include <functional>
#include <memory>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "kDigtEnvelopeData.h"
#include "kSubjectManager.h"
#include "kTestDer.h"
#include "kTestHost.h"
#include "kTestSignatureMaker.h"
#include "kUtilityPlugin.h"

namespace {
using Parts = kTestSignatureMaker::SignatureParts;
using D = kTestDer;

// The exact failure answer of ParseSignature, compared byte for byte with EXPECT_STREQ, so any
// change in the facade's spacing or wording breaks these checks.
const char* const kFailed = "{\"code\":1,\"msg\":\"ParseSignature failed.\"}";
// The start of every success answer, up to the opening of the data array; expected answers append
// their items and "]}", and an answer with no item is this text plus "]}".
const char* const kOpen = "{\"code\": 0,\"msg\": \"success\",\"data\": [";

// Reads one file from the source tree's certificate fixtures; a file that does not open gives an
// empty array, which callers test before using it.
QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(KSEAL_SOURCE_DIR "/tests/fixtures/certs/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The one item of a success answer.
QJsonObject item(const std::string& answer)
{
    // An answer that is not JSON gives an empty document here, so callers use isEmpty() on the
    // result to tell whether the answer parsed.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(answer));
    return doc.object().value(QStringLiteral("data")).toArray().first().toObject();
}

// Renders a UTC time in the local zone and in the layout the answers use, so expected times hold
// in whatever zone the tests run.
std::string local(const QDateTime& utc)
{
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
}
} // namespace

class ManagerParse : public ::testing::Test
{
protected:
    // Registers the utility plug-in with the test host before installing it, so the manager finds
    // its utility peer on every call.
    void SetUp() override
    {
        m_host.add(&m_utility);
        m_host.install();
    }
    // ParseSignature gets a pointer into the local Base64 buffer; its answer is copied into the
    // returned string while that buffer still lives.
    std::string parseSignature(const QByteArray& der, bool verify)
    {
        QByteArray b64 = der.toBase64();
        return m_manager.ParseSignature(b64.data(), verify);
    }
    // The field name is copied into a writable buffer because ParseSeal takes a non-const char
    // pointer.
    std::string parseSeal(const QByteArray& der, const char* field)
    {
        QByteArray b64 = der.toBase64();
        QByteArray name(field);
        return m_manager.ParseSeal(b64.data(), name.data());
    }

    kTestHost m_host;
    kUtilityPlugin m_utility;
    kSubjectManager m_manager;
    kTestSignatureMaker m_maker;
};

TEST_F(ManagerParse, SignatureAnswerCarriesEveryMemberInOrder)
{
    // Seal layouts 2 and 4 go through the same checks; the signature uses the same layout number
    // as its seal.
    for (int layout : {2, 4}) {
        SCOPED_TRACE(layout);
        kTestSignatureMaker::SealParts sealParts;
        sealParts.version = layout;
        // Quotes in the name check that the answer escapes them: the expected head carries them as
        // \" inside the JSON string.
        sealParts.name = "Finance \"A\" seal";
        sealParts.esID = "ES-42";
        sealParts.width = 120;
        sealParts.height = 90;
        sealParts.createDate = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
        sealParts.validStart = QDateTime(QDate(2024, 1, 2), QTime(0, 0, 0), Qt::UTC);
        sealParts.validEnd = QDateTime(QDate(2044, 1, 2), QTime(0, 0, 0), Qt::UTC);
        Parts parts;
        parts.layout = layout;
        parts.seal = m_maker.makeSeal(sealParts);
        parts.propertyInfo = "page=1";
        const auto made = m_maker.make(parts);

        const std::string answer = parseSignature(made.der, true);
        // The head pins the order of the first members: eSeal opens the item, and esID, name and
        // type open the seal.
        const std::string head = std::string(kOpen) + "{\"eSeal\":{\"esID\":\"ES-42\",\"name\":\"Finance \\\"A\\\" seal\",\"type\":1,";
        ASSERT_EQ(answer.substr(0, head.size()), head) << answer;
        // sealDataB64 closes eSeal and carries the seal bytes exactly as they were built into the
        // signature.
        const std::string sealTail = "\"sealDataB64\":\"" + parts.seal.toBase64().toStdString() + "\"},";
        // The tail pins the order of every member after eSeal; both algorithm members are expected
        // to carry the same dotted OID, and verify is "1" because verification was asked for.
        const std::string tail = sealTail + "\"version\":\"" + std::to_string(layout) + "\","
            + "\"propertyInfo\":\"page=1\","
            + "\"signCert\":\"" + m_maker.signerCert().toBase64().toStdString() + "\","
            + "\"timeInfo\":\"" + local(kTestSignatureMaker::fixedTime()) + "\","
            + "\"dataHash\":\"" + parts.dataHash.toBase64().toStdString() + "\","
            + "\"hashAlgOID\":\"1.2.156.10197.1.501\","
            + "\"signAlgoId\":\"1.2.156.10197.1.501\","
            + "\"verify\":\"1\","
            + "\"signature\":\"" + made.value.toBase64().toStdString() + "\"}]}";
        // Guards the substr below: with an answer shorter than the tail, size() - tail.size()
        // would wrap and substr would throw.
        ASSERT_GE(answer.size(), tail.size());
        EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail);

        // The seal members between head and tail have no fixed position in these checks, so they
        // are read through the parsed JSON instead.
        const QJsonObject seal = item(answer).value(QStringLiteral("eSeal")).toObject();
        EXPECT_EQ(seal.value(QStringLiteral("width")).toInt(), 120);
        EXPECT_EQ(seal.value(QStringLiteral("height")).toInt(), 90);
        EXPECT_EQ(seal.value(QStringLiteral("imageType")).toString(), QStringLiteral("png"));
        EXPECT_EQ(seal.value(QStringLiteral("imageData")).toString(), QString::fromLatin1(sealParts.image.toBase64()));
        EXPECT_EQ(seal.value(QStringLiteral("createDate")).toString().toStdString(), local(sealParts.createDate));
        EXPECT_EQ(seal.value(QStringLiteral("validBegin")).toString().toStdString(), local(sealParts.validStart));
        EXPECT_EQ(seal.value(QStringLiteral("validEnd")).toString().toStdString(), local(sealParts.validEnd));
        EXPECT_EQ(seal.value(QStringLiteral("creator")).toString(), QStringLiteral("Seal Maker"));
        // The seal data type follows the layout: 2 for layout 2 and 3 for layout 4.
        EXPECT_EQ(seal.value(QStringLiteral("sealDataType")).toInt(), layout == 2 ? 2 : 3);
    }
}

TEST_F(ManagerParse, VerifyMemberOnlyWhenAskedAndZeroForATamperedSignature)
{
    const auto made = m_maker.make(Parts());
    // With verify false the answer has no verify member at all, not a "0".
    EXPECT_EQ(parseSignature(made.der, false).find("\"verify\""), std::string::npos);
    EXPECT_NE(parseSignature(made.der, true).find("\"verify\":\"1\","), std::string::npos);

    // One changed bit in the hash, in the property text, and in the seal inside the signed part.
    const int from = made.der.indexOf(made.toSign);
    // The markers are the default data hash, the default property text and the default seal's ID,
    // so each run changes a different signed field.
    for (const QByteArray& marker : {Parts().dataHash, Parts().propertyInfo, QByteArray("ES-TEST-0001")}) {
        SCOPED_TRACE(marker.toStdString());
        QByteArray bad = made.der;
        const int at = bad.indexOf(marker, from);
        // indexOf gives -1 when the marker is missing, so this also proves that the marker lies
        // past the start of the signed part.
        ASSERT_GT(at, from);
        // XOR with 0x02 flips one bit and keeps every length, so the DER still reads and only
        // verification can notice the change.
        bad[at] = static_cast<char>(bad.at(at) ^ 0x02);
        const std::string answer = parseSignature(bad, true);
        EXPECT_NE(answer.find("\"verify\":\"0\","), std::string::npos) << answer;
    }
}

TEST_F(ManagerParse, SignatureWhoseSealDoesNotReadAnswersWithAnEmptySeal)
{
    Parts parts;
    // A SEQUENCE holding one IA5String is not a seal, so the seal inside the signature fails to
    // read while the signature itself still does.
    parts.seal = D::sequence({D::ia5("no seal")});
    const std::string answer = parseSignature(m_maker.make(parts).der, true);
    // rfind with position 0 tests that the answer starts with this text: an empty eSeal object,
    // then the version member.
    EXPECT_EQ(answer.rfind(std::string(kOpen) + "{\"eSeal\":{},\"version\":\"4\",", 0), 0u) << answer;
    EXPECT_NE(answer.find("\"verify\":\"0\","), std::string::npos);
    // An item that is not empty shows the answer still parses as JSON, even with the empty seal.
    EXPECT_FALSE(item(answer).isEmpty()) << "valid JSON";
}

TEST_F(ManagerParse, UnreadableInputGivesTheFailureAnswer)
{
    const QByteArray good = m_maker.make(Parts()).der.toBase64();
    const QByteArray rows[] = {
        QByteArray(),
        QByteArray("!!!not base64!!!"),
        QByteArray("AAAA"),
        QByteArray("bm90IGEgc2lnbmF0dXJl"),    // "not a signature"
        good.left(good.size() / 2),            // truncated text
        QByteArray(good).replace(0, 4, "MIIB"), // mangled header
    };
    for (const QByteArray& text : rows) {
        SCOPED_TRACE(text.left(40).toStdString());
        QByteArray arg = text;
        // Each text is copied into arg because ParseSignature takes a writable pointer; every row
        // must give the exact failure answer.
        EXPECT_STREQ(m_manager.ParseSignature(arg.data(), true), kFailed);
    }
    // A null pointer gives the same failure answer as the unreadable texts.
    EXPECT_STREQ(m_manager.ParseSignature(nullptr, true), kFailed);

    // Every truncation of the decoded signature, re-encoded.
    const QByteArray der = QByteArray::fromBase64(good);
    // A step of 7 samples truncations from 1 byte up to one byte short of the whole, for example
    // 1, 8 and 15; ASSERT stops at the first one that fails and reports its n.
    for (int n = 1; n < der.size(); n += 7) {
        QByteArray arg = der.left(n).toBase64();
        ASSERT_STREQ(m_manager.ParseSignature(arg.data(), true), kFailed) << n;
    }
}

TEST_F(ManagerParse, WithoutTheUtilityPeerTheAnswerSaysSo)
{
    // A host with no plug-ins added, installed in place of the fixture's host, so the utility peer
    // cannot be found.
    kTestHost bare;
    bare.install();
    QByteArray arg = m_maker.make(Parts()).der.toBase64();
    EXPECT_STREQ(m_manager.ParseSignature(arg.data(), true),
                 "{\"code\":1,\"msg\":\"UtilityPlugin Load failed.\"}");
    // Puts the fixture's host, with its utility peer, back in place as the installed one.
    m_host.install();
}

TEST_F(ManagerParse, EveryCallWritesOneStartAndOneEndLine)
{
    const QByteArray good = m_maker.make(Parts()).der;
    for (const QByteArray& der : {good, QByteArray("junk")}) {
        // The log is cleared before each call, so the filter counts only that call's lines.
        m_host.log.clear();
        parseSignature(der, true);
        const QStringList lines = m_host.log.filter(QStringLiteral(":kSubjectManager::ParseSignature:"));
        // A good signature and junk both give exactly one Start line and one End line, in that
        // order.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] Start")));
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] End")));
    }
    m_host.log.clear();
    parseSeal(m_maker.makeSeal(4), "cert");
    // ParseSeal writes no trace lines at all.
    EXPECT_TRUE(m_host.log.filter(QStringLiteral("kSubjectManager::ParseSeal")).isEmpty());
}

TEST_F(ManagerParse, Pkcs7SignedDataForms)
{
    const QByteArray cert = fixture("rsa_ee_sha256.der");
    const QByteArray key = fixture("testkey_rsa_ee.pem");
    ASSERT_FALSE(cert.isEmpty());
    const QByteArray content("document bytes");
    // A 32-byte digest; in the detached row it is what the signed attributes carry and what the
    // answer gives as dataHash.
    const QByteArray digest = QByteArray::fromHex(
        "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
    const QByteArray attributes = kDigtEnvelopeData::buildSignedAttributes(
        reinterpret_cast<const uint8_t*>(digest.constData()), digest.size());
    struct Row
    {
        const char* name;
        QByteArray der;
        QByteArray signature;
        QByteArray dataHash;
        const char* hashAlg;
    };
    // The attached form signs the content itself with SHA256; the detached form signs the DER of
    // the signed attributes with SHA1.
    const QByteArray attachedSig = kSm2TestSigner::rsaSign(key, content, "SHA256");
    const QByteArray detachedSig = kSm2TestSigner::rsaSign(key, attributes, "SHA1");
    // The attached row expects an empty dataHash and a dotted hash OID; the detached row expects
    // the digest from its attributes and the display name "sha1RSA".
    const Row rows[] = {
        {"attached", kDigtEnvelopeData::buildSignedData("1.2.840.113549.1.1.11", cert, attachedSig, content),
         attachedSig, QByteArray(), "2.16.840.1.101.3.4.2.1"},
        {"detached", kDigtEnvelopeData::buildDetachedSignedData("1.2.840.113549.1.1.5", cert, detachedSig, attributes),
         detachedSig, digest, "sha1RSA"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.der.isEmpty());
        const std::string answer = parseSignature(row.der, true);
        const std::string expected = std::string(kOpen) + "{\"version\":\"1\",\"propertyInfo\":\"\","
            + "\"signCert\":\"" + cert.toBase64().toStdString() + "\","
            + "\"dataHash\":\"" + row.dataHash.toBase64().toStdString() + "\","
            + "\"hashAlgOID\":\"" + row.hashAlg + "\","
            + "\"signAlgoId\":\"RSA\","
            + "\"verify\":\"1\","
            + "\"signature\":\"" + row.signature.toBase64().toStdString() + "\"}]}";
        // The whole answer is compared: PKCS#7 forms carry no eSeal member, answer version "1",
        // give an empty propertyInfo and give "RSA" as the signature algorithm.
        EXPECT_EQ(answer, expected);
    }
}

TEST_F(ManagerParse, SealFields)
{
    const QByteArray certs[] = {"first cert", "second cert", "third cert"};
    // Version 4 with list type 3 is the e-invoice issuers' form of a certificate list.
    const struct
    {
        int version;
        int listType;
    } forms[] = {{2, -1}, {4, -1}, {4, 3}};
    for (const auto& form : forms) {
        // The trace code joins both numbers: version 4 with list type 3 shows 43, and version 2
        // with list type -1 shows 19.
        SCOPED_TRACE(form.version * 10 + form.listType);
        kTestSignatureMaker::SealParts parts;
        parts.version = form.version;
        parts.certListType = form.listType;
        parts.certs = {certs[0], certs[1], certs[2]};
        const QByteArray seal = m_maker.makeSeal(parts);
        const std::string list = std::string(kOpen) + "{\"certList\":[\"" + certs[0].toBase64().toStdString()
            + "\",\"" + certs[1].toBase64().toStdString() + "\",\"" + certs[2].toBase64().toStdString()
            + "\"]}]}";
        // certList answers the three certificates in the order they were built, each in Base64,
        // whatever the list form.
        EXPECT_EQ(parseSeal(seal, "certList"), list);
        // "cert" answers the seal maker's certificate, not one from the list.
        EXPECT_EQ(parseSeal(seal, "cert"),
                  std::string(kOpen) + "{\"cert\":\"" + m_maker.makerCert().toBase64().toStdString() + "\"}]}");
        // Field names are matched case by case: "CertList" and the empty name both give one item
        // that is an empty object.
        EXPECT_EQ(parseSeal(seal, "CertList"), std::string(kOpen) + "{}]}");
        EXPECT_EQ(parseSeal(seal, ""), std::string(kOpen) + "{}]}");
    }
}

TEST_F(ManagerParse, UnreadableSealGivesAnEmptyDataArray)
{
    // ParseSeal answers failures with a success code and no item, unlike ParseSignature's failure
    // answer.
    const std::string empty = std::string(kOpen) + "]}";
    const QByteArray seal = m_maker.makeSeal(4);
    // Junk, a seal cut by its last byte and a whole signature that is not a seal all give the same
    // empty data array.
    for (const QByteArray& der : {QByteArray("junk"), seal.left(seal.size() - 1), m_maker.make(Parts()).der})
        EXPECT_EQ(parseSeal(der, "certList"), empty);
    char notBase64[] = "%%%";
    char field[] = "cert";
    EXPECT_EQ(std::string(m_manager.ParseSeal(notBase64, field)), empty);
    // Null pointers for both the seal and the field give the empty data array too.
    EXPECT_EQ(std::string(m_manager.ParseSeal(nullptr, nullptr)), empty);
}

// The three parse methods read one Base64: wrapped and blanked text is read, anything else is
// refused, and every method agrees.
TEST_F(ManagerParse, EveryMethodReadsBase64TheSameWay)
{
    // Cuts text into pieces of width characters, each followed by lineEnd, so the output also ends
    // with a lineEnd.
    const auto wrap = [](const QByteArray& text, int width, const QByteArray& lineEnd) {
        QByteArray out;
        for (int i = 0; i < text.size(); i += width)
            out += text.mid(i, width) + lineEnd;
        return out;
    };
    // Places piece in the middle of text, for example at offset 50 in a 100-character text, so it
    // lands between Base64 digits.
    const auto insert = [](QByteArray text, const QByteArray& piece) { return text.insert(text.size() / 2, piece); };
    struct Form
    {
        const char* name;
        std::function<QByteArray(const QByteArray&)> make;
        bool read;
    };
    // read says whether the three methods must accept the form; the first four only add line
    // breaks and blanks around whole digits.
    const Form forms[] = {
        {"one line", [](const QByteArray& t) { return t; }, true},
        {"76 columns, LF", [&](const QByteArray& t) { return wrap(t, 76, "\n"); }, true},
        {"64 columns, CRLF", [&](const QByteArray& t) { return wrap(t, 64, "\r\n"); }, true},
        {"blanks and tabs", [&](const QByteArray& t) { return " " + wrap(t, 5, " \t") + "\t"; }, true},
        {"junk between digits", [&](const QByteArray& t) { return insert(t, "!"); }, false},
        {"'=' inside", [&](const QByteArray& t) { return insert(t, "===="); }, false},
        {"URL-safe digit", [&](const QByteArray& t) { return insert(t, "-_-_"); }, false},
        {"last character cut", [](const QByteArray& t) { return t.left(t.size() - 1); }, false},
    };
    const QByteArray signature = m_maker.make(Parts()).der.toBase64();
    const QByteArray seal = m_maker.makeSeal(4).toBase64();
    const QByteArray cert = m_maker.signerCert().toBase64();
    // The seal and certificate methods refuse with this empty data array, while the signature
    // method refuses with kFailed.
    const std::string noItem = std::string(kOpen) + "]}";
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        QByteArray signatureText = form.make(signature);
        QByteArray sealText = form.make(seal);
        QByteArray certText = form.make(cert);
        // Writable buffers, because ParseSeal and ParseCert take non-const char pointers.
        char certField[] = "cert";
        char cnField[] = "SubjectCN";
        const std::string signatureAnswer = m_manager.ParseSignature(signatureText.data(), true);
        const std::string sealAnswer = m_manager.ParseSeal(sealText.data(), certField);
        const std::string certAnswer = m_manager.ParseCert(certText.data(), cnField);
        // A read form must still verify the signature, give a seal item and give the signer's
        // common name from the certificate.
        if (form.read) {
            EXPECT_NE(signatureAnswer.find("\"verify\":\"1\""), std::string::npos) << signatureAnswer;
            EXPECT_NE(sealAnswer, noItem);
            EXPECT_EQ(certAnswer, std::string(kOpen) + "{\"SubjectCN\":\"Document Signer\"}]}");
        } else {
            EXPECT_STREQ(signatureAnswer.c_str(), kFailed);
            EXPECT_EQ(sealAnswer, noItem);
            EXPECT_EQ(certAnswer, noItem);
        }
    }
}

// Names that issuers write in GBK come back as the characters they are, and a property text
// written as a UTF8String reads like an IA5String one; the signature still verifies.
TEST_F(ManagerParse, GbkTextsAndUtf8PropertyInfo)
{
    const QString sealName = QStringLiteral("\u6d4b\u8bd5\u5370\u7ae0");      // GBK B2E2 CAD4 D3A1 D5C2
    const QString property = QStringLiteral("\u7b2c\u4e00\u9875");             // UTF-8 as it stands
    for (int layout : {2, 4}) {
        SCOPED_TRACE(layout);
        kTestSignatureMaker::SealParts sealParts;
        sealParts.version = layout;
        // The seal name goes into the seal as raw GBK bytes, and the answer must give back the
        // characters in sealName.
        sealParts.name = QByteArray::fromHex("B2E2CAD4D3A1D5C2");
        Parts parts;
        parts.layout = layout;
        parts.seal = m_maker.makeSeal(sealParts);
        parts.propertyInfo = property.toUtf8();
        // This flag has the maker write the property text as a UTF8String instead of an IA5String.
        parts.propertyInfoUtf8 = true;
        const std::string answer = parseSignature(m_maker.make(parts).der, true);
        const QJsonObject signature = item(answer);
        EXPECT_EQ(signature.value(QStringLiteral("eSeal")).toObject().value(QStringLiteral("name")).toString(), sealName)
            << answer;
        EXPECT_EQ(signature.value(QStringLiteral("propertyInfo")).toString(), property);
        EXPECT_EQ(signature.value(QStringLiteral("verify")).toString(), QStringLiteral("1"));
    }
}

// Signatures from other issuers: versions 1 and 5 beside 2 and 4, each read through the layout
// its bytes have, answered with the version as written, verified, and caught when tampered.
TEST_F(ManagerParse, OtherIssuersVersionsAreReadVerifiedAndCaught)
{
    const struct
    {
        int layout;
        int version;
    } rows[] = {{2, 1}, {2, 2}, {4, 4}, {4, 5}, {4, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "layout " << row.layout << ", version " << row.version);
        kTestSignatureMaker::SealParts sealParts;
        sealParts.version = row.layout;
        // The seal header carries the row's version while its body keeps the row's layout.
        sealParts.headerVersion = row.version;
        Parts parts;
        parts.layout = row.layout;
        parts.version = row.version;
        parts.seal = m_maker.makeSeal(sealParts);
        const auto made = m_maker.make(parts);
        const std::string answer = parseSignature(made.der, true);
        const QJsonObject signature = item(answer);
        // The answer gives the version as written in the header, not the layout that was used to
        // read it.
        EXPECT_EQ(signature.value(QStringLiteral("version")).toString(), QString::number(row.version)) << answer;
        EXPECT_EQ(signature.value(QStringLiteral("verify")).toString(), QStringLiteral("1"));
        EXPECT_EQ(signature.value(QStringLiteral("eSeal")).toObject().value(QStringLiteral("esID")).toString(),
                  QStringLiteral("ES-TEST-0001"));

        QByteArray bad = made.der;
        // The first copy of the default data hash in the DER is the one that gets a flipped low
        // bit, and verify must then answer "0".
        const int at = bad.indexOf(Parts().dataHash);
        ASSERT_GT(at, 0);
        bad[at] = static_cast<char>(bad.at(at) ^ 0x01);
        EXPECT_NE(parseSignature(bad, true).find("\"verify\":\"0\","), std::string::npos);
    }
}
