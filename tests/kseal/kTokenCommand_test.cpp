// "kseal token ..." run as a user runs it, on tokens in a temporary folder.
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "kKsealProcess.h"
#include "kOsslHandles.h"
#include "kTokenSession.h"
#include "kTokenTestKit.h"
#include "skf.h"

namespace {

using Outcome = kKsealProcess::Outcome;

class TokenCommandTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(env.valid()); }

    Outcome kseal(QStringList args, const QByteArray& input = QByteArray())
    {
        kKsealProcess p;
        const Outcome r = p.run(QStringList{"token"} + args, input, 60000);
        EXPECT_TRUE(r.started);
        EXPECT_TRUE(r.finished);
        EXPECT_TRUE(r.normalExit);
        return r;
    }

    // Token T1 with user PIN 123456 and administrator PIN admin-99, from PIN files.
    Outcome createT1(const QStringList& extra = QStringList())
    {
        return kseal(QStringList{"create", "--serial", "T1", "--pin-file", pinFile("123456"), "--admin-pin-file",
                                 pinFile("admin-99")}
                     + extra);
    }
    // A PIN file for the --*-pin-file options (each call its own file).
    QString pinFile(const QByteArray& pin) { return env.secretFile(QStringLiteral("pin%1").arg(++m_pinFiles), pin); }

    // Certificates of a container, read through the token's SKF functions.
    std::string cert(const std::string& container, bool sign)
    {
        kTokenSession session;
        EXPECT_EQ(session.open("T1"), SAR_OK);
        std::string name = container;
        HCONTAINER hc = nullptr;
        if (SKF_OpenContainer(session.app(), &name[0], &hc) != SAR_OK)
            return std::string();
        ULONG len = 0;
        SKF_ExportCertificate(hc, sign, nullptr, &len);
        std::string der(len, '\0');
        const ULONG rv = SKF_ExportCertificate(hc, sign, reinterpret_cast<BYTE*>(&der[0]), &len);
        SKF_CloseContainer(hc);
        return rv ? std::string() : der;
    }

    kTokenTestEnv env;
    int m_pinFiles = 0;
};

// X509_verify with the SM2 default ID, the one certificates are signed with.
bool verifiedBy(const std::string& der, EVP_PKEY* issuerKey)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const kOssl<X509> x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!x)
        return false;
    if (EVP_PKEY_is_a(issuerKey, "SM2")) {
        kOssl<ASN1_STRING> id(ASN1_OCTET_STRING_new());
        ASN1_OCTET_STRING_set(id.get(), reinterpret_cast<const unsigned char*>("1234567812345678"), 16);
        X509_set0_distinguishing_id(x.get(), id.release());
    }
    return X509_verify(x.get(), issuerKey) == 1;
}

kOssl<EVP_PKEY> keyOf(const std::string& der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const kOssl<X509> x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    return kOssl<EVP_PKEY>(x ? X509_get_pubkey(x.get()) : nullptr);
}

} // namespace

