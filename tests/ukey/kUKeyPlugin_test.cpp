// The USB key peer over the software token: every operation the subjects use, its codes, and
// what OpenSSL says of the signatures it makes.
#include "kUKeyPlugin.h"

#include <cstring>
#include <functional>
#include <memory>

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "kKsealProcess.h"
#include "kOsslHandles.h"
#include "kPlatformHost.h"
#include "kRuntime.h"
#include "kSm2TestSigner.h"
#include "kTestHost.h"
#include "kTokenSealImporter.h"
#include "kTokenSession.h"
#include "kTokenTestKit.h"
#include "kUtilityPlugin.h"
#include "skf.h"

namespace {

constexpr int kPinIncorrect = 0x0A000024;
constexpr int kPinLocked = 0x0A000025;
constexpr int kNotLoggedIn = 0x0A00002D;
constexpr int kFileNotExist = 0x0A000031;
constexpr int kRemoved = 0x0A000023;
constexpr int kReadFile = 0x0A000007;

QByteArray bytes(const unsigned char* p, int n) { return QByteArray(reinterpret_cast<const char*>(p), n); }

class UKeyPluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env.valid());
        ASSERT_EQ(makeToken("U1", 3), SAR_OK);
        ASSERT_EQ(addContainer("U1", "s1", true), SAR_OK);
        host.install();
    }

    int openKey()
    {
        const int key = peer.OpenKey(0);
        EXPECT_GE(key, 1);
        return key;
    }
    // The public key of a certificate the peer exports.
    kOssl<EVP_PKEY> certKey(int key, long container, int signing)
    {
        const QByteArray der = QByteArray::fromBase64(peer.ExportCertificate(key, container, signing));
        const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
        const kOssl<X509> cert(d2i_X509(nullptr, &p, der.size()));
        return kOssl<EVP_PKEY>(cert ? X509_get_pubkey(cert.get()) : nullptr);
    }
    QByteArray spki(EVP_PKEY* k) { return QByteArray::fromStdString(kOsslDer(k, i2d_PUBKEY)); }
    QByteArray text(char* answer) { return answer ? QByteArray(answer) : QByteArray("(null)"); }

    kTokenTestEnv env;
    kTestHost host;
    kUKeyPlugin peer{&host, &kUKeyPlugin::configuredOptions};
};

} // namespace

TEST_F(UKeyPluginTest, ListsKeysContainersCertificatesAndKeyTypes)
{
    EXPECT_EQ(peer.GetKeyCount(), 1);
    EXPECT_EQ(host.lastError, 0);
    const int key = openKey();
    EXPECT_EQ(text(peer.GetKeySerialNumber(key)), "U1");
    EXPECT_EQ(text(peer.ListContainers(key)), "[\"s1\"]");
    EXPECT_EQ(text(peer.ListKeyFiles(key)), "[]");
    const long c = peer.OpenContainer(key, "s1");
    EXPECT_GE(c, 1);
    EXPECT_EQ(peer.GetContainerKeyType(key, c), 2);
    const kOssl<EVP_PKEY> signKey = certKey(key, c, 1);
    const kOssl<EVP_PKEY> encKey = certKey(key, c, 0);
    EXPECT_TRUE(signKey && encKey && EVP_PKEY_eq(signKey.get(), encKey.get()) != 1);
    EXPECT_EQ(peer.OpenContainer(key, "nope"), -1);
    EXPECT_EQ(host.lastError, 0x0A00001B);
    EXPECT_EQ(peer.OpenKey(1), -1);
    EXPECT_EQ(text(peer.GetKeySerialNumber(key + 100)), "");
    EXPECT_EQ(host.lastError, 0x0A000005);
    EXPECT_GT(peer.heldBuffers(), 0u);
    EXPECT_EQ(peer.RecycleMemory(), 0);
    EXPECT_EQ(peer.heldBuffers(), 0u);
    peer.CloseContainer(key, c);
    peer.CloseKey(key);
    EXPECT_EQ(peer.GetContainerKeyType(key, c), 0);
}

