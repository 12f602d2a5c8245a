// Envelopes and SignedData against OpenSSL as the other party (openssl CLI and C API).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>

#include "IUtilityPlugin.h"
#include "kDigtEnvelopeData.h"
#include "kEnvelopeTestKit.h"
#include "kRuntime.h"
#include "kSm2TestSigner.h"
#include "kTestHost.h"
#include "kUtilityBuffers.h"
#include "kUtilityPlugin.h"

namespace {

using Kit = kEnvelopeTestKit;

const uint8_t* bytes(const QByteArray& a) { return reinterpret_cast<const uint8_t*>(a.constData()); }

QByteArray pattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return data;
}

class EnvelopeInteropTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.add(&utility);
        host.install();
        ASSERT_TRUE(dir.isValid());
        QByteArray version;
        ASSERT_EQ(Kit::run("openssl version", &version), 0) << "the openssl command is needed";
    }

    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    QString q(const char* name) const { return Kit::quote(path(name)); }
    static QString fq(const char* fixture) { return Kit::quote(Kit::fixturePath(fixture)); }

    const QByteArray sm2Cert = Kit::fixture("sm2_ee.der");
    const QByteArray rsaCert = Kit::fixture("rsa_ee_sha256.der");
    kUtilityPlugin utility;
    kTestHost host;
    QTemporaryDir dir;
};

TEST_F(EnvelopeInteropTest, RsaPathEnvelopeDecryptsWithOpensslCms)
{
    for (int size : {1, 15, 16, 17, 1000, 65537}) {
        SCOPED_TRACE(size);
        const QByteArray data = pattern(size);
        const Kit::Sealed sealed = Kit::seal(rsaCert, data);
        ASSERT_FALSE(sealed.envelope.isEmpty());
        ASSERT_TRUE(Kit::writeFile(path("env.der"), sealed.envelope));
        QByteArray output;
        ASSERT_EQ(Kit::run("openssl cms -decrypt -inform DER -in " + q("env.der") + " -recip " +
                               fq("rsa_ee_sha256.pem") + " -inkey " + fq("testkey_rsa_ee.pem") +
                               " -out " + q("plain.bin"),
                           &output),
                  0)
            << output.toStdString();
        EXPECT_EQ(Kit::readFile(path("plain.bin")), data);
    }
}

TEST_F(EnvelopeInteropTest, GmPathKeyDecryptsWithPkeyutlAndContentWithSm4Ecb)
{
    const QByteArray data = pattern(3000);
    const Kit::Sealed sealed = Kit::seal(sm2Cert, data);
    ASSERT_FALSE(sealed.envelope.isEmpty());
    kDigtEnvelopeData env;
    ASSERT_TRUE(env.openEnvelope(bytes(sealed.envelope), sealed.envelope.size()));
    ASSERT_EQ(env.recipientCount(), 1);
    ASSERT_EQ(env.contentAlgorithm(), "1.2.156.10197.1.104.1");

    // The envelope holds the GM/T 0009 ciphertext SEQUENCE, which is what OpenSSL's SM2 takes.
    ASSERT_TRUE(Kit::writeFile(path("key.der"), env.recipient(0)->encryptedKey));
    QByteArray output;
    ASSERT_EQ(Kit::run("openssl pkeyutl -decrypt -inkey " + fq("testkey_sm2_ee.pem") + " -in " +
                           q("key.der") + " -out " + q("key.bin"),
                       &output),
              0)
        << output.toStdString();
    const QByteArray key = Kit::readFile(path("key.bin"));
    EXPECT_EQ(key, sealed.key);

    ASSERT_TRUE(Kit::writeFile(path("content.bin"),
                               QByteArray(reinterpret_cast<const char*>(env.content()),
                                          static_cast<int>(env.contentLength()))));
    ASSERT_EQ(Kit::run("openssl enc -d -sm4-ecb -K " + QString::fromLatin1(key.toHex()) + " -in " +
                           q("content.bin") + " -out " + q("plain.bin"),
                       &output),
              0)
        << output.toStdString();
    EXPECT_EQ(Kit::readFile(path("plain.bin")), data);
}

