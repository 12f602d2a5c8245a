// Version-2 seal as SZCA UKeys carry it: the key is trusted, only the validity is checked.
#pragma once

#include "eSealGM.h"

class kCertificate;

class eSealGMv2_szca : public eSealGM
{
public:
    eSealGMv2_szca();
    ~eSealGMv2_szca() override;

    // Reads the version-2 layout whatever version the header names.
    [[nodiscard]] bool load(const QByteArray& data) override;
    // 0 inside the validity period, else 773. The signature is not looked at.
    [[nodiscard]] int verify() override;

    // The key is trusted: both always true.
    bool verifySealBySignedValue(const QByteArray& publicKey, const QByteArray& data,
                                 const QByteArray& signature) override;
    bool verifySealBySignerCert(kCertificate* certificate, const QDateTime& time) override;
};
