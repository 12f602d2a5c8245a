// Digital envelopes (EnvelopedData, GM/T or PKCS#7 form), SM2 wrapped keys and PKCS#7 SignedData.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>

// Builds and reads the containers only; every cryptographic step (content key, key wrapping,
// content encryption, signing, hashing) is the caller's, through the utility peer.
//
// Key algorithm texts the envelope knows:
//   "1.2.156.10197.1.301.3"          SM2 key wrapping (wrapped key re-encoded as an SM2 ciphertext
//                                    SEQUENCE in the envelope, raw C1C3C2 outside it)
//   "1.2.840.113549.1.1..."          RSA key transport (wrapped key stored unchanged)
// Other key algorithms are stored unchanged and cannot be recovered in raw form.
//
// Not copyable. One object serves one envelope at a time: clear(), addRecipient() ...,
// setContent(), buildEnvelope(); or openEnvelope() and the accessors. The SignedData operations
// are static and keep no state.
class kDigtEnvelopeData
{
public:
    // GM/T 0010 content types; the PKCS#7 ones are those of RFC 2315.
    static constexpr const char* kGmEnvelopedType = "1.2.156.10197.6.1.4.2.3";
    static constexpr const char* kGmDataType = "1.2.156.10197.6.1.4.2.1";
    static constexpr const char* kPkcs7EnvelopedType = "1.2.840.113549.1.7.3";
    static constexpr const char* kPkcs7DataType = "1.2.840.113549.1.7.1";
    static constexpr const char* kPkcs7SignedType = "1.2.840.113549.1.7.2";
    static constexpr const char* kSm2KeyAlgorithm = "1.2.156.10197.1.301.3";
    static constexpr const char* kRsaKeyAlgorithmPrefix = "1.2.840.113549.1.1";

    // One recipient as written into (or read from) a RecipientInfo.
    struct Recipient
    {
        QByteArray issuer;       // DER of the certificate's issuer Name (tag and length included)
        QByteArray serial;       // DER of the certificate's serial INTEGER (tag and length included)
        QByteArray keyAlgorithm; // dotted OID text
        QByteArray encryptedKey; // the encryptedKey OCTET STRING content
    };

    // What readSignedData() finds. Optional elements that are absent stay empty.
    struct SignedDataInfo
    {
        int version = 0;                  // SignedData version
        std::string digestAlgorithmOid;   // first digestAlgorithms entry, dotted text
        std::string digestAlgorithm;      // its display name (dotted text when unnamed)
        QByteArray content;               // encapsulated content; empty when detached
        QByteArray certificate;           // first certificate (DER); required
        QByteArray messageDigest;         // first signer's messageDigest attribute; empty when it
                                          // has no signed attributes
        std::string signatureAlgorithmOid; // first signer's signature algorithm, dotted text
        std::string signatureAlgorithm;   // its display name (dotted text when unnamed)
        QByteArray signature;             // first signer's signature value (may be empty)
    };

    kDigtEnvelopeData();
    virtual ~kDigtEnvelopeData();
    kDigtEnvelopeData(const kDigtEnvelopeData&) = delete;
    kDigtEnvelopeData& operator=(const kDigtEnvelopeData&) = delete;

    // Drops every recipient, the content algorithm and the content pointer.
    void clear();

    // Appends a recipient for the certificate (DER, version 1 or 3). For the SM2 key algorithm
    // wrappedKey is the raw ciphertext X(32) || Y(32) || hash(32) || cipher (at least one byte),
    // i.e. the peer's sm2EncryptKey result without its leading 0x04; other algorithms keep the
    // bytes as given. False (and nothing appended) when the certificate does not open, a length
    // is negative or the SM2 ciphertext is too short.
    [[nodiscard]] bool addRecipient(const uint8_t* certificate, int certificateLen,
                                    const uint8_t* wrappedKey, int wrappedKeyLen,
                                    const std::string& keyAlgorithm);

    // The encrypted content, borrowed: it must stay valid until buildEnvelope() returns. With
    // data null, len alone is kept: enough for buildEnvelope() to report the size, not to write.
    void setContent(const uint8_t* data, uint32_t len);

