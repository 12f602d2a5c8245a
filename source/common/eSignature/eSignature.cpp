// Base of the electronic signature family.
#include "eSignature.h"

eSignature::eSignature() : m_context(kReaderContext::standard()) {}
eSignature::~eSignature() = default;

bool eSignature::load(const QByteArray& /*data*/) { return true; }
void eSignature::init() {}
int eSignature::getSignType() const { return m_nSignType; }
bool eSignature::isV2SignType() const { return m_nSignType == ESIGN_TYPE_V2; }
bool eSignature::isV4SignType() const { return m_nSignType == ESIGN_TYPE_V4; }
bool eSignature::verify() { return false; }
QByteArray eSignature::getSignatureData() const { return QByteArray(); }
int eSignature::getVersion() const { return 0; }
QByteArray eSignature::getSignature() const { return QByteArray(); }
eSeal* eSignature::getESeal() const { return nullptr; }
QDateTime eSignature::getTimeInfo() const { return QDateTime(); }
QByteArray eSignature::getDataHash() const { return QByteArray(); }
std::string eSignature::getPropertyInfo() const { return std::string(); }
QByteArray eSignature::getSignCert() const { return QByteArray(); }
std::string eSignature::getSignAlgoId() const { return std::string(); }
