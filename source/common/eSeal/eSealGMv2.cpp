// GM/T version-2 seal: reader, SM2 or RSA verification and builder.
#include "eSealGMv2.h"

#include "eSealDer_p.h"
#include "kAsn.h"
#include "kLogging.h"
#include "kPeerVerify.h"

namespace {

const char* const kVendorId = "quirenet";

const uint8_t* raw(const QByteArray& a) { return reinterpret_cast<const uint8_t*>(a.constData()); }

} // namespace

eSealGMv2::eSealGMv2()
{
    m_nVersion = 2;
    m_traceClass = "ESealGMv2";
    m_nSealDataType = ESEAL_DATA_SM2_V2;
}

eSealGMv2::~eSealGMv2() = default;

bool eSealGMv2::load(const QByteArray& data)
{
    if (!loadFresh(data, true))
        return false;
    m_nSealDataType = ESEAL_DATA_SM2_V2;
    const int version = readVersion2Layout(true);
    if (!isKnownVersion(version) || layoutOf(m_asn.get(), version) != 2)
        return false;
    m_nVersion = version;
    if (m_strSignAlgID == ESEAL_RSA_MARKER) {
        qCDebug(lcSeal) << "compare_seal rsa success ";
        m_nSealDataType = ESEAL_DATA_RSA_V2;
    }
    qCDebug(lcSeal, "m_eSealDataType =============================================== %s len = %d ",
            m_strSignAlgID.c_str(), int(m_strSignAlgID.size()));
    qCDebug(lcSeal) << "load end ";
    return true;
}

int eSealGMv2::BuildPreSealData(SealBuildInfo* info)
{
    if (!info)
        return 1;
    eSealDer::NodePtr root(asn_new_struct(ASN_TAG_TYPE_SEQUENCE, nullptr));
    if (!root)
        return 1;
    eSealDer::Writer w;
    AsnNode* sealInfo = w.structure(root.get(), ASN_TAG_TYPE_SEQUENCE);
    AsnNode* header = w.structure(sealInfo, ASN_TAG_TYPE_SEQUENCE);
    w.text(header, ASN_TAG_TYPE_IA5_STRING, "ES");
    w.smallInt(header, 2);
    w.text(header, ASN_TAG_TYPE_IA5_STRING, kVendorId);
    w.text(sealInfo, ASN_TAG_TYPE_IA5_STRING, info->esID);

    AsnNode* property = w.structure(sealInfo, ASN_TAG_TYPE_SEQUENCE);
    w.smallInt(property, static_cast<unsigned>(info->sealType) & 0xFFu);
    w.text(property, ASN_TAG_TYPE_UTF8_STRING, info->sealName);
    AsnNode* certs = w.structure(property, ASN_TAG_TYPE_SEQUENCE);
    for (const QByteArray& cert : info->certs)
        w.bytes(certs, ASN_TAG_TYPE_OCTET_STRING, cert);
    w.text(property, ASN_TAG_TYPE_UTC_TIME, info->createDate);
    w.text(property, ASN_TAG_TYPE_UTC_TIME, info->validStart);
    w.text(property, ASN_TAG_TYPE_UTC_TIME, info->validEnd);

    AsnNode* picture = w.structure(sealInfo, ASN_TAG_TYPE_SEQUENCE);
    w.text(picture, ASN_TAG_TYPE_IA5_STRING, info->imageType);
    w.bytes(picture, ASN_TAG_TYPE_OCTET_STRING, info->imageData);
    w.smallInt(picture, info->imageWidth);
    w.smallInt(picture, info->imageHeight);
    qCDebug(lcSeal) << "BuildPreSealData SealInfo End";

    w.bytes(root.get(), ASN_TAG_TYPE_OCTET_STRING, info->signerCert);
    w.oid(root.get(), info->signAlgID);
    qCDebug(lcSeal) << "ASNUpdate((ASN_BLOCK*)SealInfo) Start";
    QByteArray out = w.encode(root.get());
    if (out.isEmpty())
        return 1;
    qCDebug(lcSeal) << "pbtBuffer New Succ";
    info->preSealData = out;
    qCDebug(lcSeal) << "ASNBuildData End";
    return 0;
}

