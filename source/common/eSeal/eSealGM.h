// GM/T seal in DER: the fields shared by versions 2 and 4 and the factory that picks one.
#pragma once

#include <memory>

#include "eSeal.h"

class kAsn;
class kCertificate;
class kAsnBlock;
struct SealBuildInfo;

// Frees the owned DER document where kAsn is a complete type.
struct eSealAsnDeleter
{
    void operator()(kAsn* asn) const;
};

class eSealGM : public eSeal
{
public:
    eSealGM();
    ~eSealGM() override;

    // Makes the seal whose layout data has (layoutOf), loaded with data. The header version is not what decides: a seal of version 1
    // (GM/T 0031-2014 software, version-2 layout) or 5 (version-4 layout) is read too, and so is
    // any known version in the other layout. Null for bytes that are not DER, a header ID other
    // than "ES", an unknown version, a structure that fits neither layout, or a refused load.
    // The caller owns the result (delete); it verifies under context.
    [[nodiscard]] static eSeal* createSealByData(const QByteArray& data,
                                                 const kReaderContext& context = kReaderContext::standard());

    // Header versions that issuers write: 1, 2, 4 and 5.
    static bool isKnownVersion(int version);
    // The layout of a seal tree whose header states version: 2 when the seal information is
    // followed by the maker's SEQUENCE, 4 when it is followed by the maker's OCTET STRING
    // certificate, the header version's own layout when nothing follows it, 0 otherwise.
    static int layoutOf(kAsnBlock* root, int version);

    // Opens the DER tree on data; false (nothing changed) when it does not parse.
    [[nodiscard]] bool load(const QByteArray& data) override;

    std::string getSealName() const override;
    QList<QByteArray> getCertList() const override;
    QDateTime getCreateDate() const override;
    QDateTime getValidStart() const override;
    QDateTime getValidEnd() const override;
    // No GM seal is accepted at this level: ESEAL_ERR_FORMAT.
    [[nodiscard]] int verify() override;
    std::string getEsID() const override;
    int getSealType() const override;

    virtual QByteArray getSignerCert() const;
    // Dotted OID text.
    virtual std::string getSignAlgID() const;
    virtual QByteArray getSignedValue() const;
    // Write info->preSealData / build and load the finished seal. 0 on success; 1 here.
    [[nodiscard]] virtual int BuildPreSealData(SealBuildInfo* info);
    [[nodiscard]] virtual int BuildSealData(SealBuildInfo* info);

    // Steps of verify shared by the versions; their diagnostic lines carry the version's class
    // name. SM2 check of signature over data with the 64-byte key X||Y (raw r||s or DER; the
    // configured user ID or the GM/T 0009 default one).
    virtual bool verifySealBySignedValue(const QByteArray& publicKey, const QByteArray& data,
                                         const QByteArray& signature);
    // The creation date lies inside the certificate's validity; time is not used.
    virtual bool verifySealBySignerCert(kCertificate* certificate, const QDateTime& time);
    // The context's "now" lies inside [validStart, validEnd].
    virtual bool verifySealByValidDate();
    virtual bool verifySealByValidDateAt(const QDateTime& time);

    std::string getHeaderId() const { return m_strHeaderId; }
    // The header version as the seal states it, once loaded.
    int getVersion() const { return m_nVersion; }
    std::string getVid() const { return m_strVid; }

protected:
    // "Class::step" for the diagnostic lines of a shared step.
    std::string traceName(const char* step) const;
    // The class name in those lines, set by each version's constructor.
    const char* m_traceClass = "eSealGM";

    // Empties the fields a version reader fills, before it reads a new seal.
    void clearFields();
    // The opening of every version's load: eSealGM::load, then clearFields. announce adds the
    // "load begin" / "load start" debug lines of the version-2 readers.
    bool loadFresh(const QByteArray& data, bool announce);
    // Readers shared by the versions; a null block leaves its fields empty.
    // header: { IA5String "ES", INTEGER version, IA5String vendor }; returns the version (0
    // when missing).
    int readHeader(kAsnBlock* header);
    // picture: { IA5String type, OCTET STRING bytes, INTEGER width, INTEGER height }.
    void readPicture(kAsnBlock* picture);
    // Maker certificate, algorithm OID and signature BIT STRING; creator from the certificate.
    void readMaker(kAsnBlock* cert, kAsnBlock* algorithm, kAsnBlock* signature);
    // The version-2 layout of the loaded tree; returns the header's version. With
    // knownVersionsOnly, reading stops after the header when isKnownVersion refuses it.
    // Used by the version-2 seal and its SZCA variant.
    int readVersion2Layout(bool knownVersionsOnly);

    std::unique_ptr<kAsn, eSealAsnDeleter> m_asn; // tree of the loaded seal
    std::string m_strHeaderId;
    int m_nVersion = 0;
    std::string m_strVid;
    std::string m_strEsID;
    int m_nSealType = 0;
    std::string m_strSealName;
    QList<QByteArray> m_listCert;
    // Property dates in UTC (getters answer in local time).
    QDateTime m_dtCreateDate;
    QDateTime m_dtValidStart;
    QDateTime m_dtValidEnd;
    QByteArray m_baSignerCert;
    std::string m_strSignAlgID;
    QByteArray m_baSignedValue;
    // What the maker's certificate gave when the seal was read, so that verification does not
    // parse it again: whether it opened, and its public key bytes.
    bool m_bSignerCertOpens = false;
    QByteArray m_baSignerPublicKey;
};
