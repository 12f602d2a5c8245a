// GM/T seal base and the DER seal factory.
#include "eSealGM.h"

#include "eSealDer_p.h"
#include "eSealGMv2.h"
#include "eSealGMv4.h"
#include "kAsn.h"
#include "kCertificate.h"
#include "kLogging.h"
#include "kTraceLog.h"

void eSealAsnDeleter::operator()(kAsn* asn) const { delete asn; }

eSealGM::eSealGM() : m_asn(new kAsn) { m_nSealDataType = ESEAL_DATA_SM2_V2; }
eSealGM::~eSealGM() = default;

bool eSealGM::isKnownVersion(int version)
{
    return version == 1 || version == 2 || version == 4 || version == 5;
}

int eSealGM::layoutOf(kAsnBlock* root, int version)
{
    if (!root || !root->getChild(0, ASN_TAG_TYPE_SEQUENCE))
        return 0;
    if (root->getChild(1, ASN_TAG_TYPE_SEQUENCE))
        return 2;
    if (root->getChild(1, ASN_TAG_TYPE_OCTET_STRING))
        return 4;
    if (root->childCount() > 1)
        return 0;
    // Nothing after the seal information tells the layouts apart: the header's own.
    return version == 1 || version == 2 ? 2 : version == 4 || version == 5 ? 4 : 0;
}

eSeal* eSealGM::createSealByData(const QByteArray& data, const kReaderContext& context)
{
    qCDebug(lcSeal) << "createSealByData start";
    // Only the header and the shape are looked at here; the tree borrows data, which outlives it.
    kAsn asn;
    if (!asn.open(reinterpret_cast<const uint8_t*>(data.constData()), data.size())) {
        qCDebug(lcSeal) << "Error: ESealGM::createSealByData() fail, asn open fail!";
        return nullptr;
    }
    kAsnBlock* info = asn.getChild(0, ASN_TAG_TYPE_SEQUENCE);
    kAsnBlock* header = info ? info->getChild(0, ASN_TAG_TYPE_SEQUENCE) : nullptr;
    kAsnBlock* idBlock = header ? header->getChild(0, ASN_TAG_TYPE_IA5_STRING) : nullptr;
    kAsnBlock* versionBlock = header ? header->getChild(1, ASN_TAG_TYPE_INTEGER) : nullptr;
    const QByteArray id = idBlock ? idBlock->toByteArray() : QByteArray();
    const int version = versionBlock ? versionBlock->toInt() : 0;
    qCDebug(lcSeal, "sealVersion = %d ----------", version);

    if (id != "ES") {
        qCDebug(lcSeal) << "Error: ESealGM::createSealByData() fail, not ES ID!";
        return nullptr;
    }
    if (!isKnownVersion(version)) {
        qCDebug(lcSeal).noquote() << "Error: ESealGM::createSealByData() fail, not support verion:"
                                  << version;
        return nullptr;
    }
    std::unique_ptr<eSeal> seal;
    switch (layoutOf(&asn, version)) {
    case 2:
        seal.reset(new eSealGMv2);
        break;
    case 4:
        seal.reset(new eSealGMv4);
        break;
    default:
        qCDebug(lcSeal) << "Error: ESealGM::createSealByData() fail, no known layout";
        return nullptr;
    }
    seal->setContext(context);
    if (!seal->load(data)) {
        qCDebug(lcSeal) << "Error: ESealGM::createSealByData() fail, eseal->load() fail!";
        return nullptr;
    }
    return seal.release();
}

bool eSealGM::load(const QByteArray& data)
{
    // A fresh document, so that a refused load leaves the previous tree in place.
    std::unique_ptr<kAsn, eSealAsnDeleter> asn(new kAsn);
    if (!asn->open(data))
        return false;
    m_asn = std::move(asn);
    return eSeal::load(data);
}

void eSealGM::clearFields()
{
    m_strHeaderId.clear();
    m_strVid.clear();
    m_strEsID.clear();
    m_nSealType = 0;
    m_strSealName.clear();
    m_listCert.clear();
    m_dtCreateDate = QDateTime();
    m_dtValidStart = QDateTime();
    m_dtValidEnd = QDateTime();
    m_baSignerCert.clear();
    m_strSignAlgID.clear();
    m_baSignedValue.clear();
    m_bSignerCertOpens = false;
    m_baSignerPublicKey.clear();
    m_strImageType.clear();
    storeImageData(QByteArray());
    m_nImageWidth = 0;
    m_nImageHeight = 0;
    m_strCreator.clear();
}

int eSealGM::readHeader(kAsnBlock* header)
{
    if (!header)
        return 0;
    m_strHeaderId = eSealDer::text(header->getChild(0, ASN_TAG_TYPE_IA5_STRING));
    kAsnBlock* version = header->getChild(1, ASN_TAG_TYPE_INTEGER);
    if (header->childCount() > 2)
        m_strVid = eSealDer::text(header->getChild(2, ASN_TAG_TYPE_IA5_STRING));
    return version ? version->toInt() : 0;
}

void eSealGM::readPicture(kAsnBlock* picture)
{
    if (!picture)
        return;
    // The type text is kept as the issuer wrote it; it does not always name the format of the
    // bytes ("bmp" over GIF data, "PNG" or "png").
    m_strImageType = eSealDer::text(picture->getChild(0, ASN_TAG_TYPE_IA5_STRING));
    storeImageData(eSealDer::bytes(picture->getChild(1, ASN_TAG_TYPE_OCTET_STRING)));
    kAsnBlock* width = picture->getChild(2, ASN_TAG_TYPE_INTEGER);
    kAsnBlock* height = picture->getChild(3, ASN_TAG_TYPE_INTEGER);
    m_nImageWidth = width ? width->toInt() : 0;
    m_nImageHeight = height ? height->toInt() : 0;
}

