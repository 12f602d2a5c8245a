// The offline commands of the reference seal server: init (CA, accounts, seals), bind (USB key
// to account), export-ca and make-seal (what a USB key needs to sign with a seal of this server).
#pragma once

#include <string>

#include <QByteArray>

#include "kSecureBytes.h"

class kSealServerStore;

class kSealServerAdmin
{
public:
    kSealServerAdmin() = delete;

    static constexpr const char* kDefaultAccount = "demo";

    struct InitResult
    {
        bool createdCa = false;
        std::string generatedPassword; // set when no password was given
        std::string gmSealCode;        // codes of the account's two new seals
        std::string generalSealCode;
    };

    // Opens (creating when missing) the database at path. On the first run it makes the demo
    // CA (its key sealed under caSealKey, kCaKeyVault), the platform information and the renewal
    // address; later runs open the CA's key with caSealKey. Then it adds account with a fresh
    // SM2 key, a certificate from the CA, a version-4 GM seal signed by the CA's key and a
    // general seal; an empty password is replaced by a generated one. Everything or nothing is
    // written. False with error set when the account exists, a name is unusable or a step fails.
    // iterations: the cost of the password hash (kPasswordVault's range); userId: the SM2 user
    // ID the CA signs the GM seal under (the setting SM2UserId).
    static bool init(const std::string& path, const kSecureBytes& caSealKey, const std::string& account,
                     const std::string& password, int iterations, const QByteArray& userId, InitResult& result,
                     std::string& error);
    // The same on an opened store.
    static bool init(kSealServerStore& store, const kSecureBytes& caSealKey, const std::string& account,
                     const std::string& password, int iterations, const QByteArray& userId, InitResult& result,
                     std::string& error);

    // Records that the USB key with serial and signing certificate cert (DER, or Base64 text
    // with any line breaks) belongs to account. False with error set for an unknown account,
    // an empty serial or bytes that are not a certificate.
    static bool bind(const std::string& path, const std::string& account, const std::string& serial,
                     const QByteArray& cert, std::string& error);

    // Writes the demo CA's certificate (DER) to certPath and, when keyPath is not empty, its private
    // key (DER) to keyPath, so that a USB key's certificates can come from the same CA. Both files
    // are created new (never over an existing file) and readable by the owner only. caSealKey
    // opens the CA's key (kCaKeyVault).
    static bool exportCa(const std::string& path, const kSecureBytes& caSealKey, const std::string& certPath,
                         const std::string& keyPath, std::string& error);

    // A version-4 seal named name that owns cert (DER or Base64 of a USB key's signing
    // certificate), made and signed by the demo CA under the SM2 user ID userId; nothing is
    // stored. esId is its identifier. caSealKey opens the CA's key.
    static bool makeSeal(const std::string& path, const kSecureBytes& caSealKey, const QByteArray& cert,
                         const std::string& name, const QByteArray& userId, QByteArray& sealDer, std::string& esId,
                         std::string& error);

    // Exactly the DER of a certificate file in DER or Base64 (PEM markers allowed); empty
    // when it is neither.
    static QByteArray certificateBytes(const QByteArray& file);
};
