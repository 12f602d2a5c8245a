// Envelopes for a certificate's holder and their opening on a software token, through the
// manager: both paths, every refusal code, files at the chunk edges, a full disk, and OpenSSL
// on the other side in both directions.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "kDigtEnvelopeData.h"
#include "kOsslHandles.h"
#include "kRuntime.h"
#include "kSubjectManager.h"
#include "kSubjectObject.h"
#include "kTestHost.h"
#include "kTokenTestKit.h"
#include "kUKeyPlugin.h"
#include "kUtilityPlugin.h"

namespace {

constexpr int kChunk = 8 << 20; // the piece size of the content passes
const QString kFixtures = QStringLiteral(KSEAL_SOURCE_DIR "/tests/fixtures/certs/");

QByteArray fixture(const char* name)
{
    QFile f(kFixtures + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<char>((i * 131 + (i >> 8)) & 0xff);
    return b;
}

// The code and the "ret" text of a manager answer.
struct Answer
{
    int code = -1;
    QByteArray ret;
};
Answer parse(const char* text)
{
    const QJsonObject o = QJsonDocument::fromJson(text).object();
    Answer a;
    a.code = o.value("code").toInt(-1);
    a.ret = o.value("data").toArray().at(0).toObject().value("ret").toString().toLatin1();
    return a;
}

// Size of a DER element's header (tag and length).
int derHeader(const QByteArray& der)
{
    if (der.size() < 2)
        return 0;
    const auto first = static_cast<unsigned char>(der[1]);
    return first < 0x80 ? 2 : 2 + (first & 0x7f);
}

// Total length a DER element claims in its header.
qint64 derLength(const QByteArray& der)
{
    if (der.size() < 2)
        return -1;
    const auto first = static_cast<unsigned char>(der[1]);
    if (first < 0x80)
        return 2 + first;
    const int n = first & 0x7f;
    qint64 len = 0;
    for (int i = 0; i < n && 2 + i < der.size(); ++i)
        len = (len << 8) | static_cast<unsigned char>(der[2 + i]);
    return 2 + n + len;
}

// A DER header with a four-octet length, the long form the envelope reader takes at any size.
QByteArray header4(char tag, qint64 len)
{
    QByteArray h(6, '\0');
    h[0] = tag;
    h[1] = '\x84';
    for (int i = 0; i < 4; ++i)
        h[2 + i] = static_cast<char>((len >> (8 * (3 - i))) & 0xff);
    return h;
}

// The envelope with an originatorInfo of junk bytes between its version and its recipients
// (RFC 5652 6.1): everything before the content grows by junk bytes.
QByteArray withOriginatorInfo(const QByteArray& envelope, int junk)
{
    // ContentInfo SEQUENCE { OID, [0] { EnvelopedData SEQUENCE { version, recipients, ... } } }
    int at = derHeader(envelope);
    const QByteArray oid = envelope.mid(at, static_cast<int>(derLength(envelope.mid(at))));
    at += oid.size();
    at += derHeader(envelope.mid(at));
    at += derHeader(envelope.mid(at));
    const QByteArray version = envelope.mid(at, static_cast<int>(derLength(envelope.mid(at))));
    const QByteArray rest = envelope.mid(at + version.size());
    const QByteArray info = header4('\xa0', 6 + junk) + header4('\x04', junk) + QByteArray(junk, 'j');
    const QByteArray enveloped = version + info + rest;
    const QByteArray content = oid + header4('\xa0', 6 + enveloped.size()) + header4('\x30', enveloped.size()) + enveloped;
    return header4('\x30', content.size()) + content;
}

class SubjectCryptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env.valid());
        ASSERT_TRUE(files.isValid());
        ASSERT_EQ(makeToken("C1", 5), SAR_OK);
        ASSERT_EQ(addContainer("C1", "sm2", true), SAR_OK);
        ASSERT_EQ(addContainer("C1", "rsa", false), SAR_OK);
        host.add(&utility);
        host.add(&ukey);
        host.install();
        kRuntime::setUKeyPlugin(&ukey);
        // The work file goes to a folder the test can watch.
        ASSERT_TRUE(QDir().mkpath(files.filePath("tmp")));
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(files.filePath("tmp")));
    }
    void TearDown() override
    {
        if (savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
        kRuntime::setUKeyPlugin(nullptr);
    }

    // Base64 of the container's encryption certificate.
    QByteArray encCert(const char* container)
    {
        const int key = ukey.OpenKey(0);
        const long c = ukey.OpenContainer(key, container);
        QByteArray b64 = ukey.ExportCertificate(key, c, 0);
        ukey.CloseContainer(key, c);
        ukey.CloseKey(key);
        return b64;
    }
    Answer encrypt(const QByteArray& data, const QByteArray& cert, QByteArray alg = "")
    {
        QByteArray b64 = data.toBase64();
        QByteArray ext = "";
        return parse(manager.EncryptData(b64.data(), alg.data(), const_cast<char*>(cert.constData()), ext.data()));
    }
    Answer decrypt(QByteArray envelopeB64, QByteArray pin = kTokenTestEnv::kUserPin)
    {
        return parse(manager.DecryptData(envelopeB64.data(), pin.data()));
    }
    int encryptFile(const QString& src, const QString& dest, const QByteArray& cert)
    {
        QByteArray s = QFile::encodeName(src), d = QFile::encodeName(dest), alg, ext;
        return manager.EncryptFile(s.data(), d.data(), alg.data(), const_cast<char*>(cert.constData()), ext.data());
    }
    int decryptFile(const QString& src, const QString& dest, QByteArray pin = kTokenTestEnv::kUserPin)
    {
        QByteArray s = QFile::encodeName(src), d = QFile::encodeName(dest);
        return manager.DecryptFile(s.data(), d.data(), pin.data());
    }
    QString path(const char* name) const { return files.filePath(name); }
    // Every name in the test folder and the work folder, so leftovers show.
    QStringList leftovers() const
    {
        QStringList all = QDir(files.path()).entryList(QDir::Files | QDir::Hidden);
        all += QDir(files.filePath("tmp")).entryList(QDir::Files | QDir::Hidden);
        return all;
    }
    // Whether a trace line of function ends with message.
    bool logged(const QString& function, const QString& message) const
    {
        for (const QString& l : host.log)
            if (l.contains(":" + function + ":") && l.endsWith("]" + message))
                return true;
        return false;
    }

    kTokenTestEnv env;
    QTemporaryDir files;
    kTestHost host;
    kUtilityPlugin utility;
    kUKeyPlugin ukey{&host, &kUKeyPlugin::configuredOptions};
    kSubjectManager manager;
    QByteArray savedTmp;
};

