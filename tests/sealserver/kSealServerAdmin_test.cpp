// init and bind on the database: what a second run keeps, what a failed one leaves.
#include <memory>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <openssl/rand.h>

#include "eSealGM.h"
#include "eSealGeneral.h"
#include "kCaKeyVault.h"
#include "kRuntime.h"
#include "kSealServerAdmin.h"
#include "kSealServerStore.h"
#include "kServerCrypto.h"
#include "kTestContext.h"
#include "kSm2TestSigner.h"

namespace {

// init refuses kCheap - 1, so this is the lowest iteration count it takes.
constexpr int kCheap = 1000;
// The SM2 user ID seals are signed and verified under when nothing is configured.
const QByteArray kUserId = kRuntime::settingDefault(QStringLiteral("SM2UserId")).toUtf8();

class SealServerAdmin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(RAND_bytes(caKey.data(), static_cast<int>(caKey.size())), 1);
    }
    std::string db() const { return dir.filePath("s.db").toStdString(); }

    // The context given to eSealGM when it parses the seals made by init and makeSeal.
    const kTestContext context;
    QTemporaryDir dir;
    kSecureBytes caKey{kCaKeyVault::kKeyLen};
};

TEST_F(SealServerAdmin, InitMakesTheCaOnceAndAddsAccounts)
{
    kSealServerAdmin::InitResult first, second;
    std::string error;
    // An empty password makes init generate one of at least 20 characters. The first run also
    // creates the CA and leaves the database unreadable by the group and by others.
    ASSERT_TRUE(kSealServerAdmin::init(db(), caKey, "demo", "", kCheap, kUserId, first, error)) << error;
    EXPECT_TRUE(first.createdCa);
    EXPECT_GE(first.generatedPassword.size(), 20u);
    EXPECT_EQ(QFile::permissions(QString::fromStdString(db())) & (QFile::ReadGroup | QFile::ReadOther), 0);
    QByteArray ca;
    {
        kSealServerStore store;
        ASSERT_TRUE(store.open(db(), false));
        // The CA certificate is read before the second init, to show that the second run keeps it
        // unchanged.
        ASSERT_TRUE(store.meta("caCert", ca));
    }
    // The second run creates no CA, and since a password is given it generates none.
    ASSERT_TRUE(kSealServerAdmin::init(db(), caKey, "second", "pw", kCheap, kUserId, second, error)) << error;
    EXPECT_FALSE(second.createdCa);
    EXPECT_TRUE(second.generatedPassword.empty());

    kSealServerStore store;
    ASSERT_TRUE(store.open(db(), false));
    QByteArray caAfter;
    ASSERT_TRUE(store.meta("caCert", caAfter));
    EXPECT_EQ(caAfter, ca);
    EXPECT_EQ(store.count(kSealServerStore::Table::Accounts), 2);
    kSealServerStore::Account demo, other;
    ASSERT_TRUE(store.account("demo", demo));
    ASSERT_TRUE(store.account("second", other));
    // Each account gets its own certificate, issued by the stored CA and valid at the current
    // time.
    EXPECT_NE(demo.cert, other.cert);
    EXPECT_EQ(kServerCrypto::checkCert(demo.cert, ca, QDateTime::currentSecsSinceEpoch()),
              kServerCrypto::CertCheck::Valid);

    std::vector<kSealServerStore::Seal> seals;
    ASSERT_TRUE(store.sealsOf("second", seals));
    // Init makes two seals per account. The first is a GM seal whose ID is gmSealCode, which
    // verifies and holds only the account's certificate. The second is a JSON general seal with
    // the other code.
    ASSERT_EQ(seals.size(), 2u);
    EXPECT_EQ(seals[0].code, second.gmSealCode);
    std::unique_ptr<eSeal> gm(eSealGM::createSealByData(seals[0].data, context));
    ASSERT_NE(gm, nullptr);
    EXPECT_EQ(gm->verify(), ESEAL_VERIFY_OK);
    EXPECT_EQ(gm->getEsID(), second.gmSealCode);
    ASSERT_EQ(gm->getCertList().size(), 1);
    EXPECT_EQ(gm->getCertList()[0], other.cert);
    eSealGeneral general;
    ASSERT_TRUE(general.loadJson(seals[1].data.toStdString()));
    EXPECT_EQ(general.getEsID(), second.generalSealCode);
    EXPECT_EQ(general.verify(), ESEAL_VERIFY_OK);
}

