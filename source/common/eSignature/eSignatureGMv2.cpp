// GM/T electronic signature of version 2.
#include "eSignatureGMv2.h"

#include "kAsn.h"
#include "kCertificate.h"
#include "kLogging.h"
#include "kPeerVerify.h"

namespace {
constexpr const char* kTraceName = "eSignatureGMv2::verifySignatureValue";
} // namespace

eSignatureGMv2::eSignatureGMv2() : eSignatureGM(2) { m_nSignType = ESIGN_TYPE_V2; }
eSignatureGMv2::~eSignatureGMv2() = default;

bool eSignatureGMv2::load(const QByteArray& data)
{
    qCDebug(lcSignature) << "ESignatureGMv2::load...";
    m_nSignType = ESIGN_TYPE_V2;
    if (!eSignatureGM::load(data))
        return false;
    kAsnBlock* toSign = root()->getChild(0, ASN_TAG_TYPE_SEQUENCE);
    readToSignHead(toSign);
    if (toSign) {
        m_baSignCert = contentOf(toSign->getChild(5, ASN_TAG_TYPE_OCTET_STRING));
        if (kAsnBlock* algo = toSign->getChild(6, ASN_TAG_TYPE_OID))
            m_strSignAlgoId = algo->toString();
    }
    if (m_strSignAlgoId == ESIGN_ALGO_RSA_SHA1 || m_strSignAlgoId == ESIGN_ALGO_RSA_SHA1_ALT) {
        qCDebug(lcSignature) << "signaturetype = RSA";
        m_nSignType = ESIGN_TYPE_V2_RSA;
    }
    qCDebug(lcSignature).noquote() << "type ===============================================" << QString::fromStdString(m_strSignAlgoId);
    m_baSignature = contentOf(root()->getChild(1, ASN_TAG_TYPE_BIT_STRING));
    qCDebug(lcSignature) << "signedValue.dat signature len:" << m_baSignature.size();
    return true;
}

bool eSignatureGMv2::verify()
{
    if (!root() || !m_pESeal)
        return false;
    qCDebug(lcSignature) << "ESignatureGMv2::verify call in";
    kCertificate cert;
    if (!openSignCert(&cert))
        return false;
    if (m_nSignType == ESIGN_TYPE_V2_RSA) {
        if (!kPeerVerify::rsa(m_context, m_baSignCert, m_baToSignData, m_baSignature)) {
            qCDebug(lcSignature) << "[ESealGMv2::verify ] call rsaVerify fail...";
            return false;
        }
        return true;
    }
    return verifyWithKeyOf(cert, __FILE__, kTraceName, true);
}

bool eSignatureGMv2::verifySignatureValue(const QByteArray& publicKey, const QByteArray& data,
                                          const QByteArray& signature)
{
    return verifySm2Value(__FILE__, kTraceName, publicKey, data, signature, true);
}