struct PathCase
{
    const char* container;
    QByteArray contentType; // DER of the first OID
    const char* contentAlgorithm;
    const char* keyAlgorithm;
};
const PathCase kPaths[] = {
    {"sm2", QByteArray::fromHex("060a2a811ccf550601040203"), "1.2.156.10197.1.104.1",
     "1.2.156.10197.1.301.3"},
    {"rsa", QByteArray::fromHex("06092a864886f70d010703"), "2.16.840.1.101.3.4.1.1", "1.2.840.113549.1.1.1"},
};

} // namespace

TEST_F(SubjectCryptTest, DataRoundTripsOnBothPaths)
{
    for (const PathCase& p : kPaths) {
        const QByteArray cert = encCert(p.container);
        for (int n : {0, 1, 15, 16, 17, 4099}) {
            SCOPED_TRACE(std::string(p.container) + " " + std::to_string(n));
            const QByteArray data = pattern(n);
            const Answer enc = encrypt(data, cert, n % 2 ? "1.2.156.10197.1.104" : "");
            ASSERT_EQ(enc.code, 0);
            const QByteArray der = QByteArray::fromBase64(enc.ret);
            EXPECT_EQ(der.mid(derHeader(der), p.contentType.size()), p.contentType);
            EXPECT_EQ(derLength(der), der.size());
            kDigtEnvelopeData envelope;
            ASSERT_TRUE(envelope.openEnvelope(reinterpret_cast<const uint8_t*>(der.constData()), der.size()));
            EXPECT_EQ(envelope.contentAlgorithm(), p.contentAlgorithm);
            EXPECT_EQ(envelope.recipient(0)->keyAlgorithm, p.keyAlgorithm);
            EXPECT_EQ(envelope.contentLength(), static_cast<uint32_t>((n / 16 + 1) * 16));
            const Answer dec = decrypt(enc.ret);
            ASSERT_EQ(dec.code, 0);
            EXPECT_EQ(QByteArray::fromBase64(dec.ret), data);
            EXPECT_EQ(host.lastError, 0);
        }
    }
    EXPECT_TRUE(logged("kSubjectObject::EncryptData", " End"));
    EXPECT_TRUE(logged("kSubjectObject::DecryptData", " End"));
}

