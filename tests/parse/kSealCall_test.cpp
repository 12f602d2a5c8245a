// End to end through the command-line Host: ParseSignature and ParseSeal with @FILE arguments.
#include <string>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "kKsealProcess.h"
#include "kTestSignatureMaker.h"

namespace {

struct CallResult
{
    int status = -1;
    std::string out;
};

// "kseal --log DIR/kseal.log call METHOD ARGS".
CallResult kseal(const QTemporaryDir& dir, const QStringList& call)
{
    kKsealProcess p;
    const kKsealProcess::Outcome r =
        p.run(QStringList{"--log", dir.filePath(QStringLiteral("kseal.log")), "call"} + call, QByteArray(), 60000);
    return {r.status, r.out.toStdString()};
}

// An @FILE argument: the file holding text.
QString file(const QTemporaryDir& dir, const char* name, const QByteArray& text)
{
    QFile f(dir.filePath(QLatin1String(name)));
    f.open(QIODevice::WriteOnly);
    f.write(text + "\n");
    return "@" + f.fileName();
}

} // namespace

TEST(KsealCall, ParseSignatureAndParseSeal)
{
    if (!QFile::exists(kKsealProcess::program()))
        GTEST_SKIP() << "kseal is not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    kTestSignatureMaker maker;
    kTestSignatureMaker::SignatureParts parts;
    const auto made = maker.make(parts);
    const QByteArray seal = maker.makeSeal(4);

    const CallResult good = kseal(dir, {"ParseSignature", file(dir, "sign.b64", made.der.toBase64()), "1"});
    EXPECT_EQ(good.status, 0);
    EXPECT_NE(good.out.find("\"verify\":\"1\","), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("\"signature\":\"" + made.value.toBase64().toStdString() + "\"}]}"),
              std::string::npos);

    QByteArray tampered = made.der;
    const int at = tampered.indexOf(parts.propertyInfo);
    tampered[at] = static_cast<char>(tampered.at(at) ^ 0x01);
    const CallResult bad = kseal(dir, {"ParseSignature", file(dir, "bad.b64", tampered.toBase64()), "1"});
    EXPECT_NE(bad.out.find("\"verify\":\"0\","), std::string::npos) << bad.out;

    const CallResult garbage = kseal(dir, {"ParseSignature", file(dir, "junk.b64", "AAAA"), "1"});
    EXPECT_NE(garbage.status, 0);
    EXPECT_NE(garbage.out.find("{\"code\":1,\"msg\":\"ParseSignature failed.\"}"), std::string::npos)
        << garbage.out;

    const CallResult certList = kseal(dir, {"ParseSeal", file(dir, "seal.b64", seal.toBase64()), "certList"});
    EXPECT_EQ(certList.status, 0);
    EXPECT_NE(certList.out.find("{\"certList\":[\"" + maker.signerCert().toBase64().toStdString() + "\"]}"),
              std::string::npos)
        << certList.out;
    const CallResult cert = kseal(dir, {"ParseSeal", file(dir, "seal2.b64", seal.toBase64()), "cert"});
    EXPECT_NE(cert.out.find("{\"cert\":\"" + maker.makerCert().toBase64().toStdString() + "\"}"),
              std::string::npos)
        << cert.out;
}
