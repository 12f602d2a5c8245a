// ParseSignature on GM/T 0010 and PKCS#7 signed data: the answer's members and its verify flag.
#include <functional>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "kSubjectManager.h"
#include "kTestHost.h"
#include "kTestSignedData.h"
#include "kUtilityPlugin.h"

namespace {
// Checks with a non-fatal expectation that the answer's code is 0, then returns the first data
// item, or an empty object when there is none.
QJsonObject firstItem(const std::string& answer)
{
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(answer)).object();
    EXPECT_EQ(root.value(QStringLiteral("code")).toInt(-1), 0) << answer;
    return root.value(QStringLiteral("data")).toArray().at(0).toObject();
}
} // namespace

class ManagerParseSignedData : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_host.add(&m_utility);
        m_host.install();
    }
    std::string parse(const QByteArray& der, bool verify)
    {
        // The Base64 buffer stays alive until ParseSignature's answer has been copied into the
        // returned string.
        QByteArray b64 = der.toBase64();
        return m_manager.ParseSignature(b64.data(), verify);
    }
    kTestHost m_host;
    kUtilityPlugin m_utility;
    kSubjectManager m_manager;
    kTestSignedData m_kit;
};

TEST_F(ManagerParseSignedData, GmFormsAnswerAndVerify)
{
    using Parts = kTestSignedData::Parts;
    struct Case
    {
        const char* name;
        std::function<void(Parts&)> edit;
        // tamperValue flips one bit in the last byte of the signature value after the DER is
        // built.
        bool tamperValue;
        const char* verify;
    };
    const Case cases[] = {
        {"attached, no attributes", [](Parts&) {}, false, "1"},
        {"attached, attributes", [](Parts& p) { p.attributes = true; }, false, "1"},
        {"detached, attributes", [](Parts& p) { p.attributes = true; p.attached = false; }, false, "1"},
        {"default user ID, raw value", [](Parts& p) { p.userId = kSm2TestSigner::kDefaultId; p.rawValue = true; },
         false, "1"},
        // Nothing to check the value over without the document.
        {"detached, no attributes", [](Parts& p) { p.attached = false; }, false, "0"},
        {"tampered value", [](Parts& p) { p.attributes = true; }, true, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parts parts;
        c.edit(parts);
        const auto made = m_kit.make(parts);
        QByteArray der = made.der;
        if (c.tamperValue) {
            // indexOf finds the signature value inside the DER; adding its size minus one gives
            // its last byte, which keeps the length and leaves the DER readable.
            const int at = der.indexOf(made.value) + made.value.size() - 1;
            der[at] = static_cast<char>(der[at] ^ 0x01);
        }
        const QJsonObject item = firstItem(parse(der, true));
        EXPECT_EQ(item.value(QStringLiteral("version")).toString(), QStringLiteral("1"));
        EXPECT_EQ(item.value(QStringLiteral("signCert")).toString().toLatin1(), made.certificate.toBase64());
        // dataHash carries the content digest only when signed attributes are present; otherwise
        // it is empty.
        EXPECT_EQ(item.value(QStringLiteral("dataHash")).toString().toLatin1(),
                  parts.attributes ? made.contentDigest.toBase64() : QByteArray());
        // Algorithms without a display name are answered by their dotted OIDs.
        EXPECT_EQ(item.value(QStringLiteral("hashAlgOID")).toString(), QLatin1String(kTestSignedData::kSm3));
        EXPECT_EQ(item.value(QStringLiteral("signAlgoId")).toString(), QLatin1String(kTestSignedData::kSm2Sign));
        EXPECT_EQ(item.value(QStringLiteral("verify")).toString(), QLatin1String(c.verify));
        // Parsed without verify, the same DER gives an item that has no verify member.
        EXPECT_FALSE(firstItem(parse(der, false)).contains(QStringLiteral("verify")));
    }
}

TEST_F(ManagerParseSignedData, OpenSslRsaSignedDataVerifies)
{
    const QByteArray der = kTestSignedData::opensslRsa("document", false, true);
    const QJsonObject item = firstItem(parse(der, true));
    EXPECT_EQ(item.value(QStringLiteral("verify")).toString(), QStringLiteral("1"));
    // dataHash is the SHA-256 of the content "document".
    EXPECT_EQ(item.value(QStringLiteral("dataHash")).toString().toLatin1(),
              kTestSignedData::sha256("document").toBase64());
}

TEST_F(ManagerParseSignedData, WithoutACertificateTheAnswerIsTheFailure)
{
    kTestSignedData::Parts parts;
    // With no certificate in the signed data, even a request with verification answers the plain
    // failure.
    parts.certificates = false;
    EXPECT_EQ(parse(m_kit.make(parts).der, true), std::string("{\"code\":1,\"msg\":\"ParseSignature failed.\"}"));
}