TEST_F(UKeyPluginTest, LocksAfterWrongPinsStaysLockedInANewProcessAndUnlocks)
{
    const int key = openKey();
    EXPECT_EQ(peer.VerifyKeyPin(key, "000000", 0) & 0xFF, 0);
    EXPECT_EQ(host.lastError, kPinIncorrect);
    EXPECT_EQ(peer.VerifyKeyPin(key, "000000", 0) & 0xFF, 0);
    EXPECT_EQ(host.lastError, kPinIncorrect);
    EXPECT_EQ(peer.VerifyKeyPin(key, "000000", 0) & 0xFF, 0);
    EXPECT_EQ(host.lastError, kPinLocked);
    EXPECT_EQ(peer.VerifyKeyPin(key, kTokenTestEnv::kUserPin, 0) & 0xFF, 0);
    EXPECT_EQ(host.lastError, kPinLocked);

    auto kseal = [](const QStringList& args, QByteArray* err = nullptr) {
        kKsealProcess p;
        const kKsealProcess::Outcome r = p.run(QStringList{"token"} + args, QByteArray(), 60000);
        if (err)
            *err = r.err;
        return r.status;
    };
    QByteArray err;
    const QString userPin = env.secretFile("user-pin", kTokenTestEnv::kUserPin);
    const QString adminPin = env.secretFile("admin-pin", kTokenTestEnv::kAdminPin);
    EXPECT_EQ(kseal({"change-pin", "--serial", "U1", "--pin-file", userPin, "--new-pin-file",
                     env.secretFile("new-pin", "111111")},
                    &err),
              1);
    EXPECT_TRUE(err.contains("0x0A000025")) << err.toStdString();
    EXPECT_EQ(kseal({"unlock", "--serial", "U1", "--admin-pin-file", adminPin, "--new-pin-file",
                     env.secretFile("new-pin", "777777")}),
              0);

    EXPECT_EQ(peer.VerifyKeyPin(key, "777777", 0) & 0xFF, 1);
    EXPECT_EQ(host.lastError, 0);
    EXPECT_EQ(peer.ChangeKeyPin(key, 0, "777777", "888888") & 0xFF, 1);
    EXPECT_EQ(peer.ChangeKeyPin(key, 0, "777777", "999999") & 0xFF, 0);
    EXPECT_EQ(host.lastError, kPinIncorrect);
    EXPECT_EQ(peer.VerifyKeyPin(key, "888888", 7) & 0xFF, 0);
    EXPECT_EQ(host.lastError, 0x0A00002A);
}

