// Base of the electronic seal family.
#include "eSeal.h"

eSeal::eSeal() : m_context(kReaderContext::standard()) {}
eSeal::~eSeal() = default;

void eSeal::storeSealData(const QByteArray& data)
{
    m_baSealData = data;
    m_strSealDataB64.clear();
    m_bSealDataB64Stale = true;
}

void eSeal::storeImageData(const QByteArray& data)
{
    m_baImageData = data;
    m_strImageDataB64.clear();
    m_bImageDataB64Stale = true;
}

void eSeal::storeSealData(const QByteArray& data, const std::string& base64)
{
    m_baSealData = data;
    m_strSealDataB64 = base64;
    m_bSealDataB64Stale = false;
}

void eSeal::storeImageData(const QByteArray& data, const std::string& base64)
{
    m_baImageData = data;
    m_strImageDataB64 = base64;
    m_bImageDataB64Stale = false;
}

bool eSeal::load(const QByteArray& data)
{
    storeSealData(data);
    return true;
}

void eSeal::init() {}
int eSeal::getSealDataType() const { return m_nSealDataType; }
QByteArray eSeal::getSealData() const { return m_baSealData; }
std::string eSeal::getSealDataB64() const
{
    if (m_bSealDataB64Stale) {
        m_strSealDataB64 = m_baSealData.toBase64().toStdString();
        m_bSealDataB64Stale = false;
    }
    return m_strSealDataB64;
}

bool eSeal::isSm2Seal() const
{
    return m_nSealDataType == ESEAL_DATA_SM2_V2 || m_nSealDataType == ESEAL_DATA_SM2_V4;
}

std::string eSeal::getSubjectName() const { return m_strSubjectName; }
std::string eSeal::getSubjectId() const { return m_strSubjectId; }
int eSeal::getSealSource() const { return m_nSealSource; }
std::string eSeal::getSealCode() const { return m_strSealCode; }
std::string eSeal::getImageType() const { return m_strImageType; }
int eSeal::getImageWidth() const { return m_nImageWidth; }
int eSeal::getImageHeight() const { return m_nImageHeight; }
QByteArray eSeal::getImageData() const { return m_baImageData; }
std::string eSeal::getImageDataB64() const
{
    if (m_bImageDataB64Stale) {
        m_strImageDataB64 = m_baImageData.toBase64().toStdString();
        m_bImageDataB64Stale = false;
    }
    return m_strImageDataB64;
}
std::string eSeal::getCreator() const { return m_strCreator; }

void eSeal::setSubjectName(const std::string& name) { m_strSubjectName = name; }
void eSeal::setSubjectId(const std::string& id) { m_strSubjectId = id; }
void eSeal::setSealCode(const std::string& code) { m_strSealCode = code; }
void eSeal::setSealSource(int source) { m_nSealSource = source; }