void eSealGM::readMaker(kAsnBlock* cert, kAsnBlock* algorithm, kAsnBlock* signature)
{
    m_baSignerCert = eSealDer::bytes(cert);
    if (!m_baSignerCert.isEmpty()) {
        kCertificate certificate;
        m_bSignerCertOpens = certificate.open(m_baSignerCert);
        if (m_bSignerCertOpens) {
            m_strCreator = certificate.subjectCN();
            const std::string& key = certificate.subjectPublicKey();
            m_baSignerPublicKey = QByteArray(key.data(), static_cast<int>(key.size()));
        }
    }
    m_strSignAlgID = algorithm ? algorithm->toString() : std::string();
    m_baSignedValue = eSealDer::bytes(signature);
}

int eSealGM::readVersion2Layout(bool knownVersionsOnly)
{
    kAsnBlock* info = m_asn->getChild(0, ASN_TAG_TYPE_SEQUENCE);
    if (!info)
        return 0;
    const int version = readHeader(info->getChild(0, ASN_TAG_TYPE_SEQUENCE));
    if (knownVersionsOnly && !isKnownVersion(version))
        return version;
    m_strEsID = eSealDer::text(info->getChild(1, ASN_TAG_TYPE_IA5_STRING));
    if (kAsnBlock* property = info->getChild(2, ASN_TAG_TYPE_SEQUENCE)) {
        kAsnBlock* type = property->getChild(0, ASN_TAG_TYPE_INTEGER);
        m_nSealType = type ? type->toInt() : 0;
        m_strSealName = eSealDer::text(property->getChild(1, ASN_TAG_TYPE_UTF8_STRING));
        if (kAsnBlock* certs = property->getChild(2, ASN_TAG_TYPE_SEQUENCE))
            for (int i = 0; i < certs->childCount(); ++i)
                if (kAsnBlock* cert = certs->getChild(i, ASN_TAG_TYPE_OCTET_STRING))
                    m_listCert << cert->toByteArray();
        m_dtCreateDate = eSealDer::readTime(eSealDer::timeChild(property, 3));
        m_dtValidStart = eSealDer::readTime(eSealDer::timeChild(property, 4));
        m_dtValidEnd = eSealDer::readTime(eSealDer::timeChild(property, 5));
    }
    readPicture(info->getChild(3, ASN_TAG_TYPE_SEQUENCE));
    if (kAsnBlock* signInfo = m_asn->getChild(1, ASN_TAG_TYPE_SEQUENCE))
        readMaker(signInfo->getChild(0, ASN_TAG_TYPE_OCTET_STRING),
                  signInfo->getChild(1, ASN_TAG_TYPE_OID),
                  signInfo->getChild(2, ASN_TAG_TYPE_BIT_STRING));
    return version;
}

std::string eSealGM::getSealName() const { return m_strSealName; }
QList<QByteArray> eSealGM::getCertList() const { return m_listCert; }
// Kept in UTC; shown in local time, as the DER engine's time values are.
QDateTime eSealGM::getCreateDate() const { return m_dtCreateDate.toLocalTime(); }
QDateTime eSealGM::getValidStart() const { return m_dtValidStart.toLocalTime(); }
QDateTime eSealGM::getValidEnd() const { return m_dtValidEnd.toLocalTime(); }
int eSealGM::verify() { return ESEAL_ERR_FORMAT; }
std::string eSealGM::getEsID() const { return m_strEsID; }
int eSealGM::getSealType() const { return m_nSealType; }
QByteArray eSealGM::getSignerCert() const { return m_baSignerCert; }
std::string eSealGM::getSignAlgID() const { return m_strSignAlgID; }
QByteArray eSealGM::getSignedValue() const { return m_baSignedValue; }
int eSealGM::BuildPreSealData(SealBuildInfo*) { return 1; }
int eSealGM::BuildSealData(SealBuildInfo*) { return 1; }

std::string eSealGM::traceName(const char* step) const { return std::string(m_traceClass) + "::" + step; }

bool eSealGM::verifySealBySignedValue(const QByteArray& publicKey, const QByteArray& data,
                                      const QByteArray& signature)
{
    return eSealDer::sm2VerifyWithPeer(m_context, publicKey, data, signature,
                                       traceName("verifySealBySignedValue").c_str());
}

bool eSealGM::verifySealBySignerCert(kCertificate* certificate, const QDateTime&)
{
    return eSealDer::createdInsideCert(certificate, m_dtCreateDate,
                                       traceName("verifySealBySignerCert").c_str());
}

bool eSealGM::verifySealByValidDate() { return verifySealByValidDateAt(m_context.nowUtc()); }

bool eSealGM::verifySealByValidDateAt(const QDateTime& time)
{
    return eSealDer::validAt(time, m_dtValidStart, m_dtValidEnd, traceName("verifySealByValidDate").c_str());
}

bool eSealGM::loadFresh(const QByteArray& data, bool announce)
{
    if (announce)
        qCDebug(lcSeal) << "load begin ";
    if (!eSealGM::load(data)) {
        qCDebug(lcSeal) << "ESealGM::load fail ";
        return false;
    }
    if (announce)
        qCDebug(lcSeal) << "load start ";
    clearFields();
    return true;
}
