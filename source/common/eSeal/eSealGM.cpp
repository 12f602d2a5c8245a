// GM/T seal base and the DER seal factory.
#include "eSealGM.h"

#include "eSealGMv2.h"
#include "eSealGMv4.h"

// Placeholder until the DER engine lands: nothing is ever allocated here yet.
void eSealAsnDeleter::operator()(kAsn*) const {}

eSealGM::eSealGM() { m_nSealDataType = ESEAL_DATA_SM2_V2; }
eSealGM::~eSealGM() = default;

eSeal* eSealGM::createSealByData(const QByteArray&) { return nullptr; }
bool eSealGM::load(const QByteArray&) { return false; }

std::string eSealGM::getSealName() const { return m_strSealName; }
QList<QByteArray> eSealGM::getCertList() const { return m_listCert; }
QDateTime eSealGM::getCreateDate() const { return m_dtCreateDate; }
QDateTime eSealGM::getValidStart() const { return m_dtValidStart; }
QDateTime eSealGM::getValidEnd() const { return m_dtValidEnd; }
int eSealGM::verify() { return ESEAL_ERR_FORMAT; }
std::string eSealGM::getEsID() const { return m_strEsID; }
int eSealGM::getSealType() const { return m_nSealType; }
QByteArray eSealGM::getSignerCert() const { return m_baSignerCert; }
std::string eSealGM::getSignAlgID() const { return m_strSignAlgID; }
QByteArray eSealGM::getSignedValue() const { return m_baSignedValue; }
int eSealGM::BuildPreSealData(SealBuildInfo*) { return 1; }
int eSealGM::BuildSealData(SealBuildInfo*) { return 1; }
