// kseal verify on signed data: GM/T 0010 and PKCS#7, attached or detached, each tampering caught by its own check.
#include <functional>
#include <set>
#include <string>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "kSignatureCheck.h"
#include "kTestSignedData.h"
#include "kSm2TestSigner.h"
#include "kWorkerContexts.h"

namespace {

using Parts = kTestSignedData::Parts;

std::set<std::string> names(const kSignatureReport& r, bool failingOnly)
{
    std::set<std::string> out;
    for (const kCheckResult& c : r.checks) {
        if (!c.ok) {
            EXPECT_FALSE(c.reason.isEmpty()) << c.name.toStdString() << " fails without a reason";
        }
        if (!failingOnly || !c.ok)
            out.insert(c.name.toStdString());
    }
    return out;
}

QByteArray flip(QByteArray der, const QByteArray& part)
{
    const int at = der.indexOf(part);
    EXPECT_GE(at, 0);
    der[at + part.size() - 1] = static_cast<char>(der.at(at + part.size() - 1) ^ 0x01);
    return der;
}

} // namespace

class SignedDataVerify : public ::testing::Test
{
protected:
    // The IDs the test kits sign under, on a crypto peer of the test's own.
    const kWorkerContexts contexts{1, {kSm2TestSigner::kSystemId}};
    const kReaderContext& context() const { return contexts.at(0); }
    kTestSignedData kit;
};

