// GM/T electronic signature of version 4.
#include "eSignatureGMv4.h"

#include "kAsn.h"
#include "kCertificate.h"
#include "kLogging.h"

namespace {
constexpr const char* kTraceName = "eSignatureGMv4::verifySignatureValue";
}

eSignatureGMv4::eSignatureGMv4() : eSignatureGM(4) { m_nSignType = ESIGN_TYPE_V4; }
eSignatureGMv4::~eSignatureGMv4() = default;

bool eSignatureGMv4::load(const QByteArray& data)
{
    if (!eSignatureGM::load(data))
        return false;
    readToSignHead(root()->getChild(0, ASN_TAG_TYPE_SEQUENCE), "ESignatureGMv4::load");
    qCDebug(lcSignature) << "ESignatureGMv4::load asnsigncert";
    m_baSignCert = contentOf(root()->getChild(1, ASN_TAG_TYPE_OCTET_STRING));
    qCDebug(lcSignature) << "signedValue.dat cert len:" << m_baSignCert.size();
    qCDebug(lcSignature) << "ESignatureGMv4::load asnAlgoid";
    if (kAsnBlock* algo = root()->getChild(2, ASN_TAG_TYPE_OID))
        m_strSignAlgoId = algo->toString();
    qCDebug(lcSignature) << "ESignatureGMv4::load asnSignature";
    m_baSignature = contentOf(root()->getChild(3, ASN_TAG_TYPE_BIT_STRING));
    qCDebug(lcSignature) << "signedValue.dat signature len:" << m_baSignature.size();
    qCDebug(lcSignature) << "ESignatureGMv4::load end";
    return true;
}

bool eSignatureGMv4::verify()
{
    if (!root() || !m_pESeal)
        return false;
    qCDebug(lcSignature) << "ESignatureGMv4::verify call in";
    kCertificate cert;
    return openSignCert(&cert) && verifyWithKeyOf(cert, __FILE__, kTraceName, false);
}

bool eSignatureGMv4::verifySignatureValue(const QByteArray& publicKey, const QByteArray& data,
                                          const QByteArray& signature)
{
    return verifySm2Value(__FILE__, kTraceName, publicKey, data, signature, false);
}
