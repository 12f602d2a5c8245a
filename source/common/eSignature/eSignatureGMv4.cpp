// GM/T electronic signature of version 4.
#include "eSignatureGMv4.h"

#include "kAsn.h"
#include "kCertificate.h"
#include "kLogging.h"
#include "kTraceLog.h"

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
    if (!cert.open(m_baSignCert)) {
        qCDebug(lcSignature) << "certObj.open(cert fail";
        return false;
    }
    const std::string& key = cert.subjectPublicKey();
    if (key.size() != 64) {
        qCDebug(lcSignature) << "pubkeyData.length() != 64";
        return false;
    }
    if (!verifySignatureValue(QByteArray(key.data(), static_cast<int>(key.size())), m_baToSignData,
                              m_baSignature)) {
        qCDebug(lcSignature) << "verifySignatureValue fail";
        return false;
    }
    return true;
}

bool eSignatureGMv4::verifySignatureValue(const QByteArray& publicKey, const QByteArray& data,
                                          const QByteArray& signature)
{
    K_TRACE(kTraceName, QStringLiteral(" start"));
    qCDebug(lcSignature) << "verifySignatureValue...1";
    Sm2Lengths lengths;
    switch (checkSm2(publicKey, data, signature, &lengths)) {
    case Sm2Check::Refused:
        qCDebug(lcSignature).nospace() << "verifySignatureValue...2.pub=" << publicKey.size() << "."
                                       << data.size() << "." << signature.size();
        K_TRACE(kTraceName, QStringLiteral(" end. pubkey length error || rawData is empty"));
        return false;
    case Sm2Check::DigestFailed:
        K_TRACE(kTraceName, QStringLiteral(" end. sm3_with_sm2 error"));
        return false;
    case Sm2Check::SignatureEmpty:
        K_TRACE(kTraceName, QStringLiteral(" end. signDataP1 is empty"));
        return false;
    case Sm2Check::VerifyFailed:
        K_TRACE(kTraceName, QStringLiteral(" end. sm2Verify error"));
        return false;
    case Sm2Check::Ok:
        break;
    }
    K_TRACE(kTraceName, QStringLiteral(" end"));
    return true;
}
