// Helpers of the envelope tests: fixture files, sealing through the utility peer, and the
// OpenSSL side (key pieces, decryption, DER pieces, the CLI).
#pragma once

#include <QByteArray>
#include <QString>

class kEnvelopeTestKit
{
public:
    kEnvelopeTestKit() = delete;

    // An envelope made the way the subject encryption makes one, with the peer of kRuntime.
    struct Sealed
    {
        QByteArray envelope;
        QByteArray key;     // the 16-byte content key
        QByteArray wrapped; // the key as the peer wrapped it (SM2: raw, without the 04 octet)
    };
    // SM2 path (GM form, SM4, key algorithm 1.2.156.10197.1.301.3) or RSA path (PKCS#7 form,
    // AES-128, key algorithm 1.2.840.113549.1.1.1), chosen by the certificate's key. Envelope
    // empty on any failure.
    static Sealed seal(const QByteArray& certDer, const QByteArray& data);

    // From here on everything goes straight to OpenSSL (C API or the openssl command),
    // independent of the system's own code, so that it can stand as the other side of every
    // interop check.

    // Path and bytes of a file in the certificate fixture folder ("rsa_ee_sha256.der").
    static QString fixturePath(const char* name);
    static QByteArray fixture(const char* name);

    // The certificate's key as the utility peer takes it: DER RSAPublicKey for RSA, 04 || X || Y
    // for SM2. Empty when the certificate does not read.
    static QByteArray publicKey(const QByteArray& certDer);
    // DER of the certificate's issuer Name and of its serial INTEGER.
    static QByteArray issuerDer(const QByteArray& certDer);
    static QByteArray serialDer(const QByteArray& certDer);

    // EVP_PKEY_decrypt with a PEM private key: RSA PKCS#1 v1.5, or SM2 (DER ciphertext, SM3).
    // Empty on failure.
    static QByteArray privateDecrypt(const QByteArray& pemKey, const QByteArray& ciphertext);
    // SM2 encryption of data to the certificate's key by OpenSSL: DER SM2 ciphertext.
    static QByteArray sm2Encrypt(const QByteArray& certDer, const QByteArray& data);
    // ECB decryption with PKCS#7 padding; cipher is an OpenSSL name ("SM4-ECB", "AES-128-ECB").
    static QByteArray ecbDecrypt(const char* cipher, const QByteArray& key, const QByteArray& data);
    static QByteArray sha256(const QByteArray& data);

    // DER pieces for hand-made structures: any tag with a definite length, and an OID.
    static QByteArray tlv(int tag, const QByteArray& content);
    static QByteArray oid(const char* dotted);

    // Runs a shell command with stdout and stderr captured into *output (when given). Returns
    // the exit status, -1 when it did not run.
    static int run(const QString& command, QByteArray* output = nullptr);
    static QString quote(const QString& path);

    static bool writeFile(const QString& path, const QByteArray& data);
    static QByteArray readFile(const QString& path);
};
