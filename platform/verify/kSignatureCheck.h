// Complete verification of one signature value: an electronic signature or signed data.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include "kReaderContext.h"

// One check and, when it fails, why.
struct kCheckResult
{
    QString name; // stable key: "signatureValue", "sealSignature", ...
    bool ok = false;
    QString reason; // empty when ok
    QString file;   // the file of a document the check is about ("/Doc_0/..."); often empty
};

// What one signature gave. readable is false when the bytes are no electronic signature at
// all; error then says why and checks is empty.
struct kSignatureReport
{
    enum Kind { None, Electronic, SignedData };
    bool readable = false;
    QString error;
    Kind kind = None; // what the bytes read as
    int version = 0;
    QDateTime signingTime; // invalid when absent or unreadable
    QString sealName;
    QString esID;
    QByteArray seal; // the embedded seal's DER as stored; empty for signed data
    QList<kCheckResult> checks;

    // Readable and every check holds.
    bool ok() const;
};

// Checks, in this order (names as in kCheckResult::name):
//   signatureValue    the signer's signature over the signed part, with the signer's key
//   sealSignature     the embedded seal's own signature by its maker
//   sealValidAtSigning  the signing time inside the seal's validity period
//   signerInSeal      the signer's certificate among the seal's certificates (the bytes, or
//                     a digest for a seal that lists digests)
//   signerCertValidAtSigning  the signing time inside the signer certificate's validity
//   documentHash      (only with an expected hash) the signed hash equals it (see overContent)
// SM2 values are accepted under the configured user ID or the GM/T 0009 default, raw r||s
// or DER, as the seal and signature readers accept them.
//
// Signed data (GM/T 0010 or PKCS#7 ContentInfo, attached or detached, SM2 or RSA signer) gets
// its own checks, in this order:
//   signatureValue    the first signer's signature over the signed attributes (as a SET) or,
//                     without attributes, over the content (detached: the document given)
//   contentDigest     (only with signed attributes) messageDigest equals the digest of the
//                     content (detached: of the document given) under the signer's digest
//   signerCertValidAtSigning  (only with a signingTime attribute) as above
//   documentHash      (only with an expected hash) SM3 of the content equals it; for detached
//                     content without a document, messageDigest (SM3 signers) equals it
// The crypto peer, the SM2 user IDs and "now" come from the context given to check(); the
// object itself is immutable after construction, so threads may share it, each with a context
// whose crypto peer is its own.
class kSignatureCheck
{
public:
    // expectedHash: the document hash to compare with dataHash; empty: no document check.
    // document: the bytes of --data, the content of detached signed data; empty when not given.
    explicit kSignatureCheck(QByteArray expectedHash = QByteArray(), QByteArray document = QByteArray());
    // A value that signs content, as a document's signature value signs its signature file:
    // the expected hash is SM3 of content, except for an electronic signature whose algorithm
    // is an RSA one, whose dataHash is compared with content's digest under that algorithm's
    // digest; detached signed data is checked over content. name says in reasons what content
    // is ("the signature file /Doc_0/Signs/Sign_0/Signature.xml").
    static kSignatureCheck overContent(const QByteArray& content, const QString& name);

    kSignatureReport check(const QByteArray& der,
                           const kReaderContext& context = kReaderContext::standard()) const;

    // Display form of a text field taken from a seal, signature or certificate: UTF-8 when it
    // is valid UTF-8, otherwise GB18030 (what issuers write into string fields).
    static QString displayText(const std::string& bytes);

private:
    kSignatureReport checkSignedData(const QByteArray& der, const kReaderContext& context) const;

    QByteArray m_expectedHash;
    QByteArray m_document;
    QString m_documentName = QStringLiteral("the document");
    bool m_hashByAlgorithm = false;
};