    // Writes the envelope (a ContentInfo) for the recipients added so far and the content set.
    // gm chooses the GM/T content types, otherwise the PKCS#7 ones; contentAlgorithm is the dotted
    // OID of the symmetric cipher (kept as contentAlgorithm()). *outLen holds the capacity of out
    // on entry and receives the envelope size. With out null only the size is reported (true).
    // False without recipients or content, for an OID text that does not convert, or when the
    // capacity is too small (*outLen then holds the size needed). Nothing is written on failure.
    // The content is the envelope's last element, its last contentLength() bytes: content set at
    // out + size - length is already in place and is not copied, so a large content can be
    // encrypted straight into its place in the output first.
    [[nodiscard]] bool buildEnvelope(uint8_t* out, int* outLen, const std::string& contentAlgorithm,
                                     bool gm);
    // The same into a new array; empty on failure.
    QByteArray buildEnvelope(const std::string& contentAlgorithm, bool gm);

    // Reads an envelope of either form. The content may be held as [0] constructed around one
    // OCTET STRING or as [0] IMPLICIT OCTET STRING. Afterwards content() points into der, which
    // must outlive its use. Recipients whose RecipientInfo is not key transport to an issuer and
    // serial are skipped. False (object cleared) on an unknown content type, a missing or mistagged
    // element, empty content, or no usable recipient.
    [[nodiscard]] bool openEnvelope(const uint8_t* der, int len);

    const uint8_t* content() const { return m_content; }
    uint32_t contentLength() const { return m_contentLen; }
    const std::string& contentAlgorithm() const { return m_contentAlgorithm; }

    int recipientCount() const { return static_cast<int>(m_recipients.size()); }
    // Null when index is out of range. Owned by this object; valid until clear() or the next open.
    const Recipient* recipient(int index) const;
    // Index of the first recipient whose issuer and serial are those of the certificate (DER);
    // -1 when none matches or the certificate does not open.
    int findRecipient(const uint8_t* certificate, int certificateLen) const;

    // The index-th recipient's wrapped key in the raw form a key device takes: for SM2 the
    // ciphertext SEQUENCE joined back to X(32) || Y(32) || hash(32) || cipher, coordinates
    // left-padded to 32 bytes; for RSA the stored bytes. Empty for another key algorithm, a
    // malformed SM2 ciphertext or an index out of range.
    QByteArray recoverEncryptedKey(int index) const;
    static QByteArray recoverEncryptedKey(const Recipient& recipient);

    // SET { contentType = data, messageDigest = digest } as DER: the bytes a detached signature
    // signs. Empty for a null digest or a non-positive length.
    static QByteArray buildSignedAttributes(const uint8_t* digest, int len);

    // ContentInfo(SignedData) with the content embedded and no signed attributes; signature is
    // over the content itself. signatureAlgorithm "1.2.840.113549.1.1.11" selects SHA-256 as the
    // digest algorithm, any other text 1.3.14.3.2.29. The SignerInfo names the certificate's
    // issuer and serial and its public-key algorithm. Empty when the certificate does not open or
    // the signature is empty (empty content is allowed).
    static QByteArray buildSignedData(const std::string& signatureAlgorithm,
                                      const QByteArray& certificate, const QByteArray& signature,
                                      const QByteArray& content);
    // The detached form: no content; signedAttributes (the DER SET from buildSignedAttributes, or
    // any SET of attributes) goes into the SignerInfo and is what signature covers.
    static QByteArray buildDetachedSignedData(const std::string& signatureAlgorithm,
                                              const QByteArray& certificate,
                                              const QByteArray& signature,
                                              const QByteArray& signedAttributes);

    // Reads a PKCS#7 ContentInfo(SignedData), attached or detached, with or without signed
    // attributes, through kSignedDataReader (definite lengths only). False (info reset) when the
    // content type is not PKCS#7 SignedData, the reader refuses it, or it has no digest algorithm
    // or certificate. Nothing is verified; kSignedDataReader gives every signer and certificate.
    [[nodiscard]] static bool readSignedData(const QByteArray& der, SignedDataInfo* info);

private:
    const uint8_t* m_content = nullptr;
    uint32_t m_contentLen = 0;
    std::string m_contentAlgorithm;
    std::vector<std::unique_ptr<Recipient>> m_recipients;
};