TEST_F(SubjectCryptTest, EveryRefusalSetsItsCodeAndAnswer)
{
    const QByteArray rsa = encCert("rsa");
    const QByteArray sm2 = encCert("sm2");
    const QByteArray foreign = fixture("sm2_ee.der").toBase64();
    const Answer forForeign = encrypt("secret", foreign);
    ASSERT_EQ(forForeign.code, 0);
    const Answer forToken = encrypt("secret", sm2);
    ASSERT_EQ(forToken.code, 0);

    const struct
    {
        const char* name;
        std::function<Answer()> call;
        int code;
        const char* trace;
        const char* function = nullptr;
    } cases[] = {
        {"certificate not Base64", [&] { return encrypt("x", "@@@@"); }, 0x2b2, nullptr},
        {"certificate not DER", [&] { return encrypt("x", "AAAA"); }, 0x2b2, nullptr},
        {"AES asked for", [&] { return encrypt("x", rsa, "2.16.840.1.101.3.4.1.1"); }, 0x613, nullptr},
        {"SM4 with a suffix", [&] { return encrypt("x", sm2, "1.2.156.10197.1.104.1"); }, 0x613, nullptr},
        {"data not Base64",
         [&] {
             QByteArray alg, ext;
             return parse(manager.EncryptData(const_cast<char*>("@@@@"), alg.data(),
                                              const_cast<char*>(sm2.constData()), ext.data()));
         },
         0x10, nullptr},
        {"envelope not Base64", [&] { return decrypt("@@@@"); }, 0x600, " End K_DIGIT_ENVELOPE_ENC_ERROR", "kSubjectObject::DecryptData"},
        {"envelope not DER", [&] { return decrypt("AAAA"); }, 0x620, nullptr},
        {"recipient on no key", [&] { return decrypt(forForeign.ret); }, 0x621, nullptr},
        {"wrong PIN", [&] { return decrypt(forToken.ret, "000000"); }, 0x0A000024, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.log.clear();
        const Answer a = c.call();
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(host.lastError, c.code);
        EXPECT_TRUE(a.ret.isEmpty());
        if (c.trace) {
            EXPECT_TRUE(logged(c.function, c.trace)) << host.log.join("\n").toStdString();
        }
    }
    // The failure answers carry the operation's own message.
    QByteArray ext, alg;
    EXPECT_STREQ(manager.EncryptData(const_cast<char*>("@@@@"), alg.data(), const_cast<char*>(sm2.constData()),
                                     ext.data()),
                 "{\"code\":16,\"msg\":\"EncryptData failed.\"}");
    EXPECT_STREQ(manager.DecryptData(const_cast<char*>("@@@@"), ext.data()),
                 "{\"code\":1536,\"msg\":\"DecryptData failed\"}");
}

TEST_F(SubjectCryptTest, FilesRoundTripAcrossChunkEdgesWithNothingLeftBehind)
{
    for (const PathCase& p : kPaths) {
        const QByteArray cert = encCert(p.container);
        for (int n : {0, 33, kChunk, kChunk + 17}) {
            SCOPED_TRACE(std::string(p.container) + " " + std::to_string(n));
            const QByteArray data = pattern(n);
            ASSERT_TRUE(writeAll(path("plain"), data));
            ASSERT_EQ(encryptFile(path("plain"), path("env"), cert), 0);
            const QByteArray der = readAll(path("env"));
            // Cut to the envelope itself: no slack after it.
            EXPECT_EQ(derLength(der), der.size());
            EXPECT_EQ(der.mid(derHeader(der), p.contentType.size()), p.contentType);
            ASSERT_EQ(decryptFile(path("env"), path("back")), 0);
            EXPECT_TRUE(readAll(path("back")) == data);
            EXPECT_EQ(leftovers(), QStringList({"back", "env", "plain"}));
        }
    }
    EXPECT_TRUE(logged("kSubjectObject::EncryptFileW", " End"));
    EXPECT_TRUE(logged("kSubjectManager::DecryptFileW", " End"));
}

TEST_F(SubjectCryptTest, FileRefusalsNameTheirStepAndLeaveNoOutput)
{
    const QByteArray sm2 = encCert("sm2");
    ASSERT_TRUE(writeAll(path("plain"), "some plaintext"));
    ASSERT_EQ(encryptFile(path("plain"), path("env"), sm2), 0);
    ASSERT_TRUE(writeAll(path("kept"), "an older file"));
    const struct
    {
        const char* name;
        std::function<int()> call;
        int code;
        const char* trace;
        const char* function = nullptr;
    } cases[] = {
        {"missing input", [&] { return encryptFile(path("none"), path("out"), sm2); }, 0x50,
         " End K_FILE_OPEN_ERROR 1", "kSubjectObject::EncryptFileW"},
        {"input is a folder", [&] { return encryptFile(path("tmp"), path("out"), sm2); }, 0x50,
         " End K_FILE_OPEN_ERROR 1", "kSubjectObject::EncryptFileW"},
        {"output folder missing", [&] { return encryptFile(path("plain"), path("no/out"), sm2); }, 0x50,
         " End K_FILE_OPEN_ERROR 2", "kSubjectObject::EncryptFileW"},
        {"bad certificate", [&] { return encryptFile(path("plain"), path("out"), "AAAA"); }, 0x2b2, nullptr},
        {"missing envelope", [&] { return decryptFile(path("none"), path("out")); }, 0x50,
         " End K_FILE_OPEN_ERROR 1", "kSubjectObject::DecryptFileW"},
        {"not an envelope", [&] { return decryptFile(path("plain"), path("out")); }, 0x620, nullptr},
        {"wrong PIN over an existing file", [&] { return decryptFile(path("env"), path("kept"), "000000"); },
         0x0A000024, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.log.clear();
        EXPECT_EQ(c.call(), c.code);
        EXPECT_EQ(host.lastError, c.code);
        if (c.trace) {
            EXPECT_TRUE(logged(c.function, c.trace)) << host.log.join("\n").toStdString();
        }
        EXPECT_EQ(leftovers(), QStringList({"env", "kept", "plain"}));
    }
    EXPECT_EQ(readAll(path("kept")), QByteArray("an older file"));
}

TEST_F(SubjectCryptTest, FullDiskDuringEncryptionLeavesNothingThatLooksValid)
{
    const QByteArray sm2 = encCert("sm2");
    ASSERT_TRUE(writeAll(path("plain"), pattern(1 << 20)));
    // A child with a file size limit: writes past it fail as on a full disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{256 << 10, 256 << 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int rv = encryptFile(path("plain"), path("env"), sm2);
        _exit(rv == 0x51 && host.lastError == 0x51 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(leftovers(), QStringList({"plain"}));
}

// A crypto peer whose content encryption fails after a number of good pieces: a failure that comes
// after the output is mapped and partly written.
class FailingContentPeer : public kUtilityPlugin
{
public:
    explicit FailingContentPeer(int goodPieces) : m_left(goodPieces) {}
    int sm4EncryptContent(const unsigned char* key, int keyLen, const unsigned char* in, int inLen,
                          unsigned char* out, int* outLen) override
    {
        return m_left-- > 0 ? kUtilityPlugin::sm4EncryptContent(key, keyLen, in, inLen, out, outLen) : 0;
    }
    int aesEncryptContent(const unsigned char* key, int keyLen, const unsigned char* in, int inLen,
                          unsigned char* out, int* outLen) override
    {
        return m_left-- > 0 ? kUtilityPlugin::aesEncryptContent(key, keyLen, in, inLen, out, outLen) : 0;
    }

private:
    int m_left;
};

TEST_F(SubjectCryptTest, AFailureAfterTheOutputIsMappedKeepsTheOldFile)
{
    // More than one piece of content, so that the second can fail after the first is written.
    ASSERT_TRUE(writeAll(path("plain"), pattern(9 << 20)));
    const QByteArray old = "the envelope written yesterday";
    for (const char* container : {"sm2", "rsa"}) {
        for (int goodPieces : {0, 1}) {
            SCOPED_TRACE(std::string(container) + ", good pieces " + std::to_string(goodPieces));
            const QByteArray cert = encCert(container);
            ASSERT_TRUE(writeAll(path("env"), old));
            FailingContentPeer failing(goodPieces);
            host.add(&failing);
            kRuntime::resetPeers();
            kRuntime::setUKeyPlugin(&ukey);
            EXPECT_EQ(encryptFile(path("plain"), path("env"), cert), 0x612);
            host.add(&utility);
            kRuntime::resetPeers();
            kRuntime::setUKeyPlugin(&ukey);
            EXPECT_EQ(readAll(path("env")), old);
            EXPECT_EQ(leftovers(), QStringList({"env", "plain"}));
        }
    }
}

// A crypto peer that changes the file being encrypted once the first piece has been read:
// someone cutting the file short (or adding to it) while the Host reads it.
class FileChangingPeer : public kUtilityPlugin
{
public:
    FileChangingPeer(const QString& path, qint64 size) : m_path(QFile::encodeName(path)), m_size(size) {}
    int sm4EncryptContent(const unsigned char* key, int keyLen, const unsigned char* in, int inLen,
                          unsigned char* out, int* outLen) override
    {
        change();
        return kUtilityPlugin::sm4EncryptContent(key, keyLen, in, inLen, out, outLen);
    }
    int aesEncryptContent(const unsigned char* key, int keyLen, const unsigned char* in, int inLen,
                          unsigned char* out, int* outLen) override
    {
        change();
        return kUtilityPlugin::aesEncryptContent(key, keyLen, in, inLen, out, outLen);
    }

private:
    void change()
    {
        if (!m_changed) {
            EXPECT_EQ(::truncate(m_path.constData(), m_size), 0);
        }
        m_changed = true;
    }
    QByteArray m_path;
    qint64 m_size;
    bool m_changed = false;
};

// The same on the key's side: the envelope changes after the first piece is decrypted.
class EnvelopeChangingKey : public kUKeyPlugin
{
public:
    EnvelopeChangingKey(Host* host, const QString& path, qint64 size)
        : kUKeyPlugin(host, &kUKeyPlugin::configuredOptions), m_path(QFile::encodeName(path)), m_size(size)
    {
    }
    int KeyDecrypt(int key, long sessionKey, const unsigned char* data, int len, unsigned char* out,
                   int* outLen) override
    {
        if (!m_changed) {
            EXPECT_EQ(::truncate(m_path.constData(), m_size), 0);
        }
        m_changed = true;
        return kUKeyPlugin::KeyDecrypt(key, sessionKey, data, len, out, outLen);
    }

private:
    QByteArray m_path;
    qint64 m_size;
    bool m_changed = false;
};

// Cut short while read, the input used to be a mapping that faulted (SIGBUS killed the Host and
// left the full-size work file). Now each case answers its code, the Host lives on, and nothing
// new is left; an envelope already under the name is kept.
TEST_F(SubjectCryptTest, AFileChangedWhileItIsReadGivesACodeAndLeavesNothing)
{
    const qint64 size = kChunk + (1 << 20); // two pieces
    const QByteArray data = pattern(static_cast<int>(size));
    const QByteArray old = "the envelope written yesterday";
    const struct
    {
        const char* name;
        qint64 size;
    } cases[] = {
        {"cut inside the second piece", kChunk + 4096},
        {"cut inside the first piece", 1000},
        {"cut to nothing", 0},
        {"grown by a byte", size + 1},
    };
    for (const char* container : {"sm2", "rsa"}) {
        const QByteArray cert = encCert(container);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(container) + ", " + c.name);
            ASSERT_TRUE(writeAll(path("plain"), data));
            ASSERT_TRUE(writeAll(path("env"), old));
            FileChangingPeer changing(path("plain"), c.size);
            host.add(&changing);
            kRuntime::resetPeers();
            kRuntime::setUKeyPlugin(&ukey);
            host.log.clear();
            EXPECT_EQ(encryptFile(path("plain"), path("env"), cert), 0x52);
            EXPECT_EQ(host.lastError, 0x52);
            EXPECT_TRUE(logged("kSubjectObject::EncryptFileW", " End K_FILE_CHANGED")) << host.log.join("\n").toStdString();
            host.add(&utility);
            kRuntime::resetPeers();
            kRuntime::setUKeyPlugin(&ukey);
            EXPECT_EQ(readAll(path("env")), old);
            EXPECT_EQ(leftovers(), QStringList({"env", "plain"}));
        }
    }

    // An envelope cut short while it is decrypted, on the key's side.
    const QByteArray cert = encCert("sm2");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("decrypting, ") + c.name);
        ASSERT_TRUE(writeAll(path("plain"), data));
        ASSERT_EQ(encryptFile(path("plain"), path("env"), cert), 0);
        const qint64 envSize = readAll(path("env")).size();
        EnvelopeChangingKey changing(&host, path("env"), c.size == size + 1 ? envSize + 1 : c.size);
        kRuntime::setUKeyPlugin(&changing);
        EXPECT_EQ(decryptFile(path("env"), path("back")), 0x52);
        EXPECT_EQ(host.lastError, 0x52);
        kRuntime::setUKeyPlugin(&ukey);
        EXPECT_EQ(leftovers(), QStringList({"env", "plain"}));
    }
}