TEST_F(SealServerAdmin, RefusedInitChangesNothing)
{
    kSealServerAdmin::InitResult result;
    std::string error;
    ASSERT_TRUE(kSealServerAdmin::init(db(), caKey, "demo", "pw", kCheap, kUserId, result, error));
    struct Case
    {
        const char* name;
        std::string account;
        std::string password;
        int iterations;
        const char* error;
    } cases[] = {
        {"existing account", "demo", "pw", kCheap, "account demo exists"},
        {"empty name", "", "pw", kCheap, "unusable account name"},
        {"control character", "a\nb", "pw", kCheap, "unusable account name"},
        {"name of 65 bytes", std::string(65, 'n'), "pw", kCheap, "unusable account name"},
        {"password of 1025 bytes", "new", std::string(1025, 'p'), kCheap, "password too long"},
        {"too few iterations", "new", "pw", kCheap - 1, "iterations out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        error.clear();
        // Errors are compared whole, not as substrings. Each refusal must leave the counts alone.
        EXPECT_FALSE(kSealServerAdmin::init(db(), caKey, c.account, c.password, c.iterations, kUserId, result, error));
        EXPECT_EQ(error, c.error);
    }
    // The longest name and password that are allowed.
    EXPECT_TRUE(kSealServerAdmin::init(db(), caKey, std::string(64, 'n'), std::string(1024, 'p'), kCheap, kUserId, result, error))
        << error;
    kSealServerStore store;
    ASSERT_TRUE(store.open(db(), false));
    EXPECT_EQ(store.count(kSealServerStore::Table::Accounts), 2);
    EXPECT_EQ(store.count(kSealServerStore::Table::Seals), 4);
}

TEST_F(SealServerAdmin, OnlyItsOwnDatabaseOpens)
{
    const std::string junk = dir.filePath("junk").toStdString();
    QFile f(QString::fromStdString(junk));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'j'));
    f.close();
    sqlite3* foreign = nullptr;
    const std::string other = dir.filePath("other.db").toStdString();
    // A real SQLite file with an unrelated table. Like the junk bytes, it is refused with or
    // without the create flag.
    ASSERT_EQ(sqlite3_open(other.c_str(), &foreign), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(foreign, "CREATE TABLE t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(foreign);
    // Owner-only, so that what is refused is what they hold.
    for (const std::string& path : {junk, other})
        ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(path), QFile::ReadOwner | QFile::WriteOwner));

    kSealServerStore store;
    EXPECT_FALSE(store.open(dir.filePath("missing.db").toStdString(), false));
    EXPECT_FALSE(store.open(junk, false));
    EXPECT_FALSE(store.open(junk, true));
    EXPECT_FALSE(store.open(other, false));
    EXPECT_FALSE(store.open(other, true));
    // Refusals leave a reason in lastError. A new empty file opens with create set and then opens
    // again without it.
    EXPECT_FALSE(store.lastError().empty());
    // An empty file is a new database.
    EXPECT_TRUE(store.open(dir.filePath("new.db").toStdString(), true));
    EXPECT_TRUE(store.open(dir.filePath("new.db").toStdString(), false));
}

// The file holds every password hash and the sealed CA key: made 0600, and a file that others may
// read or write is refused with the way to mend it, whatever opens it.
TEST_F(SealServerAdmin, DatabaseOpenToOtherUsersIsRefused)
{
    kSealServerAdmin::InitResult result;
    std::string error;
    ASSERT_TRUE(kSealServerAdmin::init(db(), caKey, "demo", "pw", kCheap, kUserId, result, error)) << error;
    const QString path = QString::fromStdString(db());
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    // QFile reports the User bits for the current user as well, so they are masked off before
    // comparing with the owner bits.
    EXPECT_EQ(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser), owner);
    struct Case
    {
        const char* name;
        QFile::Permissions extra;
        const char* mode;
    } cases[] = {
        {"group-readable", QFile::ReadGroup, "mode 0640"},
        {"world-readable", QFile::ReadOther, "mode 0604"},
        {"group-writable", QFile::WriteGroup, "mode 0620"},
        {"world-executable", QFile::ExeOther, "mode 0601"},
    };
    // Any extra bit is refused, even execute for others. The message names the octal mode and the
    // chmod command, and init is refused the same way.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::setPermissions(path, owner | c.extra));
        kSealServerStore store;
        EXPECT_FALSE(store.open(db(), false));
        EXPECT_NE(store.lastError().find(c.mode), std::string::npos) << store.lastError();
        EXPECT_NE(store.lastError().find("chmod 600 " + db()), std::string::npos) << store.lastError();
        EXPECT_FALSE(store.open(db(), true));
        EXPECT_FALSE(kSealServerAdmin::init(db(), caKey, "more", "pw", kCheap, kUserId, result, error));
        EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
    }
    // Back at owner-only mode the file opens, so the refusals came from the mode alone.
    ASSERT_TRUE(QFile::setPermissions(path, owner));
    kSealServerStore store;
    EXPECT_TRUE(store.open(db(), false)) << store.lastError();
}