TEST_F(UKeyPluginTest, RemovedTokenFailsTheNextCallWithAClearCode)
{
    const int key = openKey();
    const long c = peer.OpenContainer(key, "s1");
    ASSERT_EQ(peer.VerifyKeyPin(key, kTokenTestEnv::kUserPin, 0) & 0xFF, 1);
    ASSERT_TRUE(QDir(env.tokenDir("U1")).removeRecursively());
    const QByteArray digest(32, '\x01');
    EXPECT_EQ(text(peer.Sm2Sign(key, c, digest.toBase64().constData())), "");
    EXPECT_EQ(host.lastError, kRemoved);
    EXPECT_EQ(text(peer.ListKeyFiles(key)), "");
    EXPECT_EQ(host.lastError, kRemoved);
    int len = 7;
    EXPECT_EQ(peer.ReadKeyFile(key, "1", &len), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(host.lastError, kRemoved);
    EXPECT_EQ(peer.GetKeyCount(), 0);
    peer.CloseKey(key);
}

TEST_F(UKeyPluginTest, Sm2SignaturesVerifyWithOpenSSL)
{
    const int key = openKey();
    const long c = peer.OpenContainer(key, "s1");
    const kOssl<EVP_PKEY> pub = certKey(key, c, 1);
    ASSERT_NE(pub, nullptr);
    unsigned char point[65];
    size_t pointLen = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(pub.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &pointLen), 1);
    const QByteArray xy = bytes(point + 1, 64);

    QByteArray digest(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(digest.data()), 32);
    EXPECT_EQ(text(peer.Sm2Sign(key, c, digest.toBase64().constData())), "");
    EXPECT_EQ(host.lastError, kNotLoggedIn);
    ASSERT_EQ(peer.VerifyKeyPin(key, kTokenTestEnv::kUserPin, 0) & 0xFF, 1);

    // Sm2Sign: the 128-byte blob, r and s behind 32 zero bytes each, over the digest as given.
    const QByteArray blob = QByteArray::fromBase64(peer.Sm2Sign(key, c, digest.toBase64().constData()));
    ASSERT_EQ(blob.size(), 128);
    EXPECT_EQ(blob.left(32), QByteArray(32, '\0'));
    EXPECT_EQ(blob.mid(64, 32), QByteArray(32, '\0'));
    const QByteArray der = kSm2TestSigner::rawToDer(blob.mid(32, 32) + blob.mid(96, 32));
    const kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(pub.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(der.constData()), der.size(),
                              reinterpret_cast<const unsigned char*>(digest.constData()), 32), 1);

    // Sm2SignEx(..., 1): SM3 with the Z of the system's ID, not the SKF default.
    const QByteArray data = "the to-be-signed structure of a seal";
    const QByteArray rs = QByteArray::fromBase64(peer.Sm2SignEx(key, c, data.toBase64().constData(), 1));
    ASSERT_EQ(rs.size(), 64);
    EXPECT_TRUE(kSm2TestSigner::verify(xy, data, kSm2TestSigner::rawToDer(rs), "4427093696512046"));
    EXPECT_FALSE(kSm2TestSigner::verify(xy, data, kSm2TestSigner::rawToDer(rs), "1234567812345678"));
    // The configured ID wins over the built-in one.
    env.set("SM2UserId", "ALICE@EXAMPLE");
    const QByteArray rs2 = QByteArray::fromBase64(peer.Sm2SignEx(key, c, data.toBase64().constData(), 1));
    EXPECT_TRUE(kSm2TestSigner::verify(xy, data, kSm2TestSigner::rawToDer(rs2), "ALICE@EXAMPLE"));
    // Mode 0 signs a given digest and answers r || s.
    const QByteArray rs0 = QByteArray::fromBase64(peer.Sm2SignEx(key, c, digest.toBase64().constData(), 0));
    ASSERT_EQ(rs0.size(), 64);

    struct Case
    {
        const char* name;
        std::function<char*()> call;
        int code;
    } cases[] = {
        {"not Base64", [&] { return peer.Sm2Sign(key, c, "not*base64"); }, 0x0A000011},
        {"null data", [&] { return peer.Sm2SignEx(key, c, nullptr, 1); }, 0x0A000011},
        {"digest of 31 bytes", [&] { return peer.Sm2Sign(key, c, QByteArray(31, 'd').toBase64().constData()); }, 0x0A000010},
        {"unknown mode", [&] { return peer.Sm2SignEx(key, c, data.toBase64().constData(), 2); }, 0x0A000006},
        {"unknown container", [&] { return peer.Sm2Sign(key, c + 50, digest.toBase64().constData()); }, 0x0A000005},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(text(k.call()), "");
        EXPECT_EQ(host.lastError, k.code);
    }
}

TEST_F(UKeyPluginTest, RsaSignaturesAndDigestsMatchOpenSSL)
{
    ASSERT_EQ(addContainer("U1", "r1", false), SAR_OK);
    const int key = openKey();
    const long c = peer.OpenContainer(key, "r1");
    EXPECT_EQ(peer.GetContainerKeyType(key, c), 1);
    ASSERT_EQ(peer.VerifyKeyPin(key, kTokenTestEnv::kUserPin, 0) & 0xFF, 1);
    const QByteArray data = "data to sign with RSA";

    struct Case
    {
        int alg;
        const EVP_MD* md;
    } cases[] = {{4, EVP_sha256()}, {2, EVP_sha1()}, {1, EVP_sm3()}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.alg);
        const long ctx = peer.DigestInit(key, k.alg, 0, "");
        ASSERT_GE(ctx, 1);
        unsigned char md[64];
        unsigned int mdLen = 0;
        EVP_Digest(data.constData(), data.size(), md, &mdLen, k.md, nullptr);
        EXPECT_EQ(QByteArray::fromBase64(peer.Digest(key, ctx, data.toBase64().constData())), bytes(md, mdLen));
        // A context serves one Digest.
        EXPECT_EQ(text(peer.Digest(key, ctx, data.toBase64().constData())), "");
        EXPECT_EQ(host.lastError, 0x0A000005);
    }
    EXPECT_EQ(peer.DigestInit(key, 3, 0, ""), 0);

    // DigestInfo of SHA-256 (RFC 8017) signed on the key, checked by OpenSSL's RSA verification.
    unsigned char hash[32];
    unsigned int hashLen = 0;
    EVP_Digest(data.constData(), data.size(), hash, &hashLen, EVP_sha256(), nullptr);
    const QByteArray info = QByteArray::fromHex("3031300d060960864801650304020105000420") + bytes(hash, 32);
    const QByteArray sig = QByteArray::fromBase64(peer.RsaSignDigestInfo(key, c, info.toBase64().constData()));
    ASSERT_EQ(sig.size(), 256);
    const kOssl<EVP_PKEY> pub = certKey(key, c, 1);
    const kOssl<EVP_MD_CTX> md(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, pub.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.constData()), sig.size(),
                               reinterpret_cast<const unsigned char*>(data.constData()), data.size()), 1);
    EXPECT_EQ(text(peer.RsaSignDigestInfo(key, c, QByteArray(300, 'x').toBase64().constData())), "");
    EXPECT_EQ(host.lastError, 0x0A000010);
}

