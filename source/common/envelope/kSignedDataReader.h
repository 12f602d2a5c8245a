// Reader of signed data (GM/T or PKCS#7 ContentInfo around SignedData) on the checked DER cursor.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QList>

// Reads what a verifier needs and verifies nothing: the crypto is the caller's. Lengths must be
// definite (X.690 8.1.3.2; indefinite-length BER is refused); long forms that are not minimal are
// read. Every element is bounded by its parent, trailing bytes after the ContentInfo are refused.
//
// Copyable value: after read() every accessor gives copies held by this object.
class kSignedDataReader
{
public:
    // Content types: GM/T 0010 and RFC 2315.
    static constexpr const char* kGmSignedType = "1.2.156.10197.6.1.4.2.2";
    static constexpr const char* kPkcs7SignedType = "1.2.840.113549.1.7.2";
    // Attribute types (PKCS #9) read from the signed attributes.
    static constexpr const char* kContentTypeAttr = "1.2.840.113549.1.9.3";
    static constexpr const char* kMessageDigestAttr = "1.2.840.113549.1.9.4";
    static constexpr const char* kSigningTimeAttr = "1.2.840.113549.1.9.5";

    // Most elements read in each list; one more refuses the whole read.
    static constexpr std::size_t kMaxDigestAlgorithms = 8;
    static constexpr std::size_t kMaxCertificates = 16;
    static constexpr std::size_t kMaxSigners = 8;
    static constexpr std::size_t kMaxAttributes = 32;

    struct Signer
    {
        int version = 0;
        QByteArray issuer;              // DER Name of issuerAndSerialNumber
        QByteArray serial;              // INTEGER content octets as stored
        std::string digestAlgorithm;    // dotted OID
        // DER of the signed attributes re-tagged as SET OF (RFC 5652 5.4): the bytes the
        // signature covers when attributes are present. Empty when there are none.
        QByteArray signedAttributes;
        std::string contentTypeAttr;    // dotted OID of the contentType attribute; empty if absent
        QByteArray messageDigest;       // messageDigest attribute value; empty when absent
        QDateTime signingTime;          // signingTime attribute in UTC; invalid when absent
        bool signingTimePresent = false; // the attribute is there, readable or not
        std::string signatureAlgorithm; // dotted OID
        QByteArray signature;           // signature OCTET STRING content (may be empty)
    };

    // Reads a ContentInfo whose content type is one of the two signed types. False (and the
    // object reset) on anything else: wrong tags, missing elements, lists over their limit,
    // indefinite lengths, trailing bytes, no signer, an OID that does not convert.
    [[nodiscard]] bool read(const QByteArray& der);

    bool gm() const { return m_contentType == kGmSignedType; }
    const std::string& contentType() const { return m_contentType; }
    int version() const { return m_version; }
    const std::vector<std::string>& digestAlgorithms() const { return m_digestAlgorithms; }
    // Type of the encapsulated content (GM/T or PKCS#7 "data" normally).
    const std::string& encapsulatedType() const { return m_encapsulatedType; }
    // False for detached signed data: the content is then the caller's document.
    bool attached() const { return m_attached; }
    const QByteArray& content() const { return m_content; }
    const QList<QByteArray>& certificates() const { return m_certificates; }
    const std::vector<Signer>& signers() const { return m_signers; }

    // The certificate whose issuer and serial number are those the signer names; the first
    // certificate when none matches (some issuers write a sid that does not fit); empty when
    // there are no certificates or index is out of range.
    QByteArray signerCertificate(std::size_t index = 0) const;

private:
    void reset();

    std::string m_contentType;
    int m_version = 0;
    std::vector<std::string> m_digestAlgorithms;
    std::string m_encapsulatedType;
    bool m_attached = false;
    QByteArray m_content;
    QList<QByteArray> m_certificates;
    std::vector<Signer> m_signers;
};
