// GM/T version-2 seal.
#include "eSealGMv2.h"

eSealGMv2::eSealGMv2()
{
    m_nVersion = 2;
    m_nSealDataType = ESEAL_DATA_SM2_V2;
}
eSealGMv2::~eSealGMv2() = default;

bool eSealGMv2::load(const QByteArray&) { return false; }
int eSealGMv2::verify() { return ESEAL_ERR_FORMAT; }
int eSealGMv2::BuildPreSealData(SealBuildInfo*) { return 1; }
int eSealGMv2::BuildSealData(SealBuildInfo*) { return 1; }
QByteArray eSealGMv2::buildStaySignData() { return {}; }
bool eSealGMv2::verifySealByFormat() { return true; }
bool eSealGMv2::verifySealBySignedValue(const QByteArray&, const QByteArray&, const QByteArray&)
{
    return false;
}
bool eSealGMv2::verifySealBySignerCert(kCertificate*, const QDateTime&) { return false; }
bool eSealGMv2::verifySealByValidDate() { return false; }
bool eSealGMv2::verifySealByValidDateAt(const QDateTime&) { return false; }
