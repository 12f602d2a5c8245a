// Seals and electronic signatures assembled by hand and signed with OpenSSL, the way another
// issuer would make them, for the signature tests, fuzz seeds and benchmarks.
#pragma once

#include <string>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>

#include "kSm2TestSigner.h"

class kTestSignatureMaker
{
public:
    // How the signature value is stored.
    enum class ValueForm {
        Der,         // SEQUENCE { INTEGER r, INTEGER s }, strict DER
        Raw,         // r || s, 64 bytes
        UnpaddedDer, // DER whose INTEGERs lack the 00 pad (at least one of them reads negative)
    };

    struct SealParts
    {
        int version = 4;        // layout and header version: 4 or 2
        int headerVersion = -1; // INTEGER written in the header; -1: version
        QByteArray esID = "ES-TEST-0001";
        QByteArray name = "Test Seal";
        int sealType = 1;
        QList<QByteArray> certs; // empty: the document signer's certificate
        QDateTime createDate;    // null: now - 1 day
        QDateTime validStart;    // null: now - 1 day
        QDateTime validEnd;      // null: now + 365 days
        QByteArray imageType = "png";
        QByteArray image = QByteArray(16, '\x5A');
        int width = 40;
        int height = 40;
        QByteArray makerCert; // empty: the seal maker's certificate
        // Version 4 only: a list of certificate digests (type text, digest) instead of certs.
        QList<QPair<QByteArray, QByteArray>> certDigests;
        // Version 4 only: the list type written; -1: 2 with certDigests, else 1. The list's
        // content follows certDigests either way.
        int certListType = -1;
        QByteArray userId = kSm2TestSigner::kSystemId; // the maker's SM2 user ID
        ValueForm form = ValueForm::Der;               // how the maker's signature is stored
    };

    struct SignatureParts
    {
        int layout = 4;       // 2 or 4
        int version = -1;     // INTEGER written; -1: the layout number
        QByteArray seal;      // complete seal; empty: makeSeal() of the layout's seal version
        QByteArray timeInfo;  // complete element; empty: the layout's usual form of fixedTime()
        QByteArray dataHash = QByteArray(32, '\x11');
        QByteArray propertyInfo = "docId=42";
        bool propertyInfoUtf8 = false; // written as a UTF8String instead of an IA5String
        QByteArray signCert;  // empty: the document signer's certificate
        std::string algorithm = "1.2.156.10197.1.501";
        ValueForm form = ValueForm::Der;
        QByteArray userId = kSm2TestSigner::kSystemId;
        QByteArray rsaKeyPem; // non-empty: PKCS#1 v1.5 SHA-1 signature with this key instead
    };

    struct Signature
    {
        QByteArray der;    // the whole signature
        QByteArray toSign; // the bytes that were signed
        QByteArray value;  // the signature value as stored
    };

    // Fresh SM2 keys for the document signer and the seal maker, with self-signed certificates.
    kTestSignatureMaker();

    const kSm2TestSigner& signer() const { return m_signer; }
    QByteArray signerCert() const { return m_signerCert; }
    const kSm2TestSigner& maker() const { return m_maker; }
    QByteArray makerCert() const { return m_makerCert; }

    // A seal of version 4 or 2 signed by the maker key (SM3 with the system's user ID).
    QByteArray makeSeal(const SealParts& parts) const;
    QByteArray makeSeal(int version) const;
    Signature make(const SignatureParts& parts) const;

    // 2031-03-02 04:05:06 UTC, the default signing time.
    static QDateTime fixedTime();
    // The 13-character text in a BIT STRING, as version-2 signers write it.
    static QByteArray bitStringTime(const QDateTime& t);

private:
    QByteArray signValue(const QByteArray& data, const SignatureParts& parts) const;
    QByteArray makerValue(const QByteArray& data, const SealParts& parts) const;

    kSm2TestSigner m_signer;
    kSm2TestSigner m_maker;
    QByteArray m_signerCert;
    QByteArray m_makerCert;
};