TEST_F(TokenCommandTest, CreateListChangeLockUnlockRemove)
{
    Outcome r = createT1({"--retries", "2"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(createT1().status, 1);
    r = kseal({"list"});
    EXPECT_TRUE(r.out.contains("T1  user PIN: 2 of 2 tries left\n")) << r.out.toStdString();

    r = kseal({"change-pin", "--serial", "T1", "--pin-file", pinFile("123456"), "--new-pin-file", pinFile("246810")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // PINs given on standard input (no terminal): one line each, in the order asked.
    r = kseal({"change-pin", "--serial", "T1"}, "000000\n111111\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("(0x0A000024), 1 tries left")) << r.err.toStdString();
    r = kseal({"change-pin", "--serial", "T1", "--pin-file", pinFile("000000"), "--new-pin-file", pinFile("111111")});
    EXPECT_TRUE(r.err.contains("0x0A000025")) << r.err.toStdString();
    // Locked for every later process, the right PIN included.
    r = kseal({"change-pin", "--serial", "T1", "--pin-file", pinFile("246810"), "--new-pin-file", pinFile("111111")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("locked")) << r.err.toStdString();
    EXPECT_TRUE(kseal({"list"}).out.contains("0 of 2 tries left (locked)"));

    r = kseal(
        {"unlock", "--serial", "T1", "--admin-pin-file", pinFile("admin-99"), "--new-pin-file", pinFile("135791")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(
        kseal({"change-pin", "--serial", "T1", "--pin-file", pinFile("135791"), "--new-pin-file", pinFile("246810")})
            .status,
        0);

    // No PIN reaches the output or the log.
    const QByteArray log = readAll(env.path("xdg_state_home/kseal/kseal.log"));
    for (const char* pin : {"246810", "135791", "admin-99", "000000"}) {
        EXPECT_FALSE(r.out.contains(pin));
        EXPECT_FALSE(log.contains(pin));
    }
    EXPECT_EQ(kseal({"remove", "--serial", "T1"}).status, 0);
    EXPECT_FALSE(QDir(env.tokenDir("T1")).exists());
    r = kseal({"remove", "--serial", "T1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("there is no token T1"));
}

TEST_F(TokenCommandTest, ContainersGetVerifiableCertificates)
{
    ASSERT_EQ(createT1().status, 0);
    Outcome r = kseal({"add-container", "--serial", "T1", "s1", "--sm2", "--self-signed", "--cn", "Signer One",
                       "--pin-file", pinFile("123456")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    r = kseal({"add-container", "--serial", "T1", "r1", "--rsa", "--self-signed", "--cn", "Signer Two"}, "123456\n");
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    // A CA made with the openssl tool issues the third container's certificates.
    QProcess::execute("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:SM2", "-out",
                                  env.path("ca.key")});
    QProcess::execute("openssl", {"req", "-x509", "-new", "-key", env.path("ca.key"), "-sm3", "-subj", "/CN=Test CA",
                                  "-days", "30", "-out", env.path("ca.pem")});
    r = kseal({"add-container", "--serial", "T1", "c1", "--sm2", "--ca-cert", env.path("ca.pem"), "--ca-key",
               env.path("ca.key"), "--cn", "Issued", "--pin-file", pinFile("123456")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    for (const char* name : {"s1", "r1"}) {
        SCOPED_TRACE(name);
        const std::string signCert = cert(name, true);
        const std::string encCert = cert(name, false);
        const kOssl<EVP_PKEY> signKey = keyOf(signCert);
        const kOssl<EVP_PKEY> encKey = keyOf(encCert);
        ASSERT_TRUE(signKey && encKey);
        // Self-signed: each certificate by its own key; the signing one by the token.
        EXPECT_TRUE(verifiedBy(signCert, signKey.get()));
        EXPECT_TRUE(verifiedBy(encCert, encKey.get()));
        EXPECT_FALSE(verifiedBy(signCert, encKey.get()));
    }
    const QByteArray caPem = readAll(env.path("ca.pem"));
    const kOssl<BIO> bio(BIO_new_mem_buf(caPem.constData(), caPem.size()));
    const kOssl<X509> ca(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_NE(ca, nullptr);
    EXPECT_TRUE(verifiedBy(cert("c1", true), X509_get0_pubkey(ca.get())));
    EXPECT_TRUE(verifiedBy(cert("c1", false), X509_get0_pubkey(ca.get())));

    r = kseal({"list"});
    EXPECT_TRUE(r.out.contains("container s1: SM2, signing CN=Signer One, encryption CN=Signer One")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("container r1: RSA, signing CN=Signer Two"));
    // A wrong PIN makes nothing, and a taken name is refused without harm.
    r = kseal({"add-container", "--serial", "T1", "x1", "--sm2", "--self-signed", "--cn", "X", "--pin-file",
               pinFile("000000")});
    EXPECT_EQ(r.status, 1);
    r = kseal({"add-container", "--serial", "T1", "s1", "--sm2", "--self-signed", "--cn", "X", "--pin-file",
               pinFile("123456")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(kseal({"list"}).out.contains("container x1"));
}

TEST_F(TokenCommandTest, ImportSealWritesTheLayoutsAndRefusesToMixNumberedOnes)
{
    ASSERT_EQ(createT1().status, 0);
    const QByteArray der = QByteArray("\x30\x81\x80", 3) + QByteArray(128, 'z');
    ASSERT_TRUE(writeAll(env.path("seal.der"), der));
    // Base64 text (with a line break) is read as the DER it encodes.
    ASSERT_TRUE(writeAll(env.path("seal.b64"), der.toBase64().insert(20, '\n') + "\n"));
    ASSERT_TRUE(writeAll(env.path("broken.b64"), "not base64 at all!"));

    Outcome r = kseal({"import-seal", "--serial", "T1", env.path("seal.b64"), "--layout", "def"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "imported the seal as file seal1 (def layout)\n");
    r = kseal({"import-seal", "--serial", "T1", env.path("seal.der"), "--layout", "numbered"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    r = kseal({"import-seal", "--serial", "T1", env.path("seal.der"), "--layout", "numbered"});
    EXPECT_EQ(r.out, "imported the seal as file 2 (numbered layout)\n");
    r = kseal({"import-seal", "--serial", "T1", env.path("seal.der"), "--layout", "szca"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("numbered layout")) << r.err.toStdString();
    r = kseal({"import-seal", "--serial", "T1", env.path("broken.b64"), "--layout", "numbered"});
    EXPECT_EQ(r.status, 1);
    r = kseal({"import-seal", "--serial", "T1", env.path("absent.der"), "--layout", "numbered"});
    EXPECT_EQ(r.status, 1);
    r = kseal({"import-seal", "--serial", "T9", env.path("seal.der"), "--layout", "numbered"});
    EXPECT_TRUE(r.err.contains("there is no token T9"));

    r = kseal({"list"});
    const int index = r.out.indexOf("file kds-seseal-info");
    EXPECT_TRUE(index > r.out.indexOf("file seal1") && index < r.out.indexOf("file 1 ")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("file gdca (0 bytes)"));
    EXPECT_TRUE(r.out.contains(QByteArray("file 2 (") + QByteArray::number(der.toBase64().size()) + " bytes)"));
}

TEST_F(TokenCommandTest, UsageErrorsAreOneLineWithStatusTwo)
{
    const QStringList cases[] = {
        {},
        {"frobnicate"},
        {"create"},
        {"create", "--serial"},
        {"create", "--serial", "T1", "--layout", "def"},
        {"add-container", "--serial", "T1", "c", "--sm2", "--rsa", "--self-signed", "--cn", "x", "--pin-file",
         pinFile("123456")},
        {"add-container", "--serial", "T1", "c", "--sm2", "--cn", "x", "--pin-file", pinFile("123456")},
        {"add-container", "--serial", "T1", "c", "--sm2", "--self-signed", "--pin-file", pinFile("123456")},
        {"add-container", "--serial", "T1", "c", "--sm2", "--self-signed", "--ca-cert", "f", "--cn", "x"},
        {"import-seal", "--serial", "T1", "f", "--layout", "other"},
        {"import-seal", "--serial", "T1", "f", "--layout", "numbered", "--esid", "E"},
        {"import-seal", "--serial", "T1", "--layout", "def"},
        {"list", "extra"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome r = kseal(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("kseal: token: "));
    }
    const Outcome help = kseal({"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("kseal token import-seal"));
}

// PINs come from files (first line) or standard input, never from option values, which every
// user of the machine reads in the process list.
TEST_F(TokenCommandTest, PinsComeFromFilesOrStandardInputNeverFromTheCommandLine)
{
    const struct
    {
        QStringList args;
        const char* option;
    } refused[] = {
        // The option alone is refused: no PIN needs to follow it for the refusal to show.
        {{"create", "--serial", "T1", "--pin"}, "--pin"},
        {{"create", "--serial", "T1", "--pin-file", pinFile("123456"), "--admin-pin"}, "--admin-pin"},
        {{"change-pin", "--serial", "T1", "--pin-file", pinFile("123456"), "--new-pin"}, "--new-pin"},
        {{"unlock", "--serial", "T1", "--admin-pin"}, "--admin-pin"},
        {{"add-container", "--serial", "T1", "c", "--sm2", "--self-signed", "--cn", "x", "--pin"}, "--pin"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome r = kseal(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.contains(QByteArray(c.option) + " no longer takes a PIN on the command line"))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QByteArray(c.option) + "-file FILE")) << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1);
    }
    EXPECT_FALSE(QDir(env.tokenDir("T1")).exists());

    const QString admin = pinFile("admin-99");
    const struct
    {
        const char* name;
        QByteArray content; // of the user PIN file; empty name: no file at all
        int status;
        const char* message;
    } files[] = {
        {"a line", "123456\n", 0, ""},
        {"no line break", "123456", 0, ""},
        {"CRLF and a second line", "123456\r\nsomething else\n", 0, ""},
        {"empty", "", 2, "holds no PIN on its first line"},
        {"an empty first line", "\n123456\n", 2, "holds no PIN on its first line"},
        {"over 4 KiB", QByteArray(4097, '1'), 2, "holds more than 4096 bytes"},
        {"missing", QByteArray(), 2, "cannot read the PIN file"},
    };
    for (const auto& c : files) {
        SCOPED_TRACE(c.name);
        const QString user = env.path("user-pin");
        QFile::remove(user);
        if (std::string(c.name) != "missing") {
            ASSERT_TRUE(writeAll(user, c.content));
        }
        Outcome r = kseal({"create", "--serial", "T1", "--pin-file", user, "--admin-pin-file", admin});
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        if (c.status != 0) {
            EXPECT_FALSE(QDir(env.tokenDir("T1")).exists());
            continue;
        }
        // The first line, without its line break, is the PIN.
        r = kseal({"change-pin", "--serial", "T1", "--pin-file", pinFile("123456"), "--new-pin-file", pinFile("654321")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(kseal({"remove", "--serial", "T1"}).status, 0);
    }

    // A file for one PIN, standard input for the other.
    Outcome r = kseal({"create", "--serial", "T1", "--admin-pin-file", admin}, "123456\n");
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    r = kseal({"unlock", "--serial", "T1", "--new-pin-file", pinFile("111111")}, "admin-99\n");
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    r = kseal({"change-pin", "--serial", "T1", "--new-pin-file", pinFile("222222")});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains("change-pin needs current user PIN (--pin-file FILE, or standard input)"))
        << r.err.toStdString();
}

// The token root and the folders made on the way to it are the user's alone; a folder that
// exists already keeps its mode.
TEST_F(TokenCommandTest, TheTokenRootIsMadeOwnerOnly)
{
    const auto mode = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    const QString root = env.root();
    const QString parent = QFileInfo(root).path();
    ASSERT_FALSE(QFileInfo::exists(parent));
    ASSERT_EQ(createT1().status, 0);
    EXPECT_EQ(mode(root), 0700u);
    EXPECT_EQ(mode(parent), 0700u);

    const QString shared = env.path("shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_TRUE(QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    env.set("SoftTokenDir", (shared + "/tokens").toStdString());
    ASSERT_EQ(createT1().status, 0);
    EXPECT_EQ(mode(shared + "/tokens"), 0700u);
    EXPECT_EQ(mode(shared), 0750u);
}