// The envelope reader sees the file's first and last MiB over zeros; the content comes from the
// file as it is decrypted. Envelopes cut short, or followed by other bytes, read as before.
TEST_F(SubjectCryptTest, EnvelopeFilesReadInPiecesAsWhole)
{
    const QByteArray cert = encCert("rsa");
    const QByteArray data = pattern(3 << 20);
    ASSERT_TRUE(writeAll(path("plain"), data));
    ASSERT_EQ(encryptFile(path("plain"), path("env"), cert), 0);
    const QByteArray envelope = readAll(path("env"));
    const struct
    {
        const char* name;
        QByteArray bytes;
        int code;
    } cases[] = {
        {"whole", envelope, 0},
        {"two MiB of other bytes after it", envelope + QByteArray(2 << 20, '\x5a'), 0},
        {"a byte after it", envelope + "x", 0},
        {"cut by a byte", envelope.left(envelope.size() - 1), 0x620},
        {"cut to its first MiB", envelope.left(1 << 20), 0x620},
        {"only its head", envelope.left(400), 0x620},
        {"nothing", QByteArray(), 0x620},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeAll(path("env"), c.bytes));
        EXPECT_EQ(decryptFile(path("env"), path("back")), c.code);
        if (c.code == 0) {
            EXPECT_TRUE(readAll(path("back")) == data);
            ASSERT_TRUE(QFile::remove(path("back")));
        }
        EXPECT_EQ(leftovers(), QStringList({"env", "plain"}));
    }
}