// OpenSSL writes coordinates as minimal INTEGERs, so about one ciphertext in 128 has one shorter
// than 32 bytes; the raw form a key device takes still needs both at full width.
TEST_F(EnvelopeInteropTest, OpensslSm2CiphertextWithShortCoordinateRecoversAndRewraps)
{
    const QByteArray pem = Kit::fixture("testkey_sm2_ee.pem");
    const QByteArray key = pattern(16);
    QByteArray ciphertext;
    for (int attempt = 0; attempt < 5000 && ciphertext.isEmpty(); ++attempt) {
        const QByteArray ct = Kit::sm2Encrypt(sm2Cert, key);
        ASSERT_FALSE(ct.isEmpty());
        // 30 len 02 xLen ...: a short X or Y shows as an INTEGER length below 32 with no 00 pad.
        const int xLen = static_cast<uint8_t>(ct.at(3));
        const int yLen = static_cast<uint8_t>(ct.at(4 + xLen + 1));
        if (xLen < 32 || yLen < 32)
            ciphertext = ct;
    }
    ASSERT_FALSE(ciphertext.isEmpty()) << "no short coordinate in 5000 ciphertexts";

    kDigtEnvelopeData::Recipient r;
    r.keyAlgorithm = "1.2.156.10197.1.301.3";
    r.encryptedKey = ciphertext;
    const QByteArray raw = kDigtEnvelopeData::recoverEncryptedKey(r);
    ASSERT_EQ(raw.size(), 32 + 32 + 32 + 16);

    // Wrapped again from the raw form, OpenSSL decrypts it to the same key.
    kDigtEnvelopeData env;
    ASSERT_TRUE(env.addRecipient(bytes(sm2Cert), sm2Cert.size(), bytes(raw), raw.size(),
                                 "1.2.156.10197.1.301.3"));
    EXPECT_EQ(env.recipient(0)->encryptedKey, ciphertext) << "minimal INTEGERs, as OpenSSL writes";
    EXPECT_EQ(Kit::privateDecrypt(pem, env.recipient(0)->encryptedKey), key);
}

TEST_F(EnvelopeInteropTest, EnvelopesBuiltByOpensslOpen)
{
    const struct
    {
        const char* option;
        const char* algorithm;
        const char* cipher;
    } rows[] = {
        {"-aes-128-ecb", "2.16.840.1.101.3.4.1.1", "AES-128-ECB"},
        {"-sm4-ecb", "1.2.156.10197.1.104.1", "SM4-ECB"},
    };
    const QByteArray data = pattern(777);
    ASSERT_TRUE(Kit::writeFile(path("data.bin"), data));
    const QByteArray caCert = Kit::fixture("rsa_ca.der");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.option);
        QByteArray output;
        ASSERT_EQ(Kit::run(QString("openssl cms -encrypt -binary ") + row.option + " -in " +
                               q("data.bin") + " -outform DER -out " + q("env.der") + " -recip " +
                               fq("rsa_ca.pem") + " -recip " + fq("rsa_ee_sha256.pem"),
                           &output),
                  0)
            << output.toStdString();
        const QByteArray der = Kit::readFile(path("env.der"));
        kDigtEnvelopeData env;
        ASSERT_TRUE(env.openEnvelope(bytes(der), der.size()));
        EXPECT_EQ(env.contentAlgorithm(), row.algorithm);
        ASSERT_EQ(env.recipientCount(), 2);
        EXPECT_EQ(env.findRecipient(bytes(caCert), caCert.size()), 0);
        ASSERT_EQ(env.findRecipient(bytes(rsaCert), rsaCert.size()), 1);

        const QByteArray key = Kit::privateDecrypt(Kit::fixture("testkey_rsa_ee.pem"),
                                                   env.recoverEncryptedKey(1));
        ASSERT_EQ(key.size(), 16);
        const QByteArray content(reinterpret_cast<const char*>(env.content()),
                                 static_cast<int>(env.contentLength()));
        EXPECT_EQ(Kit::ecbDecrypt(row.cipher, key, content), data);
    }
}

