// Test-side signed data: GM/T 0010 or PKCS#7 assembled by hand with an SM2 signer, and PKCS#7 by OpenSSL.
#pragma once

#include <memory>

#include <QByteArray>
#include <QDateTime>

#include "kSm2TestSigner.h"

class kTestSignedData
{
public:
    static constexpr const char* kGmSignedType = "1.2.156.10197.6.1.4.2.2";
    static constexpr const char* kGmDataType = "1.2.156.10197.6.1.4.2.1";
    static constexpr const char* kPkcs7SignedType = "1.2.840.113549.1.7.2";
    static constexpr const char* kPkcs7DataType = "1.2.840.113549.1.7.1";
    static constexpr const char* kSm3 = "1.2.156.10197.1.401";
    static constexpr const char* kSm2Sign = "1.2.156.10197.1.301.1";

    struct Parts
    {
        bool gm = true;          // GM/T 0010 content types, otherwise the PKCS#7 ones
        bool attached = true;
        bool attributes = false; // contentType, signingTime, messageDigest
        QByteArray content = "content signed by the test";
        QByteArray userId = kSm2TestSigner::kSystemId;
        bool rawValue = false;   // r || s instead of DER
        bool certificates = true; // the signer's certificate in the certificate set
        QDateTime signingTime = QDateTime::currentDateTimeUtc();
    };
    struct Made
    {
        QByteArray der;
        QByteArray certificate;
        QByteArray signedBytes; // what the value covers
        QByteArray signedAttributes; // SET OF, empty without attributes
        QByteArray value;
        QByteArray contentDigest; // SM3 of the content
    };

    // A fresh SM2 key and its self-signed certificate.
    kTestSignedData();
    ~kTestSignedData();
    kTestSignedData(const kTestSignedData&) = delete;
    kTestSignedData& operator=(const kTestSignedData&) = delete;

    const kSm2TestSigner& signer() const { return m_signer; }
    const QByteArray& certificate() const { return m_certificate; }

    Made make(const Parts& parts) const;

    // SignedData by OpenSSL's CMS_sign (PKCS#7 types, SHA-256) with a fresh RSA key and its
    // self-signed certificate (*certificate, may be null); attributes as OpenSSL adds them
    // (contentType, signingTime, messageDigest...). Empty on failure.
    static QByteArray opensslRsa(const QByteArray& content, bool detached, bool attributes,
                                 QByteArray* certificate = nullptr);

    static QByteArray sm3(const QByteArray& data);
    static QByteArray sha256(const QByteArray& data);

private:
    kSm2TestSigner m_signer;
    QByteArray m_certificate;
};