TEST_F(SealServerAdmin, BindTakesDerOrBase64Certificates)
{
    kSealServerAdmin::InitResult result;
    std::string error;
    ASSERT_TRUE(kSealServerAdmin::init(db(), caKey, "demo", "pw", kCheap, kUserId, result, error));
    const QByteArray der = kSm2TestSigner().selfSignedCert("UKey");
    const QByteArray pem = "-----BEGIN CERTIFICATE-----\n" + der.toBase64() + "\n-----END CERTIFICATE-----\n";
    struct Case
    {
        const char* name;
        std::string account;
        std::string serial;
        QByteArray cert;
        bool bound;
    } cases[] = {
        {"DER", "demo", "K1", der, true},
        {"Base64", "demo", "K2", der.toBase64(), true},
        {"PEM", "demo", "K3", pem, true},
        {"the same pair again", "demo", "K1", der, true},
        {"unknown account", "nobody", "K4", der, false},
        {"empty serial", "demo", "", der, false},
        {"not a certificate", "demo", "K5", "not a certificate", false},
        {"DER with a trailing byte", "demo", "K6", der + "x", false},
        {"truncated DER", "demo", "K7", der.left(der.size() - 1), false},
    };
    // DER, Base64 and PEM all bind. Binding the same serial and certificate again succeeds without
    // adding a row, which is why only 3 keys are stored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kSealServerAdmin::bind(db(), c.account, c.serial, c.cert, error), c.bound) << error;
    }
    kSealServerStore store;
    ASSERT_TRUE(store.open(db(), false));
    EXPECT_EQ(store.count(kSealServerStore::Table::UKeys), 3);
    std::string owner;
    // K2 was bound from Base64 but is found with the DER, so bind stores the decoded certificate.
    // A lookup with different bytes under the same serial fails.
    EXPECT_TRUE(store.ukeyAccount("K2", der, owner));
    EXPECT_EQ(owner, "demo");
    EXPECT_FALSE(store.ukeyAccount("K2", der + "x", owner));
}

} // namespace

// What a USB key needs from the server's CA: its certificate and key for issuing, and a seal that
// owns the key's certificate, signed by the CA.
TEST_F(SealServerAdmin, ExportedCaIssuesAndMadeSealsVerify)
{
    kSealServerAdmin::InitResult result;
    std::string error;
    ASSERT_TRUE(kSealServerAdmin::init(db(), caKey, "demo", "pw", kCheap, kUserId, result, error)) << error;
    const std::string certPath = dir.filePath("ca.cer").toStdString();
    const std::string keyPath = dir.filePath("ca.key").toStdString();
    ASSERT_TRUE(kSealServerAdmin::exportCa(db(), caKey, certPath, keyPath, error)) << error;
    EXPECT_EQ(QFile::permissions(QString::fromStdString(keyPath)) & (QFile::ReadGroup | QFile::ReadOther), 0);
    QFile cert(QString::fromStdString(certPath));
    ASSERT_TRUE(cert.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kServerCrypto::isCertificate(cert.readAll()));
    // An existing certificate path is refused, and so is a database that does not exist.
    EXPECT_FALSE(kSealServerAdmin::exportCa(db(), caKey, certPath, "", error)) << "an existing file is never replaced";
    EXPECT_FALSE(kSealServerAdmin::exportCa(dir.filePath("none.db").toStdString(), caKey, dir.filePath("x").toStdString(),
                                            "", error));

    const QByteArray owner = kSm2TestSigner().selfSignedCert("UKey");
    QByteArray seal;
    std::string esId;
    // makeSeal takes the owner certificate as Base64. The seal verifies and holds exactly that
    // certificate.
    ASSERT_TRUE(kSealServerAdmin::makeSeal(db(), caKey, owner.toBase64(), "Key seal", kUserId, seal, esId, error)) << error;
    std::unique_ptr<eSeal> opened(eSealGM::createSealByData(seal, context));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->verify(), 0);
    ASSERT_EQ(opened->getCertList().size(), 1);
    EXPECT_EQ(opened->getCertList().first(), owner);
    // The CA signs under the ID it is given: a seal made for another ID fails under the built-in one.
    ASSERT_TRUE(kSealServerAdmin::makeSeal(db(), caKey, owner, "Other ID", "1111111111111111", seal, esId, error)) << error;
    opened.reset(eSealGM::createSealByData(seal, context));
    ASSERT_TRUE(opened);
    EXPECT_NE(opened->verify(), 0);
    // A non-certificate owner and an empty seal name are both refused.
    EXPECT_FALSE(kSealServerAdmin::makeSeal(db(), caKey, "not a certificate", "Key seal", kUserId, seal, esId, error));
    EXPECT_FALSE(kSealServerAdmin::makeSeal(db(), caKey, owner, "", kUserId, seal, esId, error));
}