TEST_F(UKeyPluginTest, SessionKeysImportAndDecryptEnvelopeContent)
{
    ASSERT_EQ(addContainer("U1", "r1", false), SAR_OK);
    kUtilityPlugin utility;
    const int key = openKey();
    ASSERT_EQ(peer.VerifyKeyPin(key, kTokenTestEnv::kUserPin, 0) & 0xFF, 1);
    QByteArray params(44, '\0');
    params[36] = 1;
    const QByteArray plain = QByteArray(1000, 'p') + "tail";

    for (const bool sm2 : {true, false}) {
        SCOPED_TRACE(sm2 ? "SM2 and SM4" : "RSA and AES-128");
        const long c = peer.OpenContainer(key, sm2 ? "s1" : "r1");
        const QByteArray recipient = spki(certKey(key, c, 0).get());
        const QByteArray contentKey = bytes(utility.generateContentKey(), 16);
        const auto* ck = reinterpret_cast<const unsigned char*>(contentKey.constData());
        const auto* rp = reinterpret_cast<const unsigned char*>(recipient.constData());
        QByteArray wrapped;
        if (sm2) {
            // The envelope keeps the SM2 ciphertext without its 04 octet.
            wrapped = bytes(utility.sm2EncryptKey(ck, 16, rp, recipient.size()), 113).mid(1);
        } else {
            unsigned char out[1024];
            int outLen = sizeof out;
            ASSERT_GT(utility.rsaEncryptKey(rp, recipient.size(), ck, 16, out, &outLen), 0);
            wrapped = bytes(out, outLen);
        }
        QByteArray cipher(plain.size() + 16, '\0');
        int cipherLen = cipher.size();
        auto* co = reinterpret_cast<unsigned char*>(cipher.data());
        const auto* pi = reinterpret_cast<const unsigned char*>(plain.constData());
        ASSERT_NE(sm2 ? utility.sm4EncryptContent(ck, 16, pi, plain.size(), co, &cipherLen)
                      : utility.aesEncryptContent(ck, 16, pi, plain.size(), co, &cipherLen), 0);
        cipher.resize(cipherLen);

        const long session = peer.ImportSessionKey(key, c, sm2 ? 0x401 : 0x4001,
                                                   reinterpret_cast<const unsigned char*>(wrapped.constData()),
                                                   wrapped.size(), 0);
        ASSERT_GE(session, 1) << std::hex << host.lastError;
        ASSERT_TRUE(peer.DecryptInit(key, session, reinterpret_cast<const unsigned char*>(params.constData())));
        QByteArray out(cipher.size(), '\0');
        int outLen = 10;
        EXPECT_EQ(peer.KeyDecrypt(key, session, reinterpret_cast<const unsigned char*>(cipher.constData()), cipher.size(),
                                  reinterpret_cast<unsigned char*>(out.data()), &outLen), 0x0A000020);
        EXPECT_EQ(outLen, plain.size());
        outLen = out.size();
        ASSERT_EQ(peer.KeyDecrypt(key, session, reinterpret_cast<const unsigned char*>(cipher.constData()), cipher.size(),
                                  reinterpret_cast<unsigned char*>(out.data()), &outLen), 0);
        EXPECT_EQ(out.left(outLen), plain);

        // The other algorithm id, a short key and a foreign id are refused.
        EXPECT_EQ(peer.ImportSessionKey(key, c, sm2 ? 0x4001 : 0x401,
                                        reinterpret_cast<const unsigned char*>(wrapped.constData()), wrapped.size(), 0), 0);
        EXPECT_NE(host.lastError, 0);
        EXPECT_EQ(peer.ImportSessionKey(key, c, sm2 ? 0x401 : 0x4001,
                                        reinterpret_cast<const unsigned char*>(wrapped.constData()), 96, 0), 0);
        EXPECT_EQ(peer.ImportSessionKey(key, c, 0x999, reinterpret_cast<const unsigned char*>(wrapped.constData()),
                                        wrapped.size(), 0), 0);
        EXPECT_EQ(host.lastError, 0x0A000003);
        utility.releaseBuffers();
    }
    EXPECT_FALSE(peer.DecryptInit(key, 999, reinterpret_cast<const unsigned char*>(params.constData())));
}

