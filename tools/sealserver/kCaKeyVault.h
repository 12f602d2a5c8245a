// The demo CA's private key at rest: sealed in the database under a key from a file of the
// administrator's, so that the database alone does not give the CA away.
#pragma once

#include <string>

#include <QByteArray>

#include "kSecureBytes.h"

class kSealServerStore;

// The key file holds Base64 of 32 random bytes (such as `openssl rand -base64 32`), readable by
// its owner only; its key seals the CA's PKCS#8 DER in a kGcmBox bound to the CA certificate, kept
// as the database's "caKeySealed". A database made before the key was sealed keeps it as plain
// DER under "caKey": such a key is used by nothing until sealCa() has sealed it.
class kCaKeyVault
{
public:
    kCaKeyVault() = delete;

    static constexpr std::size_t kKeyLen = 32;
    static constexpr const char* kSealedName = "caKeySealed";
    static constexpr const char* kPlainName = "caKey";

    // The key of keyFile; false with error set when the file is missing, open to other users or
    // not Base64 of kKeyLen bytes.
    [[nodiscard]] static bool readKeyFile(const std::string& keyFile, kSecureBytes& key, std::string& error);

    // Stores keyDer sealed under key, bound to caCert; false when sealing or the write fails.
    [[nodiscard]] static bool store(kSealServerStore& db, const kSecureBytes& key, const QByteArray& caCert,
                                    const QByteArray& keyDer);
    // The CA key's DER from db; false with error set when the database holds no sealed key (an
    // unsealed one: with the way to seal it), or the key does not open it.
    [[nodiscard]] static bool load(kSealServerStore& db, const std::string& dbPath, const kSecureBytes& key,
                                   QByteArray& keyDer, std::string& error);
    // Whether db still keeps the CA key unsealed.
    static bool holdsPlainKey(kSealServerStore& db);

    // Seals the unsealed CA key of the database at dbPath under key, removes the plain one and
    // rebuilds the file so that none of it stays in freed pages. False with error set when there
    // is no unsealed key or a step fails (the database is then as it was).
    [[nodiscard]] static bool sealExisting(const std::string& dbPath, const kSecureBytes& key, std::string& error);

    // The command that seals an old database's key, for messages.
    static std::string sealCommand(const std::string& dbPath);
};
