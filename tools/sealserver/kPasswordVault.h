// An account's password check and its private key at rest: the seal server's scheme of the
// toolkit's password box.
#pragma once

#include <string>

#include <QByteArray>

#include "kPasswordBox.h"

// PBKDF2-HMAC-SHA512(password, 16-byte random salt, iterations) gives 64 bytes: the first 32
// are kept as the verifier (the salted hash), the last 32 are the key that seals the secret
// with AES-256-GCM (random 12-byte nonce), no additional data. Neither the password nor the
// secret is stored. The record's fields are the database's columns.
class kPasswordVault
{
public:
    kPasswordVault() = delete;

    // OWASP's figure for PBKDF2-HMAC-SHA512; about 0.2 s per check on a current core.
    static constexpr int kIterations = 210000;
    // The range a deployment may choose from (NIST SP 800-132 asks for 1000 at least).
    static constexpr int kMinIterations = 1000;
    static constexpr int kMaxIterations = 10000000;
    static const kPasswordBox::Scheme kScheme;

    struct Record
    {
        QByteArray salt;
        int iterations = 0;
        QByteArray verifier;
        QByteArray box; // nonce (12) || ciphertext || tag (16)
    };

    // A new record for password holding secret, hashed with the given iterations; false when
    // they are out of range or the library fails.
    [[nodiscard]] static bool seal(const std::string& password, const QByteArray& secret, Record& out,
                                   int iterations = kIterations);
    // The secret when password is the record's (compared in constant time); false for a wrong
    // password, a damaged record or a box that does not authenticate.
    [[nodiscard]] static bool open(const std::string& password, const Record& record, QByteArray& secret);
};
