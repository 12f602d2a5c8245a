// Test-side SM2 signer on OpenSSL: key pairs, self-signed certificates, signatures and checks.
#pragma once

#include <memory>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "kOsslHandles.h"

// An SM2 key pair made at run time (or read from a PEM test key) that signs with SM3 and a
// distinguishing ID, the way a seal maker or a UKey would. It signs and checks with OpenSSL's own
// SM2 (EVP_DigestSign with the ID set on the key context), not with the toolkit's Z, so that it
// stands as an independent reference in tests; only its certificate comes from the toolkit's
// issuer.
class kSm2TestSigner
{
public:
    // The configured ID of the system and the GM/T 0009 default.
    static constexpr const char* kSystemId = "4427093696512046";
    static constexpr const char* kDefaultId = "1234567812345678";

    // Fresh random key pair.
    kSm2TestSigner();
    // Key from a PEM private key (e.g. a fixture test key); valid() is false when it does not read.
    explicit kSm2TestSigner(const QByteArray& pemPrivateKey);
    kSm2TestSigner(const kSm2TestSigner&) = delete;
    kSm2TestSigner& operator=(const kSm2TestSigner&) = delete;

    bool valid() const { return m_key != nullptr; }
    // The key pair, owned by the signer.
    EVP_PKEY* key() const { return m_key.get(); }
    // X || Y, 64 bytes.
    QByteArray publicKey() const;

    // Self-signed X.509 v3 certificate (DER) for this key, SM3withSM2, subject CN = commonName.
    // A null notBefore/notAfter means now - 1 day / now + 365 days.
    QByteArray selfSignedCert(const QString& commonName, QDateTime notBefore = QDateTime(),
                              QDateTime notAfter = QDateTime()) const;

    // DER SM2 signature (SEQUENCE of r and s) of SM3(Z || data), Z computed with userId.
    QByteArray sign(const QByteArray& data, const QByteArray& userId = kSystemId) const;
    // The same with any SM2 key pair (borrowed).
    static QByteArray sign(EVP_PKEY* key, const QByteArray& data, const QByteArray& userId);
    // The same signature as raw r || s, 64 bytes.
    QByteArray signRaw(const QByteArray& data, const QByteArray& userId = kSystemId) const;

    // OpenSSL's own SM2 check (EVP_DigestVerify with the ID) of a DER signature over data for the
    // 64-byte public key X || Y.
    static bool verify(const QByteArray& publicKey, const QByteArray& data,
                       const QByteArray& derSignature, const QByteArray& userId = kSystemId);

    // r || s (64 bytes) from a DER signature; empty when it does not read.
    static QByteArray derToRaw(const QByteArray& der);
    // Minimal DER from r || s; empty unless 64 bytes.
    static QByteArray rawToDer(const QByteArray& raw);
    // DER whose INTEGERs carry r and s in 32 bytes each with no 00 pad (what some issuers
    // write; a strict reader sees negative numbers). Empty unless 64 bytes.
    static QByteArray rawToUnpaddedDer(const QByteArray& raw);

    // PKCS#1 v1.5 signature of data with a PEM RSA private key; digest is an OpenSSL name
    // ("SHA256", "SHA1"). Empty on failure.
    static QByteArray rsaSign(const QByteArray& pemPrivateKey, const QByteArray& data,
                              const char* digest = "SHA256");

private:
    kOssl<EVP_PKEY> m_key;
};
