// Read-only view of one DER X.509 certificate (SM2 or RSA) as plain text fields.
#pragma once

#include <memory>
#include <string>

#include <QByteArray>
#include <QDateTime>

class kAsn;
class kAsnBlock;

// Usage: construct, open() once, read the accessors; make a new object per certificate.
// After a failed open() the fields hold whatever was read before the failure: discard the object.
// Times: notBefore/notAfter hold the certificate instant shifted by the local UTC offset (whole
// hours, as of 1970-01-02) while marked as UTC, so that formatting with "yyyy-MM-dd hh:mm:ss"
// shows local wall-clock time. Compare them only with values made the same way.
class kCertificate
{
public:
    kCertificate();
    virtual ~kCertificate();
    kCertificate(const kCertificate&) = delete;
    kCertificate& operator=(const kCertificate&) = delete;

    // Parses DER bytes. False for empty input, bytes that are not one DER element, a root that is
    // not a SEQUENCE, or a TBSCertificate that lacks a required element (serial, algorithm,
    // issuer, validity with times ending in "Z", subject, public key). Broken extensions do not
    // fail the open. The bytes are kept (rawCert()) only on success.
    [[nodiscard]] bool open(const QByteArray& data);
    [[nodiscard]] bool open(const std::string& data);
    // Frees the parsed tree; the text fields stay readable.
    void close();

    // The DER given to a successful open().
    const std::string& rawCert() const { return m_strRawCert; }
    // [0] version INTEGER (0 = v1 or absent; 2 = v3).
    int version() const { return m_nVersion; }
    // Serial INTEGER content as lower-case hex, leading 00 octet included ("00a1").
    std::string certSerialNumber() const { return m_strCertSerialNumber; }
    // Display name of the signature algorithm ("SM3WithSM2", "sha256RSA"), else its dotted OID.
    std::string signature() const { return m_strSignature; }
    // "sha256", "sha1", "SM3" or empty, derived from signature().
    std::string hashAlgName() const;

    std::string issuerC() const { return m_strIssuerC; }
    std::string issuerO() const { return m_strIssuerO; }
    std::string issuerOU() const { return m_strIssuerOU; }
    std::string issuerCN() const { return m_strIssuerCN; }
    // Last attribute of its kind wins when a name repeats one.
    std::string subjectCN() const { return m_strSubjectCN; }
    std::string subjectE() const { return m_strSubjectE; }
    std::string subjectO() const { return m_strSubjectO; }
    std::string subjectOU() const { return m_strSubjectOU; }
    // "C=CN,O=Org,CN=Name": every attribute in certificate order, no blanks.
    std::string issuerDN() const { return m_strIssuerDN; }
    std::string subjectDN() const { return m_strSubjectDN; }

    QDateTime notBefore() const { return m_dtNotBefore; }
    QDateTime notAfter() const { return m_dtNotAfter; }

    // Dotted key algorithm OID: "1.2.840.10045.2.1" (SM2/EC), "1.2.840.113549.1.1.1" (RSA).
    std::string subjectPublicKeyAlgorithmOID1() const { return m_strSubjectPublicKeyAlgorithmOID1; }
    // DER content octets (not text) of the parameters OID, e.g. the SM2 curve; empty otherwise.
    std::string subjectPublicKeyAlgorithmOID2() const { return m_strSubjectPublicKeyAlgorithmOID2; }
    // Key bytes: X || Y (64 bytes) for an uncompressed 65-byte EC point, else the BIT STRING
    // content (an RSA key stays a DER RSAPublicKey).
    const std::string& subjectPublicKey() const { return m_strSubjectPublicKey; }

