// GM/T version-4 seal: reader, SM2 verification and builder.
#include "eSealGMv4.h"

#include "eSealDer_p.h"
#include "kAsn.h"
#include "kLogging.h"
#include "kTraceLog.h"

namespace {

const char* const kVendorId = "quirenet";

QString traceTime(const QDateTime& t) { return eSealDer::localText(t); }

} // namespace

eSealGMv4::eSealGMv4()
{
    m_nVersion = 4;
    m_traceClass = "eSealGMv4";
    m_nSealDataType = ESEAL_DATA_SM2_V4;
}

eSealGMv4::~eSealGMv4() = default;

bool eSealGMv4::load(const QByteArray& data)
{
    if (!loadFresh(data, false))
        return false;
    m_nCertListType = 0;
    m_mapCertDigests.clear();

    kAsnBlock* info = m_asn->getChild(0, ASN_TAG_TYPE_SEQUENCE);
    const int version = info ? readHeader(info->getChild(0, ASN_TAG_TYPE_SEQUENCE)) : 0;
    if (!isKnownVersion(version) || layoutOf(m_asn.get(), version) != 4)
        return false;
    m_nVersion = version;
    m_strEsID = eSealDer::text(info->getChild(1, ASN_TAG_TYPE_IA5_STRING));
    readProperty(info->getChild(2, ASN_TAG_TYPE_SEQUENCE));
    readPicture(info->getChild(3, ASN_TAG_TYPE_SEQUENCE));
    readMaker(m_asn->getChild(1, ASN_TAG_TYPE_OCTET_STRING), m_asn->getChild(2, ASN_TAG_TYPE_OID),
              m_asn->getChild(3, ASN_TAG_TYPE_BIT_STRING));
    return true;
}

void eSealGMv4::readProperty(kAsnBlock* property)
{
    if (!property)
        return;
    kAsnBlock* type = property->getChild(0, ASN_TAG_TYPE_INTEGER);
    m_nSealType = type ? type->toInt() : 0;
    m_strSealName = eSealDer::text(property->getChild(1, ASN_TAG_TYPE_UTF8_STRING));
    kAsnBlock* listType = property->getChild(2, ASN_TAG_TYPE_INTEGER);
    m_nCertListType = listType ? listType->toInt() : 0;
    kAsnBlock* list = property->getChild(3, ASN_TAG_TYPE_SEQUENCE);
    const bool certs = m_nCertListType == ESEAL_CERTLIST_CERTS || m_nCertListType == ESEAL_CERTLIST_CERTS_EXT;
    for (int i = 0; list && i < list->childCount(); ++i) {
        if (certs) {
            if (kAsnBlock* cert = list->getChild(i, ASN_TAG_TYPE_OCTET_STRING))
                m_listCert << cert->toByteArray();
        } else if (m_nCertListType == ESEAL_CERTLIST_DIGESTS) {
            kAsnBlock* entry = list->getChild(i, ASN_TAG_TYPE_SEQUENCE);
            if (!entry)
                continue;
            const std::string digestType =
                eSealDer::text(entry->getChild(0, ASN_TAG_TYPE_PRINTABLE_STRING));
            const QByteArray digest = eSealDer::bytes(entry->getChild(1, ASN_TAG_TYPE_OCTET_STRING));
            m_mapCertDigests[digestType] = digest;
            m_listCert << digest;
        }
    }
    m_dtCreateDate = eSealDer::readTime(eSealDer::timeChild(property, 4));
    m_dtValidStart = eSealDer::readTime(eSealDer::timeChild(property, 5));
    m_dtValidEnd = eSealDer::readTime(eSealDer::timeChild(property, 6));
    K_TRACE("eSealGMv4::load", QStringLiteral("createDate:") + traceTime(m_dtCreateDate));
    K_TRACE("eSealGMv4::load", QStringLiteral("validStart:") + traceTime(m_dtValidStart));
    K_TRACE("eSealGMv4::load", QStringLiteral("validEnd:") + traceTime(m_dtValidEnd));
}

