// GM/T electronic signature of version 4: SM2 signer, certificate outside the signed part.
#pragma once

#include "eSignatureGM.h"

class eSignatureGMv4 : public eSignatureGM
{
public:
    eSignatureGMv4();
    ~eSignatureGMv4() override;

    // Reads SEQUENCE { toSign { version, seal, time, hash, property }, signer certificate,
    // algorithm, signature }. False only when the bytes do not parse as DER; missing or
    // mistagged blocks leave their fields empty. No RSA identifier is recognised.
    [[nodiscard]] bool load(const QByteArray& data) override;
    // SM2 check of the signature over the to-be-signed bytes with the signer certificate's key.
    // False without a loaded seal or for a key that is not 64 bytes (an RSA certificate).
    [[nodiscard]] bool verify() override;

    // As eSignatureGMv2::verifySignatureValue, under this class's trace name.
    [[nodiscard]] bool verifySignatureValue(const QByteArray& publicKey, const QByteArray& data,
                                            const QByteArray& signature);
};