// The envelope reader sees a file's first MiB for everything before the content: an envelope
// whose content starts exactly there opens, one a byte later is refused; in memory both open.
TEST_F(SubjectCryptTest, EnvelopeFilesOpenWithUpToAMiBBeforeTheContent)
{
    const QByteArray cert = encCert("sm2");
    const QByteArray data = pattern(1000);
    ASSERT_TRUE(writeAll(path("plain"), data));
    ASSERT_EQ(encryptFile(path("plain"), path("env"), cert), 0);
    const QByteArray envelope = readAll(path("env"));
    kDigtEnvelopeData opened;
    ASSERT_TRUE(opened.openEnvelope(reinterpret_cast<const uint8_t*>(envelope.constData()), envelope.size()));
    const int contentLength = static_cast<int>(opened.contentLength());
    // The content is the envelope's last element: it starts where its length before the end says.
    const int base = withOriginatorInfo(envelope, 0).size() - contentLength;
    for (const int beyond : {0, 1}) {
        SCOPED_TRACE(beyond);
        const QByteArray grown = withOriginatorInfo(envelope, (1 << 20) - base + beyond);
        ASSERT_EQ(grown.size() - contentLength, (1 << 20) + beyond);
        ASSERT_TRUE(writeAll(path("env"), grown));
        EXPECT_EQ(decryptFile(path("env"), path("back")), beyond ? 0x620 : 0);
        EXPECT_EQ(readAll(path("back")) == data, !beyond);
        QFile::remove(path("back"));
        const Answer inMemory = decrypt(grown.toBase64());
        EXPECT_EQ(inMemory.code, 0);
        EXPECT_TRUE(QByteArray::fromBase64(inMemory.ret) == data);
    }
}

