// The reference seal server's use of the crypto toolkit: SM2 keys, the demo CA and its
// certificates, SM2 signatures and the certificate check.
#pragma once

#include <cstdint>
#include <string>

#include <QByteArray>

#include "kOsslHandles.h"

// Every function returns an empty result (or false / a failure value) instead of throwing.
class kServerCrypto
{
public:
    kServerCrypto() = delete;

    // A fresh SM2 key pair; null on failure.
    static kOssl<EVP_PKEY> generateSm2Key();
    // Unencrypted PKCS#8 DER of the private key, and back (null when it does not read).
    static QByteArray privateKeyDer(EVP_PKEY* key);
    static kOssl<EVP_PKEY> privateKeyFromDer(const QByteArray& der);

    // Self-signed CA certificate (DER) for key: CN and O as given, CA:TRUE, keyCertSign and
    // digitalSignature (it also makes seals), valid from two days ago for the given years.
    static QByteArray makeCaCert(EVP_PKEY* key, const std::string& commonName,
                                 const std::string& organisation, int years);
    // End-entity certificate (DER) for subjectKey issued by the CA: CN and O as given (UTF-8),
    // digitalSignature and nonRepudiation, valid from a day ago for the given years, random serial.
    static QByteArray issueCert(EVP_PKEY* caKey, const QByteArray& caCert, EVP_PKEY* subjectKey,
                                const std::string& commonName, const std::string& organisation,
                                int years);

    // DER SM2 signature (SEQUENCE of r and s) of SM3(Z || data), Z from userId (at most 8191
    // bytes): the ID the seal's or signature's checker uses, SM2UserId for the plug-in.
    static QByteArray sm2Sign(EVP_PKEY* key, const QByteArray& data, const QByteArray& userId);

    // Whether der is exactly one X.509 certificate.
    static bool isCertificate(const QByteArray& der);

    enum class CertCheck { Valid, Unreadable, OutsideValidity, NotIssuedHere };
    // Whether certDer is a certificate issued by caDer and valid at the given time (seconds
    // since the epoch).
    static CertCheck checkCert(const QByteArray& certDer, const QByteArray& caDer, std::int64_t at);

    // n random bytes from the DRBG; empty on failure.
    static QByteArray randomBytes(int n);
};