TEST_F(UKeyPluginTest, SealLayoutsReadBackAsTheSubjectReadsThem)
{
    kUtilityPlugin utility;
    const QByteArray seal = QByteArray("\x30\x82\x01\x00", 4) + QByteArray(256, 's');
    kTokenSealImporter::Request def;
    def.sealBytes = seal.toStdString();
    def.layout = kTokenSealImporter::Layout::Def;
    def.esid = "ES-1";
    def.name = "Company seal";
    kTokenSealImporter::Request numbered = def;
    numbered.layout = kTokenSealImporter::Layout::Numbered;
    {
        kTokenSession session;
        ASSERT_EQ(session.open("U1"), SAR_OK);
        std::string file;
        std::string error;
        ASSERT_EQ(kTokenSealImporter::import(session, def, file, error), SAR_OK) << error;
        ASSERT_EQ(kTokenSealImporter::import(session, numbered, file, error), SAR_OK) << error;
        ASSERT_EQ(kTokenSealImporter::import(session, numbered, file, error), SAR_OK) << error;
        kTokenSealImporter::Request szca = def;
        szca.layout = kTokenSealImporter::Layout::Szca;
        EXPECT_NE(kTokenSealImporter::import(session, szca, file, error), SAR_OK);
    }
    const int key = openKey();
    // Creation order decides which loader the subject takes: the index comes first here.
    EXPECT_EQ(text(peer.ListKeyFiles(key)), "[\"seal1\",\"kds-seseal-info\",\"1\",\"gdca\",\"2\"]");

    auto file = [&](const char* name) {
        int len = -1;
        unsigned char* p = peer.ReadKeyFile(key, name, &len);
        return p ? bytes(p, len) : QByteArray("(null)");
    };
    auto open = [&](const QByteArray& sealed, const char* setting) {
        const QByteArray k = QByteArray::fromBase64(kRuntime::settingDefault(setting).toLatin1());
        int len = 0;
        const unsigned char* p = utility.symDecrypt(reinterpret_cast<const unsigned char*>(k.constData()), 16,
                                                    reinterpret_cast<const unsigned char*>(sealed.constData()),
                                                    sealed.size(), &len);
        return p ? bytes(p, len) : QByteArray("(undecryptable)");
    };
    EXPECT_EQ(open(file("kds-seseal-info"), "UKeyIndexKey"),
              "[{\"fileName\":\"seal1\",\"esid\":\"ES-1\",\"sealName\":\"Company seal\"}]");
    EXPECT_EQ(open(file("seal1"), "UKeySealKey"), seal);
    EXPECT_EQ(file("1"), seal.toBase64());
    EXPECT_EQ(file("2"), seal.toBase64());
    EXPECT_EQ(host.lastError, 0);
    // The marker is empty but there; a missing file is null with its code.
    int len = -1;
    EXPECT_NE(peer.ReadKeyFile(key, "gdca", &len), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(host.lastError, 0);
    EXPECT_EQ(peer.ReadKeyFile(key, "3", &len), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(host.lastError, kFileNotExist);
    EXPECT_EQ(peer.ReadKeyFile(key, "1", nullptr), nullptr);

    // The szca layout on a key of its own: numbered DER files and its marker.
    ASSERT_EQ(makeToken("U2"), SAR_OK);
    {
        kTokenSession session;
        ASSERT_EQ(session.open("U2"), SAR_OK);
        kTokenSealImporter::Request szca = def;
        szca.layout = kTokenSealImporter::Layout::Szca;
        std::string name;
        std::string error;
        ASSERT_EQ(kTokenSealImporter::import(session, szca, name, error), SAR_OK) << error;
    }
    const int key2 = peer.OpenKey(1);
    ASSERT_GE(key2, 1);
    EXPECT_EQ(text(peer.ListKeyFiles(key2)), "[\"1\",\"szca_rsa\"]");
    len = 0;
    const unsigned char* der = peer.ReadKeyFile(key2, "1", &len);
    ASSERT_NE(der, nullptr);
    EXPECT_EQ(bytes(der, len), seal);
}

TEST_F(UKeyPluginTest, HostileTokenContentGivesClearCodes)
{
    const int key = openKey();
    const long c = peer.OpenContainer(key, "s1");
    const QString app = env.appDir("U1");
    const QString record = QDir(app).entryInfoList({"c-*"}).first().filePath();
    const QByteArray keyFile = readAll(record);
    ASSERT_TRUE(writeAll(record, keyFile.left(40)));
    EXPECT_EQ(peer.GetContainerKeyType(key, c), 0);
    EXPECT_EQ(host.lastError, kReadFile);
    EXPECT_EQ(text(peer.ExportCertificate(key, c, 1)), "");
    EXPECT_EQ(host.lastError, kReadFile);
    ASSERT_TRUE(writeAll(record, keyFile));
    ASSERT_TRUE(writeAll(app + "/index", "garbage"));
    EXPECT_EQ(text(peer.ListKeyFiles(key)), "");
    EXPECT_EQ(host.lastError, kReadFile);
    EXPECT_EQ(text(peer.ListContainers(key)), "");
    EXPECT_EQ(host.lastError, kReadFile);
}

TEST_F(UKeyPluginTest, MissingLibraryOrFunctionGivesAClearCode)
{
    env.set("SkfLibrary", env.path("no-such-library.so").toStdString());
    {
        kUKeyPlugin missing(&host, &kUKeyPlugin::configuredOptions);
        EXPECT_EQ(missing.GetKeyCount(), 0);
        EXPECT_EQ(host.lastError, 0x0A00000C);
        EXPECT_EQ(missing.OpenKey(0), -1);
        EXPECT_EQ(text(missing.ListKeyFiles(1)), "");
        EXPECT_EQ(host.lastError, 0x0A00000C);
        int len = 3;
        EXPECT_EQ(missing.ReadKeyFile(1, "1", &len), nullptr);
        EXPECT_EQ(len, 0);
    }
    env.set("SkfLibrary", KSEAL_SKF_STUB);
    kUKeyPlugin stub(&host, &kUKeyPlugin::configuredOptions);
    EXPECT_EQ(stub.GetKeyCount(), 1);
    EXPECT_EQ(host.lastError, 0);
    EXPECT_EQ(stub.OpenKey(0), -1);
    EXPECT_EQ(host.lastError, 0x0A000003);
}

// A relative SkfLibrary would be looked for in the working folder (and the library path): it is
// refused with its own code, even where the working folder holds a library of that name, and
// never replaced by the software token.
TEST_F(UKeyPluginTest, ARelativeLibraryIsRefusedByName)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral(KSEAL_BIN_DIR))); // holds libkSoftToken.so
    for (const char* relative : {"libkSoftToken.so", "./libkSoftToken.so", "../bin/libkSoftToken.so"}) {
        SCOPED_TRACE(relative);
        env.set("SkfLibrary", relative);
        kUKeyPlugin refused(&host, &kUKeyPlugin::configuredOptions);
        host.lastError = 0;
        EXPECT_EQ(refused.GetKeyCount(), 0);
        EXPECT_EQ(host.lastError, K_SKF_LIBRARY_NOT_ABSOLUTE);
        EXPECT_EQ(refused.OpenKey(0), -1);
        EXPECT_EQ(host.lastError, K_SKF_LIBRARY_NOT_ABSOLUTE);
    }
    kUKeyPlugin given(&host, [] {
        kUKeyPlugin::Options o;
        o.library = "libkSoftToken.so";
        return o;
    });
    EXPECT_EQ(given.GetKeyCount(), 0);
    EXPECT_EQ(host.lastError, K_SKF_LIBRARY_NOT_ABSOLUTE);
    ASSERT_TRUE(QDir::setCurrent(previous));
    env.set("SkfLibrary", KSEAL_BIN_DIR "/libkSoftToken.so");
    kUKeyPlugin absolute(&host, &kUKeyPlugin::configuredOptions);
    EXPECT_EQ(absolute.GetKeyCount(), 1);
}

