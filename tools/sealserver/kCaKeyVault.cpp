// The demo CA's private key at rest, sealed under a key from the administrator's file.
#include "kCaKeyVault.h"

#include <openssl/crypto.h>

#include "kBase64.h"
#include "kGcmBox.h"
#include "kSealServerStore.h"
#include "kSecretFile.h"

namespace {

// Binds the box to its role and to the one CA certificate it belongs with.
const std::string kRole = "kseal ca key\n";

const unsigned char* bytes(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }

} // namespace

std::string kCaKeyVault::sealCommand(const std::string& dbPath)
{
    return "ksealserver seal-ca --db " + (dbPath.empty() ? std::string("FILE") : dbPath) + " --ca-key-file KEYFILE";
}

bool kCaKeyVault::readKeyFile(const std::string& keyFile, kSecureBytes& key, std::string& error)
{
    kSecureBytes text;
    if (!kSecretFile::read(keyFile, kSecretFile::kMaxKeyFileBytes, kSecretFile::Access::OwnerOnly, text, error))
        return false;
    QByteArray decoded;
    const bool read = Base64DecodeStrict(std::string(reinterpret_cast<const char*>(text.data()), text.size()), decoded)
                      && decoded.size() == static_cast<int>(kKeyLen);
    if (read)
        key = kSecureBytes(bytes(decoded), kKeyLen);
    if (!decoded.isEmpty())
        OPENSSL_cleanse(decoded.data(), static_cast<std::size_t>(decoded.size()));
    if (!read)
        error = keyFile + " does not hold Base64 of " + std::to_string(kKeyLen)
                + " bytes (make one with: openssl rand -base64 32 > FILE; chmod 600 FILE)";
    return read;
}

bool kCaKeyVault::store(kSealServerStore& db, const kSecureBytes& key, const QByteArray& caCert,
                        const QByteArray& keyDer)
{
    const std::string box =
        kGcmBox::seal(key, kRole + caCert.toStdString(), bytes(keyDer), static_cast<std::size_t>(keyDer.size()));
    return !box.empty() && db.setMeta(kSealedName, QByteArray::fromStdString(box));
}

bool kCaKeyVault::holdsPlainKey(kSealServerStore& db)
{
    QByteArray plain;
    const bool held = db.meta(kPlainName, plain);
    if (!plain.isEmpty())
        OPENSSL_cleanse(plain.data(), static_cast<std::size_t>(plain.size()));
    return held;
}

bool kCaKeyVault::load(kSealServerStore& db, const std::string& dbPath, const kSecureBytes& key, QByteArray& keyDer,
                       std::string& error)
{
    QByteArray caCert, box;
    if (!db.meta("caCert", caCert)) {
        error = "the database holds no CA: run ksealserver init first";
        return false;
    }
    if (!db.meta(kSealedName, box)) {
        error = holdsPlainKey(db) ? "the CA key in the database is not sealed; seal it once with: " + sealCommand(dbPath)
                                  : "the database holds no CA key";
        return false;
    }
    kSecureBytes plain;
    if (!kGcmBox::open(key, kRole + caCert.toStdString(), box.toStdString(), plain)) {
        error = "the CA key does not open with this key file (it was sealed under another one)";
        return false;
    }
    keyDer = QByteArray(reinterpret_cast<const char*>(plain.data()), static_cast<int>(plain.size()));
    return true;
}

bool kCaKeyVault::sealExisting(const std::string& dbPath, const kSecureBytes& key, std::string& error)
{
    kSealServerStore db;
    if (!db.open(dbPath, false)) {
        error = db.lastError();
        return false;
    }
    QByteArray caCert, plain, sealed;
    if (!db.meta("caCert", caCert) || !db.meta(kPlainName, plain)) {
        error = db.meta(kSealedName, sealed) ? "the CA key in " + dbPath + " is sealed already"
                                             : "the database holds no CA key";
        return false;
    }
    const bool done = db.begin() && store(db, key, caCert, plain) && db.removeMeta(kPlainName) && db.commit();
    OPENSSL_cleanse(plain.data(), static_cast<std::size_t>(plain.size()));
    if (!done) {
        error = db.lastError().empty() ? "cannot seal the CA key" : db.lastError();
        db.rollback();
        return false;
    }
    // secure_delete overwrote the row; the rebuild leaves no freed page behind either.
    if (!db.vacuum()) {
        error = "the CA key is sealed, but the file could not be rebuilt: " + db.lastError();
        return false;
    }
    return true;
}
