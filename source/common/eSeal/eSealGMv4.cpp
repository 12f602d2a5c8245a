// GM/T version-4 seal.
#include "eSealGMv4.h"

eSealGMv4::eSealGMv4()
{
    m_nVersion = 4;
    m_nSealDataType = ESEAL_DATA_SM2_V4;
}
eSealGMv4::~eSealGMv4() = default;

bool eSealGMv4::load(const QByteArray&) { return false; }
int eSealGMv4::verify() { return ESEAL_ERR_FORMAT; }
int eSealGMv4::BuildPreSealData(SealBuildInfo*) { return 1; }
int eSealGMv4::BuildSealData(SealBuildInfo*) { return 1; }
QByteArray eSealGMv4::buildStaySignData() { return {}; }
bool eSealGMv4::verifySealByFormat() { return true; }
bool eSealGMv4::verifySealBySignedValue(const QByteArray&, const QByteArray&, const QByteArray&)
{
    return false;
}
bool eSealGMv4::verifySealBySignerCert(kCertificate*, const QDateTime&) { return false; }
bool eSealGMv4::verifySealByValidDate() { return false; }
bool eSealGMv4::verifySealByValidDateAt(const QDateTime&) { return false; }
