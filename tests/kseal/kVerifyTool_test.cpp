// kseal verify and kseal picture run as a user runs them: reports, JSON, exit statuses, files written.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "kKsealProcess.h"
#include "kTestDer.h"
#include "kTestSignedData.h"
#include "kTestSignatureMaker.h"

namespace {

using Outcome = kKsealProcess::Outcome;

class VerifyTool : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        maker = new kTestSignatureMaker;
        kTestSignatureMaker::SignatureParts parts;
        parts.timeInfo = kTestDer::generalizedTime(QDateTime::currentDateTimeUtc().addSecs(-60));
        const auto made = maker->make(parts);
        good = new QByteArray(made.der);
        bad = new QByteArray(made.der);
        const int at = bad->indexOf(made.value);
        (*bad)[at + made.value.size() - 1] = static_cast<char>(bad->at(at + made.value.size() - 1) ^ 1);
    }
    static void TearDownTestSuite()
    {
        delete maker;
        delete good;
        delete bad;
    }
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    Outcome run(const QStringList& args)
    {
        kKsealProcess p;
        p.setEnv("XDG_STATE_HOME", dir.path()).setEnv("XDG_CONFIG_HOME", dir.path()).setEnv("HOME", dir.path());
        const Outcome r = p.run(args, QByteArray(), 60000);
        EXPECT_TRUE(r.started);
        EXPECT_TRUE(r.finished);
        EXPECT_TRUE(r.normalExit);
        return r;
    }

    QString file(const QString& name, const QByteArray& content)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    }

    static QByteArray wrapped76(const QByteArray& der)
    {
        const QByteArray b64 = der.toBase64();
        QByteArray out;
        for (int i = 0; i < b64.size(); i += 76)
            out += b64.mid(i, 76) + "\n";
        return out;
    }

    static kTestSignatureMaker* maker;
    static QByteArray* good;
    static QByteArray* bad;
    QTemporaryDir dir;
};
kTestSignatureMaker* VerifyTool::maker = nullptr;
QByteArray* VerifyTool::good = nullptr;
QByteArray* VerifyTool::bad = nullptr;

TEST_F(VerifyTool, ExitStatusFollowsEveryCheckOfEveryFile)
{
    const QString goodDer = file("good.der", *good);
    const QString goodB64 = file("good.b64", wrapped76(*good));
    const QString badDer = file("bad.der", *bad);
    const QString hashB64 = QString::fromLatin1(QByteArray(32, '\x11').toBase64());
    const QString otherHash = QString::fromLatin1(QByteArray(32, '\x12').toBase64());
    const struct
    {
        const char* name;
        QStringList args;
        int status;
    } cases[] = {
        {"good DER", {"verify", goodDer}, 0},
        {"good Base64 wrapped at 76", {"verify", goodB64}, 0},
        {"matching hash", {"verify", goodDer, "--hash", hashB64}, 0},
        {"other hash", {"verify", goodDer, "--hash", otherHash}, 1},
        {"one bad among good", {"verify", goodDer, badDer, goodB64}, 1},
        {"missing file", {"verify", dir.filePath("missing.der")}, 1},
        {"no file", {"verify"}, 2},
        {"both --data and --hash", {"verify", goodDer, "--data", goodDer, "--hash", hashB64}, 2},
        {"hash not Base64", {"verify", goodDer, "--hash", "***"}, 2},
        {"unknown option", {"verify", goodDer, "--fast"}, 2},
        {"--jobs 1", {"verify", "--jobs", "1", goodDer, goodB64}, 0},
        {"--jobs 256, the most", {"verify", "--jobs", "256", goodDer, goodB64}, 0},
        {"--jobs 257", {"verify", "--jobs", "257", goodDer}, 2},
        {"--jobs 0", {"verify", "--jobs", "0", goodDer}, 2},
        {"--jobs without a value", {"verify", goodDer, "--jobs"}, 2},
        {"a file named like an option after --", {"verify", "--", "--json"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out.toStdString() << r.err.toStdString();
        if (c.status == 2) {
            EXPECT_TRUE(r.err.startsWith("kseal verify: ")) << r.err.toStdString();
        }
    }
}

TEST_F(VerifyTool, ReadableReportNamesEachCheckAndWhyItFailed)
{
    const Outcome r = run({"verify", file("good.der", *good), file("bad.der", *bad)});
    EXPECT_EQ(r.status, 1);
    const QString text = QString::fromUtf8(r.out);
    EXPECT_TRUE(text.contains("good.der: verified")) << r.out.toStdString();
    EXPECT_TRUE(text.contains("bad.der: FAILED"));
    EXPECT_TRUE(text.contains("[FAIL] signature value: the signature value does not match"));
    EXPECT_TRUE(text.contains("[ok]   seal signature"));
    EXPECT_TRUE(text.contains("1 of 2 signatures failed"));
}

TEST_F(VerifyTool, JsonReportHasOneEntryPerFileInOrder)
{
    QStringList args{"verify", "--json"};
    for (int i = 0; i < 12; ++i)
        args << file(QStringLiteral("s%1.der").arg(i), i == 7 ? *bad : *good);
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 1);
    QJsonParseError error;
    const QJsonObject top = QJsonDocument::fromJson(r.out, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    EXPECT_FALSE(top["ok"].toBool());
    const QJsonArray files = top["files"].toArray();
    ASSERT_EQ(files.size(), 12);
    for (int i = 0; i < files.size(); ++i) {
        const QJsonObject f = files[i].toObject();
        EXPECT_TRUE(f["file"].toString().endsWith(QStringLiteral("s%1.der").arg(i)));
        EXPECT_EQ(f["ok"].toBool(), i != 7) << i;
        EXPECT_EQ(f["checks"].toArray().size(), 5);
        EXPECT_EQ(f["version"].toInt(), 4);
    }
    const QJsonObject value = files[7].toObject()["checks"].toArray()[0].toObject();
    EXPECT_EQ(value["check"].toString(), "signatureValue");
    EXPECT_FALSE(value["ok"].toBool());
    EXPECT_FALSE(value["reason"].toString().isEmpty());
}

TEST_F(VerifyTool, DataOptionHashesTheDocumentWithSm3)
{
    const QByteArray document = "the signed document\n";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    ASSERT_EQ(EVP_Digest(document.constData(), static_cast<size_t>(document.size()), digest, &n, EVP_sm3(), nullptr), 1);
    kTestSignatureMaker::SignatureParts parts;
    parts.timeInfo = kTestDer::generalizedTime(QDateTime::currentDateTimeUtc().addSecs(-60));
    parts.dataHash = QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(n));
    const QString signature = file("doc.sig", maker->make(parts).der);
    const QString doc = file("doc.txt", document);
    EXPECT_EQ(run({"verify", signature, "--data", doc}).status, 0);
    const Outcome other = run({"verify", signature, "--data", file("other.txt", document + "!")});
    EXPECT_EQ(other.status, 1);
    EXPECT_TRUE(other.out.contains("[FAIL] document hash: the signed hash")) << other.out.toStdString();
    EXPECT_EQ(run({"verify", signature, "--data", dir.filePath("nothing.txt")}).status, 2);
}

TEST_F(VerifyTool, TraceLinesOnlyWithAnExplicitLog)
{
    const QString signature = file("good.der", *good);
    EXPECT_EQ(run({"verify", signature}).status, 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("kseal/kseal.log")));
    const QString log = dir.filePath("verify.log");
    EXPECT_EQ(run({"--log", log, "verify", signature}).status, 0);
    QFile written(log);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("eSignatureGMv4::verifySignatureValue"));
}

