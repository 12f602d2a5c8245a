// SZCA variant of the version-2 seal.
#include "eSealGMv2_szca.h"

eSealGMv2_szca::eSealGMv2_szca()
{
    m_nVersion = 2;
    m_nSealDataType = ESEAL_DATA_GENERAL;
}
eSealGMv2_szca::~eSealGMv2_szca() = default;

bool eSealGMv2_szca::load(const QByteArray&) { return false; }
int eSealGMv2_szca::verify() { return ESEAL_ERR_VALIDITY; }
bool eSealGMv2_szca::verifySealByFormat() { return true; }
bool eSealGMv2_szca::verifySealBySignedValue(const QByteArray&, const QByteArray&,
                                             const QByteArray&)
{
    return true;
}
bool eSealGMv2_szca::verifySealBySignerCert(kCertificate*, const QDateTime&) { return true; }
bool eSealGMv2_szca::verifySealByValidDate() { return false; }
bool eSealGMv2_szca::verifySealByValidDateAt(const QDateTime&) { return false; }