TEST_F(SubjectCryptTest, TwoProcessesEncryptAtOnce)
{
    const QByteArray rsa = encCert("rsa");
    const QByteArray a = pattern(kChunk + 1000);
    const QByteArray b = pattern(kChunk + 3000).toBase64().left(kChunk + 3000);
    ASSERT_TRUE(writeAll(path("a"), a));
    ASSERT_TRUE(writeAll(path("b"), b));
    // Each work file is its own: neither run can read or cut the other's content.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(encryptFile(path("a"), path("a.env"), rsa) == 0 ? 0 : 1);
    EXPECT_EQ(encryptFile(path("b"), path("b.env"), rsa), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(decryptFile(path("a.env"), path("a.back")), 0);
    ASSERT_EQ(decryptFile(path("b.env"), path("b.back")), 0);
    EXPECT_TRUE(readAll(path("a.back")) == a);
    EXPECT_TRUE(readAll(path("b.back")) == b);
    EXPECT_EQ(leftovers(), QStringList({"a", "a.back", "a.env", "b", "b.back", "b.env"}));
}

TEST_F(SubjectCryptTest, OpenSslOpensRsaEnvelopes)
{
    const QByteArray data = pattern(100000);
    ASSERT_TRUE(writeAll(path("plain"), data));
    ASSERT_EQ(encryptFile(path("plain"), path("env"), fixture("rsa_ee_sha256.der").toBase64()), 0);
    QProcess openssl;
    openssl.start("openssl", {"cms", "-decrypt", "-binary", "-inform", "DER", "-in", path("env"), "-inkey",
                              kFixtures + "testkey_rsa_ee.pem", "-out", path("back")});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    EXPECT_TRUE(readAll(path("back")) == data);
}

TEST_F(SubjectCryptTest, OpenSslOpensSm2EnvelopesWithSm2AndSm4)
{
    const QByteArray data = pattern(70000);
    ASSERT_TRUE(writeAll(path("plain"), data));
    ASSERT_EQ(encryptFile(path("plain"), path("env"), fixture("sm2_ee.der").toBase64()), 0);
    const QByteArray der = readAll(path("env"));
    kDigtEnvelopeData envelope;
    ASSERT_TRUE(envelope.openEnvelope(reinterpret_cast<const uint8_t*>(der.constData()), der.size()));
    const QByteArray pem = fixture("testkey_sm2_ee.pem");
    const kOssl<BIO> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    const kOssl<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(key);
    // The recipient holds the GM/T 0009 ciphertext SEQUENCE, which OpenSSL's SM2 takes as it is.
    const kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    const QByteArray& wrapped = envelope.recipient(0)->encryptedKey;
    unsigned char contentKey[64];
    size_t keyLen = sizeof contentKey;
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), contentKey, &keyLen, reinterpret_cast<const unsigned char*>(wrapped.constData()),
                               wrapped.size()),
              1);
    ASSERT_EQ(keyLen, 16u);
    const kOssl<EVP_CIPHER_CTX> sm4(EVP_CIPHER_CTX_new());
    QByteArray plain(static_cast<int>(envelope.contentLength()) + 16, '\0');
    int len = 0;
    int tail = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    ASSERT_EQ(EVP_DecryptInit_ex(sm4.get(), EVP_sm4_ecb(), nullptr, contentKey, nullptr), 1);
    ASSERT_EQ(EVP_DecryptUpdate(sm4.get(), out, &len, envelope.content(), static_cast<int>(envelope.contentLength())), 1);
    ASSERT_EQ(EVP_DecryptFinal_ex(sm4.get(), out + len, &tail), 1);
    plain.resize(len + tail);
    EXPECT_TRUE(plain == data);
}

TEST_F(SubjectCryptTest, DecryptFileOpensWhatOpenSslMakesForTheTokensRsaCertificate)
{
    const QByteArray data = pattern(50000);
    ASSERT_TRUE(writeAll(path("plain"), data));
    QByteArray pem = "-----BEGIN CERTIFICATE-----\n";
    const QByteArray b64 = encCert("rsa");
    for (int i = 0; i < b64.size(); i += 64)
        pem += b64.mid(i, 64) + "\n";
    pem += "-----END CERTIFICATE-----\n";
    ASSERT_TRUE(writeAll(path("cert.pem"), pem));
    QProcess openssl;
    // ECB with AES-128: the session key the token makes from an RSA-wrapped key.
    openssl.start("openssl", {"cms", "-encrypt", "-binary", "-aes-128-ecb", "-in", path("plain"), "-outform", "DER",
                              "-out", path("env"), path("cert.pem")});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    ASSERT_EQ(decryptFile(path("env"), path("back")), 0);
    EXPECT_TRUE(readAll(path("back")) == data);
}