    // Display texts of the extensions; empty when the certificate lacks one.
    std::string keyUsage() const { return m_strKeyUsage; }
    std::string netscapeCertType() const { return m_strNetscapeCertType; }
    std::string basicConstraints() const { return m_strBasicConstraints; }
    std::string subjectAltName() const { return m_strSubjectAltName; }
    std::string authorityKeyIdentifier() const { return m_strAuthorityKeyIdentifier; }
    std::string subjectKeyIdentifier() const { return m_strSubjectKeyIdentifier; }
    std::string enhancedKeyUsage() const { return m_strEnhancedKeyUsage; }
    std::string authorityInfoAccess() const { return m_strAuthorityInfoAccess; }
    std::string certificatePolicies() const { return m_strCertificatePolicies; }
    std::string crlDistributionPoints() const { return m_strCRLDistributionPoints; }

    // "YYMMDDhhmmssZ" (13 characters; YY >= 50 is 19YY) and "YYYYMMDDhhmmssZ" (15 characters)
    // to the shifted local value described above. The zone letter is not read here. Null
    // QDateTime for any other length or a field that is not a valid date or time.
    static QDateTime fromUTCTime(const std::string& text);
    static QDateTime fromGeneralizedTime(const std::string& text);
    // The same with the offset localTimeZone() gave, for callers that convert several times.
    static QDateTime fromUTCTime(const std::string& text, int zoneHours);
    static QDateTime fromGeneralizedTime(const std::string& text, int zoneHours);
    // Local UTC offset in whole hours, taken at local midnight of 1970-01-02 (8 for UTC+8).
    static int localTimeZone();

    // Hash name for a signature algorithm display name (see hashAlgName()).
    static std::string hashNameOf(const std::string& signatureName);

    // Steps of open(); public so that tests can drive them on hand-made trees.
    // root: the Certificate SEQUENCE.
    bool parseTBSCertificate(kAsnBlock* root);
    // One AttributeTypeAndValue of the subject.
    bool parseTBSSubject(kAsnBlock* attribute);
    // The SEQUENCE OF Extension inside [3].
    bool parseTBSCertificate_extendata(kAsnBlock* extensions);

private:
    void reset();
    bool parseVersion(kAsnBlock* tbs, int& index);
    bool parseSerialNumber(kAsnBlock* tbs, int& index);
    bool parseSignatureAlgorithm(kAsnBlock* tbs, int& index);
    bool parseName(kAsnBlock* tbs, int& index, bool subject);
    bool parseIssuerAttribute(kAsnBlock* attribute);
    bool parseValidity(kAsnBlock* tbs, int& index);
    bool parseSubjectPublicKeyInfo(kAsnBlock* tbs, int& index);
    void parseExtension(const std::string& oid, kAsnBlock* value);

    std::string m_strRawCert;
    // Parsed tree; its primitive contents point into m_baDer.
    std::unique_ptr<kAsn> m_pAsn;
    QByteArray m_baDer;
    int m_nVersion = 0;
    std::string m_strCertSerialNumber;
    std::string m_strSignature;
    std::string m_strIssuerC;
    std::string m_strIssuerO;
    std::string m_strIssuerOU;
    std::string m_strIssuerCN;
    std::string m_strSubjectCN;
    std::string m_strSubjectE;
    std::string m_strSubjectO;
    std::string m_strSubjectOU;
    QDateTime m_dtNotBefore;
    QDateTime m_dtNotAfter;
    std::string m_strSubjectPublicKeyAlgorithmOID1;
    std::string m_strSubjectPublicKeyAlgorithmOID2;
    std::string m_strSubjectPublicKey;
    std::string m_strIssuerDN;
    std::string m_strSubjectDN;
    std::string m_strKeyUsage;
    std::string m_strNetscapeCertType;
    std::string m_strBasicConstraints;
    std::string m_strSubjectAltName;
    std::string m_strAuthorityKeyIdentifier;
    std::string m_strSubjectKeyIdentifier;
    std::string m_strEnhancedKeyUsage;
    std::string m_strAuthorityInfoAccess;
    std::string m_strCertificatePolicies;
    std::string m_strCRLDistributionPoints;
};
