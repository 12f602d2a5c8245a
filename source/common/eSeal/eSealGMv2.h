// GM/T electronic seal of version 2: nested signature block, UTCTime, SM2 or RSA maker.
#pragma once

#include "SealBuildInfo.h"
#include "eSealGM.h"

class kCertificate;

// Algorithm text that seal issuers put in the OID field of RSA-signed version-2 seals.
inline constexpr const char* ESEAL_RSA_MARKER = "2.3.72.65.49.87.105.116.104.82.83.65";

class eSealGMv2 : public eSealGM
{
public:
    eSealGMv2();
    ~eSealGMv2() override;

    // False when the bytes do not parse as DER or the header version is not 2. The RSA
    // marker as algorithm turns the data type to ESEAL_DATA_RSA_V2.
    [[nodiscard]] bool load(const QByteArray& data) override;
    // As for version 4; also records 770 to 772 as the Host's last error code.
    [[nodiscard]] int verify() override;
    [[nodiscard]] int BuildPreSealData(SealBuildInfo* info) override;
    [[nodiscard]] int BuildSealData(SealBuildInfo* info) override;

    // DER of SEQUENCE { eSealInfo, OCTET STRING signerCert, OID signAlgID }: what the maker
    // signed. Empty when the seal does not parse.
    virtual QByteArray buildStaySignData();

private:
    // PKCS#1 check of the maker's signature over data through the crypto peer.
    bool rsaVerify(const QByteArray& data) const;
};