TEST_F(SignedDataVerify, EachFormAndEachTamperingHasItsResult)
{
    const QByteArray content = Parts().content;
    const QByteArray contentHash = kTestSignedData::sm3(content);
    const auto with = [](std::function<void(Parts&)> edit) {
        Parts p;
        edit(p);
        return p;
    };
    const Parts gmAttrs = with([](Parts& p) { p.attributes = true; });
    const Parts gmDetachedAttrs = with([](Parts& p) { p.attributes = true; p.attached = false; });
    const Parts gmDetached = with([](Parts& p) { p.attached = false; });
    struct Case
    {
        const char* name;
        std::function<QByteArray()> der;
        QByteArray expectedHash;
        QByteArray document;
        std::set<std::string> checks;
        std::set<std::string> failing;
    };
    const std::set<std::string> full{"signatureValue", "contentDigest", "signerCertValidAtSigning"};
    const Case cases[] = {
        {"GM/T attached with attributes", [&] { return kit.make(gmAttrs).der; }, {}, {}, full, {}},
        {"GM/T attached, default user ID",
         [&] { return kit.make(with([](Parts& p) { p.userId = kSm2TestSigner::kDefaultId; })).der; }, {}, {},
         {"signatureValue"}, {}},
        {"PKCS#7 types, SM2 signer, raw value",
         [&] { return kit.make(with([](Parts& p) { p.gm = false; p.attributes = true; p.rawValue = true; })).der; },
         {}, {}, full, {}},
        {"detached with attributes and the document", [&] { return kit.make(gmDetachedAttrs).der; }, {}, content,
         full, {}},
        {"detached with attributes, no document", [&] { return kit.make(gmDetachedAttrs).der; }, {}, {}, full,
         {"contentDigest"}},
        {"detached without attributes and the document", [&] { return kit.make(gmDetached).der; }, {}, content,
         {"signatureValue"}, {}},
        {"detached without attributes, no document", [&] { return kit.make(gmDetached).der; }, {}, {},
         {"signatureValue"}, {"signatureValue"}},
        {"detached, another document", [&] { return kit.make(gmDetachedAttrs).der; }, {}, "another", full,
         {"contentDigest"}},
        {"the document's hash", [&] { return kit.make(gmAttrs).der; }, contentHash, content,
         {"signatureValue", "contentDigest", "signerCertValidAtSigning", "documentHash"}, {}},
        {"another document's hash", [&] { return kit.make(gmAttrs).der; }, kTestSignedData::sm3("x"), {},
         {"signatureValue", "contentDigest", "signerCertValidAtSigning", "documentHash"}, {"documentHash"}},
        {"detached, hash only: against messageDigest", [&] { return kit.make(gmDetachedAttrs).der; }, contentHash,
         {}, {"signatureValue", "contentDigest", "signerCertValidAtSigning", "documentHash"}, {"contentDigest"}},
        {"tampered content under attributes", [&] { return flip(kit.make(gmAttrs).der, content); }, {}, {}, full,
         {"contentDigest"}},
        {"tampered content without attributes", [&] { return flip(kit.make(Parts()).der, content); }, {}, {},
         {"signatureValue"}, {"signatureValue"}},
        {"tampered messageDigest attribute",
         [&] {
             const auto m = kit.make(gmAttrs);
             return flip(m.der, m.contentDigest);
         },
         {}, {}, full, {"signatureValue", "contentDigest"}},
        {"tampered signature value",
         [&] {
             const auto m = kit.make(gmAttrs);
             return flip(m.der, m.value);
         },
         {}, {}, full, {"signatureValue"}},
        {"signed after the signer certificate expired",
         [&] {
             return kit.make(with([](Parts& p) {
                          p.attributes = true;
                          p.signingTime = QDateTime::currentDateTimeUtc().addYears(2);
                      }))
                 .der;
         },
         {}, {}, full, {"signerCertValidAtSigning"}},
        {"no certificate", [&] { return kit.make(with([](Parts& p) { p.certificates = false; })).der; }, {}, {},
         {"signatureValue"}, {"signatureValue"}},
        {"OpenSSL RSA, attached", [&] { return kTestSignedData::opensslRsa(content, false, true); }, contentHash, {},
         {"signatureValue", "contentDigest", "signerCertValidAtSigning", "documentHash"}, {}},
        {"OpenSSL RSA, detached", [&] { return kTestSignedData::opensslRsa(content, true, true); }, {}, content,
         full, {}},
        {"OpenSSL RSA, detached, another document", [&] { return kTestSignedData::opensslRsa(content, true, true); },
         {}, "another", full, {"contentDigest"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kSignatureReport r = kSignatureCheck(c.expectedHash, c.document).check(c.der(), context());
        ASSERT_TRUE(r.readable) << r.error.toStdString();
        EXPECT_EQ(names(r, false), c.checks);
        EXPECT_EQ(names(r, true), c.failing);
        EXPECT_EQ(r.ok(), c.failing.empty());
    }
}

TEST_F(SignedDataVerify, ReportsItsVersionAndSigningTime)
{
    Parts p;
    p.attributes = true;
    p.signingTime = QDateTime(QDate::currentDate(), QTime(1, 2, 3), Qt::UTC);
    const kSignatureReport r = kSignatureCheck().check(kit.make(p).der, context());
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.signingTime, p.signingTime);
    EXPECT_TRUE(r.sealName.isEmpty());
}

// The command as a user runs it: a detached GM/T signed-data file checked against its document.
TEST(SignedDataVerifyTool, DetachedSignedDataAgainstTheDocumentGiven)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    kTestSignedData kit;
    Parts parts;
    parts.attached = false;
    parts.attributes = true;
    const auto write = [&](const QString& name, const QByteArray& content) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    };
    const QString sig = write(QStringLiteral("doc.p7s"), kit.make(parts).der.toBase64());
    const QString doc = write(QStringLiteral("doc.txt"), parts.content);
    const QString other = write(QStringLiteral("other.txt"), "another document");
    const struct
    {
        const char* name;
        QStringList args;
        int status;
        const char* failing;
    } cases[] = {
        {"its document", {sig, QStringLiteral("--data"), doc}, 0, nullptr},
        {"another document", {sig, QStringLiteral("--data"), other}, 1, "contentDigest"},
        {"no document", {sig}, 1, "contentDigest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.path());
        env.insert("HOME", dir.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KSEAL_BIN_DIR "/kseal"), QStringList{QStringLiteral("verify"), QStringLiteral("--json")} + c.args);
        ASSERT_TRUE(p.waitForStarted(10000));
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), c.status) << p.readAllStandardError().toStdString();
        const QJsonObject file = QJsonDocument::fromJson(p.readAllStandardOutput())
                                     .object()
                                     .value(QStringLiteral("files"))
                                     .toArray()
                                     .at(0)
                                     .toObject();
        QStringList failing;
        for (const QJsonValue& check : file.value(QStringLiteral("checks")).toArray())
            if (!check.toObject().value(QStringLiteral("ok")).toBool())
                failing << check.toObject().value(QStringLiteral("check")).toString();
        EXPECT_EQ(failing, c.failing ? QStringList{QLatin1String(c.failing)} : QStringList());
    }
}
