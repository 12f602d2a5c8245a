// GM/T electronic signature of version 2 (version 1 is read the same way): SM2 or RSA signer.
#pragma once

#include "eSignatureGM.h"

class eSignatureGMv2 : public eSignatureGM
{
public:
    eSignatureGMv2();
    ~eSignatureGMv2() override;

    // Reads SEQUENCE { toSign { version, seal, time, hash, property, signer certificate,
    // algorithm }, signature }. False only when the bytes do not parse as DER; missing or
    // mistagged blocks leave their fields empty, a seal that does not parse leaves getESeal()
    // null. One of the two RSA identifiers as algorithm makes the type ESIGN_TYPE_V2_RSA.
    [[nodiscard]] bool load(const QByteArray& data) override;
    // The signer's signature over the to-be-signed bytes: rsaVerify against the signer
    // certificate for the RSA type, else SM2 with the certificate's key. False without a
    // loaded seal. Neither the seal, the time nor the document hash is checked.
    [[nodiscard]] bool verify() override;

    // SM2 check of signature over data with the 64-byte key X || Y (see eSignatureGM::checkSm2).
    // Writes a " start" and exactly one closing trace line.
    [[nodiscard]] bool verifySignatureValue(const QByteArray& publicKey, const QByteArray& data,
                                            const QByteArray& signature);
};