int eSealGMv2::BuildSealData(SealBuildInfo* info)
{
    if (!info || info->preSealData.isEmpty())
        return 1;
    const QByteArray& pre = info->preSealData;
    eSealDer::NodePtr root(asn_parse(nullptr, raw(pre), static_cast<uint32_t>(pre.size())));
    // Only a signed content that encodes back to itself: the engine would silently drop parts.
    if (!root || !asn_update(root.get()) || asn_size(root.get()) != static_cast<uint32_t>(pre.size())
        || !asn_remove_child(root.get(), 2) || !asn_remove_child(root.get(), 1))
        return 1;
    eSealDer::Writer w;
    AsnNode* signInfo = w.structure(root.get(), ASN_TAG_TYPE_SEQUENCE);
    w.bytes(signInfo, ASN_TAG_TYPE_OCTET_STRING, info->signerCert);
    w.oid(signInfo, info->signAlgID);
    w.bits(signInfo, info->signedValue);
    const QByteArray seal = w.encode(root.get());
    if (seal.isEmpty())
        return 1;
    return load(seal) ? 0 : 1;
}

QByteArray eSealGMv2::buildStaySignData()
{
    qCDebug(lcSeal) << "[buildStaySignData] asn.loadComponent ";
    kAsn asn;
    if (!asn.open(raw(m_baSealData), m_baSealData.size()))
        return {};
    qCDebug(lcSeal) << "[buildStaySignData] asn.open ";
    // The maker signed eSealInfo followed by its own certificate and algorithm.
    if (!asn.remove(1))
        return {};
    qCDebug(lcSeal) << "[buildStaySignData] asn.remove ";
    kAsnBlock* cert = asn.addSample(ASN_TAG_TYPE_OCTET_STRING);
    if (!cert || !cert->setData(m_baSignerCert))
        return {};
    kAsnBlock* algorithm = asn.addSample(ASN_TAG_TYPE_OID);
    if (!algorithm || !algorithm->setData(QByteArray::fromStdString(m_strSignAlgID)))
        return {};
    if (!asn.update())
        return {};
    return asn.build();
}

int eSealGMv2::verify()
{
    const QByteArray data = buildStaySignData();
    qCDebug(lcSeal) << "ESealGMv2::buildStaySignData ";
    qCDebug(lcSeal, "ESealGMv2::verify = %d ", m_nSealDataType);

    qCDebug(lcSeal) << "ESealGMv2::Cerificate ";
    // The certificate was opened when the seal was read; its answer stands for this step.
    if (!m_bSignerCertOpens) {
        qCDebug(lcSeal) << "[ESealGMv2::verify] call certObj.open fail...";
        m_context.reportError(ESEAL_ERR_CERT);
        return ESEAL_ERR_CERT;
    }
    if (m_nSealDataType == ESEAL_DATA_RSA_V2) {
        if (!rsaVerify(data)) {
            qCDebug(lcSeal, "[ESealGMv2::verify ] call rsaVerify fail...staySignData = %d",
                    int(data.size()));
            m_context.reportError(ESEAL_ERR_SIGNATURE);
            return ESEAL_ERR_SIGNATURE;
        }
    } else {
        qCDebug(lcSeal) << "ESealGMv2::getPublicKeyData ";
        if (m_baSignerPublicKey.size() != 64) {
            qCDebug(lcSeal) << "[ESealGMv2::verify] call pubkeyData.length...";
            m_context.reportError(ESEAL_ERR_SIGNATURE);
            return ESEAL_ERR_SIGNATURE;
        }
        qCDebug(lcSeal) << "ESealGMv2::verifySealBySignedValue ";
        if (!verifySealBySignedValue(m_baSignerPublicKey, data, m_baSignedValue)) {
            qCDebug(lcSeal) << "[ESealGMv2::verify] call verifySealBySignedValue fail...";
            m_context.reportError(ESEAL_ERR_SIGNATURE);
            return ESEAL_ERR_SIGNATURE;
        }
    }
    qCDebug(lcSeal) << "ESealGMv2::verifySealBySignerCert ";
    qCDebug(lcSeal) << "ESealGMv2::verifySealByValidDate ";
    if (!verifySealByValidDate()) {
        qCDebug(lcSeal) << "[ESealGMv2::verify] call verifySealByValidDate fail...";
        return ESEAL_ERR_VALIDITY;
    }
    qCDebug(lcSeal) << "ESealGMv2::verifySealByValidDate success ";
    return ESEAL_VERIFY_OK;
}

bool eSealGMv2::rsaVerify(const QByteArray& data) const
{
    return kPeerVerify::rsa(m_context, m_baSignerCert, data, m_baSignedValue);
}
