// GM/T electronic seal of version 4: read, verify with SM2, and build.
#pragma once

#include <map>

#include "SealBuildInfo.h"
#include "eSealGM.h"

class kCertificate;

// Kinds of owner certificate list in a version-4 property.
enum eSealCertListType : int {
    ESEAL_CERTLIST_CERTS = 1,   // one OCTET STRING per certificate
    ESEAL_CERTLIST_DIGESTS = 2, // SEQUENCE { PrintableString type, OCTET STRING digest } each
    // An extension: issuers of e-invoices write the certificates of type 1 under this number.
    ESEAL_CERTLIST_CERTS_EXT = 3,
};

class eSealGMv4 : public eSealGM
{
public:
    eSealGMv4();
    ~eSealGMv4() override;

    // False only when the bytes do not parse as DER or the header version is not 4; missing
    // or mistagged inner blocks leave their fields empty.
    [[nodiscard]] bool load(const QByteArray& data) override;
    // 0, or 770 (maker certificate), 772 (key or signature), 773 (validity). The format (771)
    // has no check beyond the parse that load already made.
    [[nodiscard]] int verify() override;
    [[nodiscard]] int BuildPreSealData(SealBuildInfo* info) override;
    // Appends maker certificate, algorithm and signature to info->preSealData and loads the
    // result into this object. 0 on success, 1 otherwise (also for a null info).
    [[nodiscard]] int BuildSealData(SealBuildInfo* info) override;

    // The DER of eSealInfo, the bytes the maker signed; empty when the seal does not parse.
    virtual QByteArray buildStaySignData();

    // The type as the seal states it; types 1 and 3 both fill getCertList() with certificates.
    int getCertListType() const { return m_nCertListType; }
    // Digest type text → digest value, for a list of type 2.
    std::map<std::string, QByteArray> getCertDigests() const { return m_mapCertDigests; }

private:
    void readProperty(kAsnBlock* property);

    int m_nCertListType = ESEAL_CERTLIST_CERTS;
    std::map<std::string, QByteArray> m_mapCertDigests;
};
