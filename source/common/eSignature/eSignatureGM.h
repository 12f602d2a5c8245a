// GM/T electronic signature in DER: fields shared by versions 2 and 4, the factory and the SM2 check.
#pragma once

#include <memory>
#include <string>

#include "eSignature.h"

class kAsn;
class kAsnBlock;
class kCertificate;

// Frees the owned DER document where kAsn is a complete type.
struct eSignatureAsnDeleter
{
    void operator()(kAsn* asn) const;
};

// Dotted OIDs met in signatures.
inline constexpr const char* ESIGN_ALGO_SM3_SM2 = "1.2.156.10197.1.501";
inline constexpr const char* ESIGN_ALGO_RSA_SHA1 = "1.2.840.113549.1.1.5";
// The same algorithm under an arc some issuers write instead of 113549.
inline constexpr const char* ESIGN_ALGO_RSA_SHA1_ALT = "1.2.840.16013.1.1.5";

class eSignatureGM : public eSignature
{
public:
    // version: 2 or 4, the layout this object reads (getVersion() then reports what was read).
    explicit eSignatureGM(int version);
    ~eSignatureGM() override;

    // Makes the signature whose layout data has, loaded with data: eSignatureGMv2 when the
    // to-be-signed part is followed by the signature BIT STRING, eSignatureGMv4 when it is
    // followed by the OCTET STRING certificate (with nothing after it, the version's own). The version of the to-be-signed part
    // must be one that issuers write (1, 2, 4 or 5) but does not pick the layout; getVersion()
    // reports it as it stands. Null for bytes that are not DER, an unknown version, a structure
    // that fits neither layout, or a refused load. The caller owns the result (delete); it and
    // its seal verify under context.
    [[nodiscard]] static eSignature* createSignatureByData(
        const QByteArray& data, const kReaderContext& context = kReaderContext::standard());

    // Opens the DER tree on data and keeps data; false when it does not parse. Every field of
    // an earlier load is dropped first.
    [[nodiscard]] bool load(const QByteArray& data) override;

    QByteArray getSignatureData() const override;
    int getVersion() const override;
    QByteArray getSignature() const override;
    eSeal* getESeal() const override;
    QDateTime getTimeInfo() const override;
    QByteArray getDataHash() const override;
    std::string getPropertyInfo() const override;
    QByteArray getSignCert() const override;
    std::string getSignAlgoId() const override;

    // The bytes the signer signed: the to-be-signed element exactly as it stands in the data
    // (for DER input the same as its re-encoding). Empty before a load.
    QByteArray getToSignData() const { return m_baToSignData; }

protected:
    // The context's SM2 check (kPeerVerify::sm2) of signature over data with the 64-byte key
    // X || Y, between a " start" line and exactly one closing line under the version's source
    // file and traceName, which names the outcome. logLengths adds the signature lengths to the
    // debug output.
    bool verifySm2Value(const char* file, const char* traceName, const QByteArray& publicKey,
                        const QByteArray& data, const QByteArray& signature, bool logLengths) const;
    // Opens the signer certificate; false (with its debug line) when it does not parse.
    bool openSignCert(kCertificate* cert) const;
    // The SM2 step of verify: the certificate's key, which must be 64 bytes, over the
    // to-be-signed bytes with verifySm2Value. noteLengths: the debug lines of version 2.
    bool verifyWithKeyOf(const kCertificate& cert, const char* file, const char* traceName,
                         bool noteLengths) const;

    // Reads toSign children 0 to 4 (version, seal, time, hash, property text) and keeps the
    // to-be-signed bytes. With announce, each step is named on the debug category after it.
    void readToSignHead(kAsnBlock* toSign, const char* announce = nullptr);
    // Root of the loaded document (null before a load).
    kAsnBlock* root() const;
    // Content of a primitive block; an OCTET STRING that parsed as nested elements gives them
    // re-encoded.
    static QByteArray contentOf(kAsnBlock* block);
    // The signing time as the structure gives it; see getTimeInfo().
    static QDateTime readTime(kAsnBlock* block);

    QByteArray m_baSignatureData;
    std::unique_ptr<kAsn, eSignatureAsnDeleter> m_asn;
    int m_nVersion;
    QByteArray m_baSignature;
    // The signature owns its seal.
    std::unique_ptr<eSeal> m_pESeal;
    QDateTime m_dtTimeInfo;
    QByteArray m_baDataHash;
    std::string m_strPropertyInfo;
    QByteArray m_baSignCert;
    std::string m_strSignAlgoId;
    QByteArray m_baToSignData;
    bool m_bLoaded = false;

private:
    void clearFields();
    const int m_nLayoutVersion;
};