// The software token reads no configuration: the peer hands it the token options when the
// library loads and at every listing, so a changed folder shows at the next GetKeyCount().
TEST_F(UKeyPluginTest, TheTokenGetsItsOptionsFromThePeer)
{
    const auto root = &tokenRoot;
    const std::string elsewhere = env.path("elsewhere").toStdString();
    std::string name = "SoftTokenDir";
    std::string empty;
    env.set("SoftTokenDir", elsewhere);
    // The library is the one linked into this test; undo what the kit handed it.
    ASSERT_EQ(KST_SetOption(&name[0], &empty[0]), SAR_OK);
    EXPECT_EQ(peer.GetKeyCount(), 0);
    EXPECT_EQ(root(), elsewhere);
    env.set("SoftTokenDir", "");
    std::string other = env.path("other").toStdString();
    ASSERT_EQ(KST_SetOption(&name[0], &other[0]), SAR_OK);
    EXPECT_EQ(peer.GetKeyCount(), 1);
    EXPECT_EQ(root(), env.root().toStdString());

    // Options handed by whoever creates the peer, not read from the file.
    kUKeyPlugin given(&host, [&] {
        kUKeyPlugin::Options o;
        o.library = KSEAL_BIN_DIR "/libkSoftToken.so";
        o.tokenOptions = {{"SoftTokenDir", elsewhere}};
        return o;
    });
    EXPECT_EQ(given.GetKeyCount(), 0);
    EXPECT_EQ(root(), elsewhere);
}

