// Tests of the certificate answer of the facade: requested names, letter case, bad input.
#include "kSubjectManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "kCertTestKit.h"

namespace {

// The fixed prefix of every answer; each expected answer appends the items and then "]}", so
// unreadable input shows as an empty data array.
const std::string kOpen = "{\"code\": 0,\"msg\": \"success\",\"data\": [";

// Copies both inputs into local QByteArrays because ParseCert takes mutable char pointers. Only a
// null QByteArray becomes nullptr, so QByteArray("") passes an empty string.
std::string parseCert(kSubjectManager& manager, const QByteArray& b64, const char* names)
{
    QByteArray certText = b64;
    QByteArray nameText(names ? names : "");
    return manager.ParseCert(b64.isNull() ? nullptr : certText.data(),
                             names ? nameText.data() : nullptr);
}

class ParseCertTest : public ::testing::Test
{
protected:
    // Holds TZ at Asia/Shanghai for the whole test and restores it on destruction. It is declared
    // before the manager, so it is set before the manager is built.
    TzGuard tz{"Asia/Shanghai"};
    kSubjectManager manager;
};

TEST_F(ParseCertTest, AnswersRequestedNamesInTheCallersLetterCase)
{
    const QByteArray der = readFixture("rsa_ee_sha1.der");
    const OpenSslView ref = readWithOpenSsl(der);
    // The expected times are OpenSSL's UTC instants plus 8 hours, the offset of the zone set by
    // tz.
    const std::string notAfter = text(shifted(ref.notAfterUtc, 8)).toStdString();
    const std::string notBefore = text(shifted(ref.notBeforeUtc, 8)).toStdString();

    // Names are split on ';' and each is answered under the spelling the caller wrote, in order.
    // Lookup ignores case, so "hashalgname" still gets "sha1". Unknown and empty names answer "",
    // and a trailing ';' adds one more empty name, so ";" yields two keys.
    struct Case
    {
        const char* names;
        std::string item;
    } const cases[] = {
        {"SERIALNUMBER;notafter", "{\"SERIALNUMBER\":\"00a1\",\"notafter\":\"" + notAfter + "\"}"},
        {"serialNumber;SubjectCN;SubjectDN;IssuerCN;IssuerDN;notBefore;notAfter;algName;HashalgName",
         "{\"serialNumber\":\"00a1\",\"SubjectCN\":\"Second Name\","
         "\"SubjectDN\":\"C=CN,O=KSeal Test,OU=Legacy,CN=First Name,CN=Second Name\","
         "\"IssuerCN\":\"KSeal Test RSA Root CA\","
         "\"IssuerDN\":\"C=CN,S=Beijing,L=Haidian,O=KSeal Test,OU=Test CA,CN=KSeal Test RSA Root CA\","
         "\"notBefore\":\"" + notBefore + "\",\"notAfter\":\"" + notAfter + "\","
         "\"algName\":\"sha1-with-rsa-signature\",\"HashalgName\":\"sha1\"}"},
        {"", "{}"},
        {nullptr, "{}"},
        {"unknown;;hashalgname;", "{\"unknown\":\"\",\"\":\"\",\"hashalgname\":\"sha1\",\"\":\"\"}"},
        {";", "{\"\":\"\",\"\":\"\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names ? c.names : "(null)");
        EXPECT_EQ(parseCert(manager, der.toBase64(), c.names), kOpen + c.item + "]}");
    }
}

TEST_F(ParseCertTest, Sm2CertificateAndSha256)
{
    // The SM2 signature OID answers "SM3WithSM2", and its hash answers "SM3" in capitals.
    EXPECT_EQ(parseCert(manager, readFixture("sm2_ee.der").toBase64(), "algName;HashalgName;subjectcn"),
              kOpen
                  + "{\"algName\":\"SM3WithSM2\",\"HashalgName\":\"SM3\","
                    "\"subjectcn\":\"KSeal SM2 Signer\"}]}");
    EXPECT_EQ(parseCert(manager, readFixture("rsa_ee_sha256.der").toBase64(), "algName;HashalgName"),
              kOpen + "{\"algName\":\"sha256RSA\",\"HashalgName\":\"sha256\"}]}");
}

TEST_F(ParseCertTest, UnreadableInputAnswersAnEmptyDataArray)
{
    const QByteArray der = readFixture("sm2_ee.der");
    // Null and empty text, text that is not Base64, Base64 that does not hold a certificate, a cut
    // DER body, a cut Base64 text, a PEM file with its header lines, and a long run of one digit.
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray(""),
        QByteArray("!!!!"),
        QByteArray("not base64 at all"),
        QByteArray("AAAA"),
        QByteArray("MAA="),
        der.left(300).toBase64(),
        der.toBase64().left(200),
        readFixture("sm2_ee.pem"),
        QByteArray(4096, 'A'),
    };
    for (const QByteArray& c : cases) {
        SCOPED_TRACE(c.left(24).toStdString());
        EXPECT_EQ(parseCert(manager, c, "serialNumber;notAfter"), kOpen + "]}");
    }
}

TEST_F(ParseCertTest, AnswerStaysJsonWhenANameHoldsQuotes)
{
    // A subject CN of: Quote "Q" \ end
    std::vector<Tlv> cert = splitDer(splitDer(readFixture("sm2_ee.der"))[0].content);
    // Index 5 of the TBSCertificate, after version, serial, signature algorithm, issuer and
    // validity, is the subject Name.
    std::vector<Tlv> tbs = splitDer(cert[0].content);
    // The subject is replaced by one SET holding one attribute, and the signature bytes are left
    // as they were.
    tbs[5].content = tlv(0x31, tlv(0x30, tlv(0x06, QByteArray::fromHex("550403"))
                                             + tlv(0x0C, "Quote \"Q\" \\ end")));
    cert[0].content = joinDer(tbs);
    const QByteArray der = tlv(0x30, joinDer(cert));

    // The second requested name itself holds a quote, so the key must be escaped in the answer
    // too.
    const std::string answer = parseCert(manager, der.toBase64(), "SubjectCN;Subject\"DN");
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(answer), &error);
    // Prints the raw answer when it is not valid JSON.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << answer;
    const QJsonObject item = doc.object().value(QStringLiteral("data")).toArray().at(0).toObject();
    EXPECT_EQ(item.value(QStringLiteral("SubjectCN")).toString(), QStringLiteral("Quote \"Q\" \\ end"));
    EXPECT_TRUE(item.contains(QStringLiteral("Subject\"DN")));
}

