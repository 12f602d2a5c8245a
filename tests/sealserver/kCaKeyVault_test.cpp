// The CA key at rest: the key file's rules at their limits, the database alone not giving the key
// away, and an old database's unsealed key refused until it is sealed.
#include <string>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>

#include "kCaKeyVault.h"
#include "kOsslHandles.h"
#include "kRuntime.h"
#include "kSealServerAdmin.h"
#include "kSealServerStore.h"
#include "kServerCrypto.h"
#include "kSm2TestSigner.h"

namespace {

// The admin tests show that init refuses kCheap - 1, so this is the lowest iteration count init
// takes, and each init stays quick.
constexpr int kCheap = 1000;
// Owner read and write is the mode the key file cases are written with unless a case asks for
// another.
const QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

class CaKeyVault : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Each test gets a fresh random vault key of kKeyLen bytes. RAND_bytes returns 1 only on
        // success.
        ASSERT_EQ(RAND_bytes(key.data(), static_cast<int>(key.size())), 1);
    }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    std::string db() const { return path("s.db"); }

    // Truncates, writes every byte, and only then sets the requested mode. It gives false if any
    // of the three steps fails, so a case never runs against a half-written file.
    bool write(const std::string& file, const QByteArray& bytes, QFile::Permissions permissions = kOwnerOnly)
    {
        QFile f(QString::fromStdString(file));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size()
               && f.setPermissions(permissions);
    }
    static QByteArray readAll(const std::string& file)
    {
        QFile f(QString::fromStdString(file));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The CA key's DER as export-ca writes it (with the right key).
    QByteArray exportedKey()
    {
        std::string error;
        const std::string cert = path("export.cer"), keyFile = path("export.key");
        // Earlier export files are removed first because exportCa never replaces an existing file.
        // Without this, a second call in one test would fail.
        QFile::remove(QString::fromStdString(cert));
        QFile::remove(QString::fromStdString(keyFile));
        EXPECT_TRUE(kSealServerAdmin::exportCa(db(), key, cert, keyFile, error)) << error;
        return readAll(keyFile);
    }
    // The private scalar of a PKCS#8 key: what must never be readable from the database.
    static QByteArray scalarOf(const QByteArray& der)
    {
        // Parses the PKCS#8 DER and pulls the private BIGNUM. A parse failure gives an empty
        // array, which callers reject through their size-32 assertion.
        kOssl<EVP_PKEY> k = kServerCrypto::privateKeyFromDer(der);
        BIGNUM* d = nullptr;
        if (!k || EVP_PKEY_get_bn_param(k.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1)
            return {};
        QByteArray out(32, '\0');
        // Left-pads to 32 bytes, so a scalar with leading zero bytes still compares at its full
        // width against the database file. BN_clear_free wipes the number before freeing it.
        BN_bn2binpad(d, reinterpret_cast<unsigned char*>(out.data()), 32);
        BN_clear_free(d);
        return out;
    }

    QTemporaryDir dir;
    // The vault key handed to every admin call in the fixture. The tests below use a second random
    // key to show that only this one opens the CA key.
    kSecureBytes key{kCaKeyVault::kKeyLen};
    const QByteArray userId = kRuntime::sm2UserId();
};

TEST_F(CaKeyVault, KeyFileRulesAtTheirLimits)
{
    // 32 bytes give 44 Base64 characters, ending in one '=' pad.
    const QByteArray good = QByteArray(32, '\x5a').toBase64();
    QByteArray atLimit = good + "\n";
    // 44 characters plus the line break make 45, and 979 spaces bring the file to exactly 1024
    // bytes. This shows that trailing whitespace is accepted and that the limit counts the whole
    // file.
    atLimit += QByteArray(1024 - atLimit.size(), ' ');
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QFile::Permissions permissions;
        // A substring the error must contain. An empty one means the read must succeed, and since
        // find("") returns 0 the substring check then passes on its own.
        const char* error; // empty: read
    } cases[] = {
        {"Base64 of 32 bytes and a line break", good + "\n", kOwnerOnly, ""},
        {"wrapped over two lines", good.left(20) + "\r\n" + good.mid(20) + "\r\n", kOwnerOnly, ""},
        {"read-only for the owner", good, QFile::ReadOwner, ""},
        {"exactly 1024 bytes", atLimit, kOwnerOnly, ""},
        {"1025 bytes", atLimit + " ", kOwnerOnly, "longer than 1024 bytes"},
        {"readable by the group", good, kOwnerOnly | QFile::ReadGroup, "open to other users (mode 0640)"},
        {"readable by others", good, kOwnerOnly | QFile::ReadOther, "open to other users (mode 0604)"},
        {"31 bytes", QByteArray(31, 'k').toBase64(), kOwnerOnly, "does not hold Base64 of 32 bytes"},
        {"33 bytes", QByteArray(33, 'k').toBase64(), kOwnerOnly, "does not hold Base64 of 32 bytes"},
        {"no padding", good.left(43), kOwnerOnly, "does not hold Base64 of 32 bytes"},
        {"URL-safe digits", QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding), kOwnerOnly,
         "does not hold Base64 of 32 bytes"},
        {"raw 32 bytes", QByteArray(32, '\x5a'), kOwnerOnly, "does not hold Base64 of 32 bytes"},
        {"empty", QByteArray(), kOwnerOnly, "does not hold Base64 of 32 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("key");
        // The previous case may have left the file read-only for the owner, which would make the
        // open for writing fail. So the mode is reset before each rewrite.
        QFile::setPermissions(QString::fromStdString(file), kOwnerOnly);
        ASSERT_TRUE(write(file, c.bytes, c.permissions));
        kSecureBytes read;
        std::string error;
        const bool ok = kCaKeyVault::readKeyFile(file, read, error);
        EXPECT_EQ(ok, std::string(c.error).empty()) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        if (ok) {
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(read.data()), static_cast<int>(read.size())),
                      QByteArray(32, '\x5a'));
        }
    }
    kSecureBytes read;
    std::string error;
    // A missing path reports "cannot read". A directory and "-" are refused as well, so the key
    // cannot come from standard input.
    EXPECT_FALSE(kCaKeyVault::readKeyFile(path("missing"), read, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    EXPECT_FALSE(kCaKeyVault::readKeyFile(path("folder"), read, error));
    EXPECT_FALSE(kCaKeyVault::readKeyFile("-", read, error)) << "a kept key is a file, not standard input";
}

// What a copy of the database gives: the CA certificate, and nothing of its key without the file.
TEST_F(CaKeyVault, TheDatabaseAloneDoesNotGiveTheCaKey)
{
    kSealServerAdmin::InitResult result;
    std::string error;
    ASSERT_TRUE(kSealServerAdmin::init(db(), key, "demo", "pw", kCheap, userId, result, error)) << error;
    const QByteArray der = exportedKey();
    const QByteArray scalar = scalarOf(der);
    ASSERT_EQ(scalar.size(), 32);
    // The raw file bytes are searched for both the whole DER and the bare 32-byte scalar, so
    // neither form of the key sits in the file unsealed.
    const QByteArray file = readAll(db());
    ASSERT_FALSE(file.isEmpty());
    EXPECT_FALSE(file.contains(der));
    EXPECT_FALSE(file.contains(scalar));
    {
        kSealServerStore store;
        ASSERT_TRUE(store.open(db(), false));
        QByteArray plain;
        EXPECT_FALSE(store.meta(kCaKeyVault::kPlainName, plain));
        EXPECT_FALSE(kCaKeyVault::holdsPlainKey(store));
    }

    // Another key opens nothing and changes nothing.
    kSecureBytes other(kCaKeyVault::kKeyLen);
    ASSERT_EQ(RAND_bytes(other.data(), static_cast<int>(other.size())), 1);
    // Every call with the wrong key fails: export, makeSeal and a second init. The account count
    // that stays at 1 shows the failed init added nothing.
    EXPECT_FALSE(kSealServerAdmin::exportCa(db(), other, path("o.cer"), path("o.key"), error));
    EXPECT_NE(error.find("does not open with this key file"), std::string::npos) << error;
    QByteArray seal;
    std::string esId;
    EXPECT_FALSE(kSealServerAdmin::makeSeal(db(), other, kSm2TestSigner().selfSignedCert("K"), "Seal", userId, seal,
                                            esId, error));
    EXPECT_FALSE(kSealServerAdmin::init(db(), other, "second", "pw", kCheap, userId, result, error));
    kSealServerStore store;
    ASSERT_TRUE(store.open(db(), false));
    EXPECT_EQ(store.count(kSealServerStore::Table::Accounts), 1);
    // The right key still does, and gives the same CA key.
    EXPECT_TRUE(kSealServerAdmin::init(db(), key, "second", "pw", kCheap, userId, result, error)) << error;
    EXPECT_EQ(exportedKey(), der);
}

// A database made before the key was sealed: serve still opens it, everything that uses the key
// refuses it and names the one command that seals it; after that command no byte of it is left.
TEST_F(CaKeyVault, AnUnsealedKeyIsRefusedUntilSealed)
{
    kSealServerAdmin::InitResult result;
    std::string error;
    ASSERT_TRUE(kSealServerAdmin::init(db(), key, "demo", "pw", kCheap, userId, result, error)) << error;
    const QByteArray der = exportedKey();
    {
        kSealServerStore store;
        ASSERT_TRUE(store.open(db(), false));
        // Mimics an older database by dropping the sealed entry and storing the DER under the
        // plain name. The store closes at the end of the scope, before the admin calls open the
        // file.
        ASSERT_TRUE(store.removeMeta(kCaKeyVault::kSealedName));
        ASSERT_TRUE(store.setMeta(kCaKeyVault::kPlainName, der));
        EXPECT_TRUE(kCaKeyVault::holdsPlainKey(store));
    }
    // Confirms the scalar really is in the file now, so its absence after sealing means something.
    ASSERT_TRUE(readAll(db()).contains(scalarOf(der)));

    // exportCa and makeSeal must name the full command with this database's path. init's error is
    // checked only for the command name.
    const std::string command = "ksealserver seal-ca --db " + db() + " --ca-key-file KEYFILE";
    EXPECT_FALSE(kSealServerAdmin::exportCa(db(), key, path("c.cer"), "", error));
    EXPECT_NE(error.find(command), std::string::npos) << error;
    QByteArray seal;
    std::string esId;
    EXPECT_FALSE(kSealServerAdmin::makeSeal(db(), key, kSm2TestSigner().selfSignedCert("K"), "Seal", userId, seal, esId,
                                            error));
    EXPECT_NE(error.find(command), std::string::npos) << error;
    EXPECT_FALSE(kSealServerAdmin::init(db(), key, "second", "pw", kCheap, userId, result, error));
    EXPECT_NE(error.find("ksealserver seal-ca"), std::string::npos) << error;

    // Sealing removes every trace of the DER and the scalar while export still returns the same
    // key. A second sealExisting fails with "sealed already" and changes nothing.
    ASSERT_TRUE(kCaKeyVault::sealExisting(db(), key, error)) << error;
    const QByteArray file = readAll(db());
    EXPECT_FALSE(file.contains(der));
    EXPECT_FALSE(file.contains(scalarOf(der)));
    EXPECT_EQ(exportedKey(), der);
    EXPECT_FALSE(kCaKeyVault::sealExisting(db(), key, error));
    EXPECT_NE(error.find("sealed already"), std::string::npos) << error;
}

} // namespace
