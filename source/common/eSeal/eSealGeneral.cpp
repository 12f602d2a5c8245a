// General seal read from the seal server's JSON description.
#include "eSealGeneral.h"

eSealGeneral::eSealGeneral() = default;
eSealGeneral::~eSealGeneral() = default;

std::string eSealGeneral::getSealName() const { return m_strSealName; }
QList<QByteArray> eSealGeneral::getCertList() const { return m_listCert; }
QDateTime eSealGeneral::getCreateDate() const { return m_dtCreateDate; }
QDateTime eSealGeneral::getValidStart() const { return m_dtValidStart; }
QDateTime eSealGeneral::getValidEnd() const { return m_dtValidEnd; }
int eSealGeneral::verify() { return ESEAL_ERR_VALIDITY; }
std::string eSealGeneral::getEsID() const { return m_strEsID; }
int eSealGeneral::getSealType() const { return m_nSealType; }
bool eSealGeneral::verifySealByValidDate() { return false; }
bool eSealGeneral::loadJson(const std::string&) { return false; }