TEST_F(ParseCertTest, GbkNamesAreReadAsGb18030)
{
    const QString name = QStringLiteral("\u6d4b\u8bd5\u516c\u53f8"); // GBK B2E2 CAD4 B9AB CBBE
    const QByteArray gbk = QByteArray::fromHex("B2E2CAD4B9ABCBBE");
    // The same GBK bytes are placed under the UTF8String tag and under the PrintableString tag,
    // and both must be read as GB18030.
    for (const uint8_t tag : {uint8_t{0x0C}, uint8_t{0x13}}) {
        SCOPED_TRACE(tag);
        std::vector<Tlv> cert = splitDer(splitDer(readFixture("sm2_ee.der"))[0].content);
        std::vector<Tlv> tbs = splitDer(cert[0].content);
        tbs[5].content = tlv(0x31, tlv(0x30, tlv(0x06, QByteArray::fromHex("550403")) + tlv(tag, gbk)));
        cert[0].content = joinDer(tbs);
        const QByteArray der = tlv(0x30, joinDer(cert));

        const std::string answer = parseCert(manager, der.toBase64(), "SubjectCN;SubjectDN");
        const QJsonObject item =
            QJsonDocument::fromJson(QByteArray::fromStdString(answer)).object().value(QStringLiteral("data")).toArray().at(0).toObject();
        EXPECT_EQ(item.value(QStringLiteral("SubjectCN")).toString(), name) << answer;
        EXPECT_EQ(item.value(QStringLiteral("SubjectDN")).toString(), QStringLiteral("CN=") + name) << answer;
    }
}

} // namespace