// The loadable peer carries no copy of the plug-in's module state.
TEST(UKeyPluginLibrary, LinksNoRuntime)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-C"), QStringLiteral(KSEAL_PLUGIN_DIR "/libkUKeyPlugin.so")});
    ASSERT_TRUE(nm.waitForFinished(30000));
    const QByteArray symbols = nm.readAllStandardOutput();
    ASSERT_TRUE(symbols.contains("kUKeyPlugin::")) << "nm gave no symbols";
    // The diagnostic categories belong to the trace layer, which the encoding layer links.
    for (const char* state : {"kRuntime::", "kModuleTexts::", "kClock::", "kReaderContext::"})
        EXPECT_FALSE(symbols.contains(state)) << state;
}

TEST_F(UKeyPluginTest, HostLoadsThePlugInWithTheTokenBesideIt)
{
    // No SkfLibrary setting: the software token in the folder above the plug-in's own.
    env.set("SkfLibrary", "");
    kPlatformHost platform;
    platform.setLogFile(env.path("host.log"));
    ASSERT_GE(platform.loadPlugins(KSEAL_PLUGIN_DIR), 1);
    auto* ukey = dynamic_cast<IUKeyPlugin*>(platform.findPlugin("IUKeyPlugin"));
    ASSERT_NE(ukey, nullptr);
    EXPECT_STREQ(ukey->GetName(), "IUKeyPlugin");
    EXPECT_EQ(ukey->GetKeyCount(), 1);
    const int key = ukey->OpenKey(0);
    ASSERT_GE(key, 1);
    EXPECT_STREQ(ukey->GetKeySerialNumber(key), "U1");
    EXPECT_EQ(platform.GetLastErrorCode(), 0);
    ukey->CloseKey(key);
}