TEST_F(EnvelopeInteropTest, AttachedSignedDataVerifiesWithOpensslCms)
{
    const QByteArray content = pattern(2048);
    const QByteArray pem = Kit::fixture("testkey_rsa_ee.pem");
    const QByteArray signature = kSm2TestSigner::rsaSign(pem, content, "SHA256");
    ASSERT_EQ(signature.size(), 256);
    const QByteArray der =
        kDigtEnvelopeData::buildSignedData("1.2.840.113549.1.1.11", rsaCert, signature, content);
    ASSERT_FALSE(der.isEmpty());
    ASSERT_TRUE(Kit::writeFile(path("signed.der"), der));
    QByteArray output;
    ASSERT_EQ(Kit::run("openssl cms -verify -noverify -inform DER -in " + q("signed.der") +
                           " -out " + q("content.bin"),
                       &output),
              0)
        << output.toStdString();
    EXPECT_EQ(Kit::readFile(path("content.bin")), content);

    // The check is real: a signature over other bytes does not verify.
    const QByteArray forged = kDigtEnvelopeData::buildSignedData(
        "1.2.840.113549.1.1.11", rsaCert, kSm2TestSigner::rsaSign(pem, "other", "SHA256"), content);
    ASSERT_TRUE(Kit::writeFile(path("forged.der"), forged));
    EXPECT_NE(Kit::run("openssl cms -verify -noverify -inform DER -in " + q("forged.der") +
                       " -out " + q("content.bin")),
              0);
}

TEST_F(EnvelopeInteropTest, DetachedSignedDataVerifiesWithOpensslCms)
{
    const QByteArray content = pattern(999);
    const QByteArray digest = Kit::sha256(content);
    const QByteArray attrs = kDigtEnvelopeData::buildSignedAttributes(bytes(digest), digest.size());
    const QByteArray signature =
        kSm2TestSigner::rsaSign(Kit::fixture("testkey_rsa_ee.pem"), attrs, "SHA256");
    const QByteArray der =
        kDigtEnvelopeData::buildDetachedSignedData("1.2.840.113549.1.1.11", rsaCert, signature, attrs);
    ASSERT_FALSE(der.isEmpty());
    ASSERT_TRUE(Kit::writeFile(path("signed.der"), der));
    ASSERT_TRUE(Kit::writeFile(path("content.bin"), content));
    QByteArray output;
    EXPECT_EQ(Kit::run("openssl cms -verify -noverify -binary -inform DER -in " + q("signed.der") +
                           " -content " + q("content.bin") + " -out /dev/null",
                       &output),
              0)
        << output.toStdString();
    ASSERT_TRUE(Kit::writeFile(path("other.bin"), content + "!"));
    EXPECT_NE(Kit::run("openssl cms -verify -noverify -binary -inform DER -in " + q("signed.der") +
                       " -content " + q("other.bin") + " -out /dev/null"),
              0);
}

TEST_F(EnvelopeInteropTest, SignedDataBuiltByOpensslReads)
{
    const QByteArray content = pattern(500);
    ASSERT_TRUE(Kit::writeFile(path("data.bin"), content));
    const struct
    {
        const char* options;
        bool attached;
        bool certificate;
        bool attributes;
    } rows[] = {
        {"-nodetach", true, true, true},
        {"-nodetach -nocerts", true, false, true},
        {"-nodetach -noattr", true, true, false},
        {"", false, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.options);
        QByteArray output;
        ASSERT_EQ(Kit::run(QString("openssl cms -sign -binary -md sha256 ") + row.options +
                               " -signer " + fq("rsa_ee_sha256.pem") + " -inkey " +
                               fq("testkey_rsa_ee.pem") + " -in " + q("data.bin") +
                               " -outform DER -out " + q("signed.der"),
                           &output),
                  0)
            << output.toStdString();
        kDigtEnvelopeData::SignedDataInfo info;
        // Without certificates the signing certificate is missing: the read fails.
        ASSERT_EQ(kDigtEnvelopeData::readSignedData(Kit::readFile(path("signed.der")), &info),
                  row.certificate);
        if (!row.certificate)
            continue;
        EXPECT_EQ(info.version, 1);
        EXPECT_EQ(info.digestAlgorithmOid, "2.16.840.1.101.3.4.2.1");
        EXPECT_EQ(info.content, row.attached ? content : QByteArray());
        EXPECT_EQ(info.certificate, rsaCert);
        EXPECT_EQ(info.messageDigest, row.attributes ? Kit::sha256(content) : QByteArray());
        EXPECT_EQ(info.signatureAlgorithmOid, "1.2.840.113549.1.1.1");
        EXPECT_EQ(info.signatureAlgorithm, "RSA");
        EXPECT_EQ(info.signature.size(), 256);
    }
}

} // namespace