TEST_F(VerifyTool, PictureIsWrittenAndNamedByItsBytes)
{
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(40, '\x01');
    kTestSignatureMaker::SealParts seal;
    seal.imageType = "gif"; // what the issuer wrote: wrong
    seal.image = png;
    const QByteArray sealDer = maker->makeSeal(seal);
    kTestSignatureMaker::SignatureParts parts;
    parts.seal = sealDer;
    const QByteArray signature = maker->make(parts).der;

    const struct
    {
        const char* name;
        QByteArray content;
    } inputs[] = {
        {"seal.der", sealDer},
        {"seal.b64", wrapped76(sealDer)},
        {"signature.der", signature},
    };
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.name);
        const QString out = dir.filePath(QStringLiteral("%1.out").arg(in.name));
        const Outcome r = run({"picture", file(in.name, in.content), "-o", out});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(": png, 48 bytes (stored type \"gif\"")) << r.out.toStdString();
        QFile written(out);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), png);
    }
    EXPECT_EQ(run({"picture", file("junk", "junk")}).status, 2);
    EXPECT_EQ(run({"picture", file("junk", "not a seal"), "-o", dir.filePath("x")}).status, 1);
    EXPECT_FALSE(QFile::exists(dir.filePath("x")));
}

// A detached GM/T signed-data file checked against its document.
TEST_F(VerifyTool, DetachedSignedDataAgainstTheDocumentGiven)
{
    kTestSignedData kit;
    kTestSignedData::Parts parts;
    parts.attached = false;
    parts.attributes = true;
    const QString sig = file(QStringLiteral("doc.p7s"), kit.make(parts).der.toBase64());
    const QString doc = file(QStringLiteral("doc.txt"), parts.content);
    const QString other = file(QStringLiteral("other.txt"), "another document");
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
        const Outcome r = run(QStringList{QStringLiteral("verify"), QStringLiteral("--json")} + c.args);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        const QJsonObject f = QJsonDocument::fromJson(r.out).object().value("files").toArray().at(0).toObject();
        QStringList failing;
        for (const QJsonValue& check : f.value(QStringLiteral("checks")).toArray())
            if (!check.toObject().value(QStringLiteral("ok")).toBool())
                failing << check.toObject().value(QStringLiteral("check")).toString();
        EXPECT_EQ(failing, c.failing ? QStringList{QLatin1String(c.failing)} : QStringList());
    }
}

} // namespace