int eSealGMv4::BuildPreSealData(SealBuildInfo* info)
{
    if (!info)
        return 1;
    eSealDer::NodePtr root(asn_new_struct(ASN_TAG_TYPE_SEQUENCE, nullptr));
    if (!root)
        return 1;
    eSealDer::Writer w;
    AsnNode* header = w.structure(root.get(), ASN_TAG_TYPE_SEQUENCE);
    w.text(header, ASN_TAG_TYPE_IA5_STRING, "ES");
    w.smallInt(header, 4);
    w.text(header, ASN_TAG_TYPE_IA5_STRING, kVendorId);
    w.text(root.get(), ASN_TAG_TYPE_IA5_STRING, info->esID);

    AsnNode* property = w.structure(root.get(), ASN_TAG_TYPE_SEQUENCE);
    w.smallInt(property, static_cast<unsigned>(info->sealType) & 0xFFu);
    w.text(property, ASN_TAG_TYPE_UTF8_STRING, info->sealName);
    w.smallInt(property, ESEAL_CERTLIST_CERTS);
    qCDebug(lcSeal) << "ASNAddStruct cert Start";
    AsnNode* certs = w.structure(property, ASN_TAG_TYPE_SEQUENCE);
    qCDebug(lcSeal) << "ASNAddStruct cert End";
    for (const QByteArray& cert : info->certs) {
        qCDebug(lcSeal) << "ASNAddSample cert_data Start";
        w.bytes(certs, ASN_TAG_TYPE_OCTET_STRING, cert);
        qCDebug(lcSeal) << "ASNAddSample cert_data End";
    }
    qCDebug(lcSeal) << "ASNAddSample createDate Start";
    w.text(property, ASN_TAG_TYPE_GENERALIZED_TIME, info->createDate);
    qCDebug(lcSeal) << "ASNAddSample validStart Start";
    w.text(property, ASN_TAG_TYPE_GENERALIZED_TIME, info->validStart);
    qCDebug(lcSeal) << "ASNAddSample validEnd Start";
    w.text(property, ASN_TAG_TYPE_GENERALIZED_TIME, info->validEnd);

    qCDebug(lcSeal) << "ASNAddStruct picture Start";
    AsnNode* picture = w.structure(root.get(), ASN_TAG_TYPE_SEQUENCE);
    w.text(picture, ASN_TAG_TYPE_IA5_STRING, info->imageType);
    w.bytes(picture, ASN_TAG_TYPE_OCTET_STRING, info->imageData);
    w.smallInt(picture, info->imageWidth);
    w.smallInt(picture, info->imageHeight);
    qCDebug(lcSeal) << "ASNAddStruct picture End";
    // Extension data: written empty.
    w.structure(root.get(), ASN_TAG_TYPE_SEQUENCE);
    qCDebug(lcSeal) << "BuildToSignData SealInfo End";

    qCDebug(lcSeal) << "ASNUpdate((ASN_BLOCK*)SealInfo) Start";
    QByteArray out = w.encode(root.get());
    if (out.isEmpty())
        return 1;
    qCDebug(lcSeal) << "pbtBuffer New Succ";
    info->preSealData = out;
    qCDebug(lcSeal) << "ASNBuildData End";
    return 0;
}

int eSealGMv4::BuildSealData(SealBuildInfo* info)
{
    if (!info)
        return 1;
    eSealDer::NodePtr root(asn_new_struct(ASN_TAG_TYPE_SEQUENCE, nullptr));
    if (!root)
        return 1;
    eSealDer::Writer w;
    w.parsed(root.get(), info->preSealData);
    w.bytes(root.get(), ASN_TAG_TYPE_OCTET_STRING, info->signerCert);
    w.oid(root.get(), info->signAlgID);
    w.bits(root.get(), info->signedValue);
    const QByteArray seal = w.encode(root.get());
    if (seal.isEmpty())
        return 1;
    return load(seal) ? 0 : 1;
}

QByteArray eSealGMv4::buildStaySignData()
{
    // The tree opened by load holds exactly sealData; it is never edited, so it serves here
    // instead of a second parse.
    if (m_baSealData.isEmpty() || m_asn->childCount() == 0)
        return {};
    kAsnBlock* info = m_asn->getChild(0, ASN_TAG_TYPE_SEQUENCE);
    if (!info || !info->update())
        return {};
    return info->build();
}

int eSealGMv4::verify()
{
    qCDebug(lcSeal) << "eSealGMv4::verify ";
    // The certificate was opened when the seal was read; its answer stands for this step.
    if (!m_bSignerCertOpens) {
        qCDebug(lcSeal) << "[eSealGMv4::verify] call certObj.open fail...";
        return ESEAL_ERR_CERT;
    }
    qCDebug(lcSeal) << "eSealGMv4::getPublicKeyData ";
    // An RSA maker key (a DER RSAPublicKey) is refused before any digest is computed.
    if (m_baSignerPublicKey.size() != 64) {
        qCDebug(lcSeal) << "[eSealGMv4::verify] call pubkeyData.length...";
        return ESEAL_ERR_SIGNATURE;
    }
    qCDebug(lcSeal) << "eSealGMv4::buildStaySignData ";
    const QByteArray data = buildStaySignData();
    qCDebug(lcSeal) << "eSealGMv4::verifySealBySignedValue ";
    if (!verifySealBySignedValue(m_baSignerPublicKey, data, m_baSignedValue)) {
        qCDebug(lcSeal) << "[eSealGMv4::verify] call verifySealBySignedValue fail...";
        return ESEAL_ERR_SIGNATURE;
    }
    qCDebug(lcSeal) << "eSealGMv4::verifySealByValidDate ";
    if (!verifySealByValidDate()) {
        qCDebug(lcSeal) << "[eSealGMv4::verify] call verifySealByValidDate fail...";
        return ESEAL_ERR_VALIDITY;
    }
    qCDebug(lcSeal) << "eSealGMv4::verifySealByValidDate success ";
    return ESEAL_VERIFY_OK;
}
