// GM/T electronic signature: factory, shared fields and the SM2 check.
#include "eSignatureGM.h"

#include <new>

#include "eSeal.h"
#include "eSealGM.h"
#include "eSignatureDer_p.h"
#include "eSignatureGMv2.h"
#include "eSignatureGMv4.h"
#include "kAsn.h"
#include "kCertificate.h"
#include "kLogging.h"
#include "kPeerVerify.h"
#include "kTraceLog.h"

void eSignatureAsnDeleter::operator()(kAsn* asn) const { delete asn; }

eSignatureGM::eSignatureGM(int version)
    : m_asn(new kAsn), m_nVersion(version), m_nLayoutVersion(version)
{
}

eSignatureGM::~eSignatureGM() = default;

namespace {

// 2 or 4 for the layout of a signature tree: after the to-be-signed part, version 2 has the
// signature BIT STRING and version 4 the signer's OCTET STRING certificate. With nothing after
// it, the version's own layout; 0 for anything else.
int layoutOf(kAsn& asn, int version)
{
    if (!asn.getChild(0, ASN_TAG_TYPE_SEQUENCE))
        return 0;
    if (asn.getChild(1, ASN_TAG_TYPE_BIT_STRING))
        return 2;
    if (asn.getChild(1, ASN_TAG_TYPE_OCTET_STRING))
        return 4;
    if (asn.childCount() > 1)
        return 0;
    return version == 1 || version == 2 ? 2 : version == 4 || version == 5 ? 4 : 0;
}

} // namespace

eSignature* eSignatureGM::createSignatureByData(const QByteArray& data, const kReaderContext& context)
{
    int version = 0;
    int layout = 0;
    {
        kAsn asn;
        if (!asn.open(reinterpret_cast<const uint8_t*>(data.constData()), data.size())) {
            qCDebug(lcSignature) << "Error: ESealGM::createSignatureByData() fail, asn open fail!";
            return nullptr;
        }
        if (kAsnBlock* toSign = asn.getChild(0, ASN_TAG_TYPE_SEQUENCE))
            if (kAsnBlock* v = toSign->getChild(0, ASN_TAG_TYPE_INTEGER))
                version = v->toInt();
        layout = layoutOf(asn, version);
    }
    if (!eSealGM::isKnownVersion(version)) {
        qCDebug(lcSignature).nospace()
            << "Error: ESealGM::createSignatureByData() fail, not support verion:" << version;
        return nullptr;
    }
    if (layout == 0) {
        qCDebug(lcSignature) << "Error: ESealGM::createSignatureByData() fail, no known layout";
        return nullptr;
    }
    std::unique_ptr<eSignature> sign;
    if (layout == 2) {
        sign.reset(new (std::nothrow) eSignatureGMv2);
        qCDebug(lcSignature) << "signVersion == 2";
    } else {
        sign.reset(new (std::nothrow) eSignatureGMv4);
        qCDebug(lcSignature) << "signVersion == 4";
    }
    if (!sign) {
        qCDebug(lcSignature) << "Error: ESealGM::createSealByData() fail, eseal is NULL!";
        return nullptr;
    }
    qCDebug(lcSignature) << "esign->load";
    sign->setContext(context);
    if (!sign->load(data)) {
        qCDebug(lcSignature) << "Error: ESealGM::createSealByData() fail, eseal->load() fail!";
        return nullptr;
    }
    qCDebug(lcSignature) << "esign->load end";
    return sign.release();
}

void eSignatureGM::clearFields()
{
    m_baSignatureData.clear();
    m_asn->clear();
    m_nVersion = m_nLayoutVersion;
    m_baSignature.clear();
    m_pESeal.reset();
    m_dtTimeInfo = QDateTime();
    m_baDataHash.clear();
    m_strPropertyInfo.clear();
    m_baSignCert.clear();
    m_strSignAlgoId.clear();
    m_baToSignData.clear();
    m_bLoaded = false;
}

bool eSignatureGM::load(const QByteArray& data)
{
    clearFields();
    // The tree borrows the kept bytes: a large picture is not copied once more.
    m_baSignatureData = data;
    if (!m_asn->open(reinterpret_cast<const uint8_t*>(m_baSignatureData.constData()),
                     m_baSignatureData.size())) {
        m_baSignatureData.clear();
        return false;
    }
    m_bLoaded = true;
    return true;
}

kAsnBlock* eSignatureGM::root() const { return m_bLoaded ? m_asn.get() : nullptr; }

QByteArray eSignatureGM::contentOf(kAsnBlock* block)
{
    if (!block)
        return QByteArray();
    if (block->childCount() == 0)
        return block->toByteArray();
    QByteArray nested;
    for (int i = 0; i < block->childCount(); ++i)
        if (kAsnBlock* child = block->getChild(i))
            nested += child->build();
    return nested;
}

QDateTime eSignatureGM::readTime(kAsnBlock* block)
{
    if (!block || !(block->checkTag(ASN_TAG_TYPE_BIT_STRING)
                    || block->checkTag(ASN_TAG_TYPE_GENERALIZED_TIME)))
        return QDateTime();
    const QDateTime time = *block;
    if (time.isValid())
        return time;
    // Some issuers write a two-digit year into a GeneralizedTime, or add a fraction or offset.
    return eSignatureDer::timeFromText(block->toString());
}

void eSignatureGM::readToSignHead(kAsnBlock* toSign, const char* announce)
{
    auto step = [announce](const char* field) {
        if (announce)
            qCDebug(lcSignature).noquote().nospace() << announce << field;
    };
    step(" toSign");
    if (!toSign)
        return;
    step(" version");
    if (kAsnBlock* v = toSign->getChild(0, ASN_TAG_TYPE_INTEGER))
        m_nVersion = v->toInt();
    step(" eseal");
    if (toSign->getChild(1, ASN_TAG_TYPE_SEQUENCE)) {
        // The seal gets its bytes as they stand, so its own signature check sees what was signed.
        const QByteArray seal = eSignatureDer::elementAt(m_baSignatureData, {0, 1});
        m_pESeal.reset(eSealGM::createSealByData(seal, m_context));
    }
    step(" timeInfo");
    m_dtTimeInfo = readTime(toSign->getChild(2));
    step(" dataHash");
    m_baDataHash = contentOf(toSign->getChild(3, ASN_TAG_TYPE_BIT_STRING));
    step(" propertyInfo");
    // Some issuers write the property text as a UTF8String.
    kAsnBlock* property = toSign->getChild(4, ASN_TAG_TYPE_IA5_STRING);
    if (!property)
        property = toSign->getChild(4, ASN_TAG_TYPE_UTF8_STRING);
    if (property)
        m_strPropertyInfo = property->toString();
    m_baToSignData = eSignatureDer::elementAt(m_baSignatureData, {0});
}

QByteArray eSignatureGM::getSignatureData() const { return m_baSignatureData; }
int eSignatureGM::getVersion() const { return m_nVersion; }
QByteArray eSignatureGM::getSignature() const { return m_baSignature; }
eSeal* eSignatureGM::getESeal() const { return m_pESeal.get(); }
QDateTime eSignatureGM::getTimeInfo() const { return m_dtTimeInfo; }
QByteArray eSignatureGM::getDataHash() const { return m_baDataHash; }
std::string eSignatureGM::getPropertyInfo() const { return m_strPropertyInfo; }
QByteArray eSignatureGM::getSignCert() const { return m_baSignCert; }
std::string eSignatureGM::getSignAlgoId() const { return m_strSignAlgoId; }

bool eSignatureGM::verifySm2Value(const char* file, const char* traceName, const QByteArray& publicKey,
                                  const QByteArray& data, const QByteArray& signature, bool logLengths) const
{
    kTraceScope trace(file, traceName, __LINE__, " start", " end");
    qCDebug(lcSignature) << "verifySignatureValue...1";
    kPeerVerify::Sm2Lengths lengths;
    const kPeerVerify::Sm2Result result = kPeerVerify::sm2(m_context, publicKey, data, signature, &lengths);
    if (logLengths && result != kPeerVerify::Sm2Result::Refused
        && result != kPeerVerify::Sm2Result::NoDigest) {
        qCDebug(lcSignature) << "signData length =" << lengths.signature;
        qCDebug(lcSignature) << "signDataP1 length =" << lengths.converted;
    }
    switch (result) {
    case kPeerVerify::Sm2Result::Refused:
        qCDebug(lcSignature).nospace() << "verifySignatureValue...2.pub=" << publicKey.size() << "."
                                       << data.size() << "." << signature.size();
        K_TRACE_CLOSE(trace, QStringLiteral(" end. pubkey length error || rawData is empty"));
        return false;
    case kPeerVerify::Sm2Result::NoDigest:
        K_TRACE_CLOSE(trace, QStringLiteral(" end. sm3_with_sm2 error"));
        return false;
    case kPeerVerify::Sm2Result::SignatureEmpty:
        K_TRACE_CLOSE(trace, QStringLiteral(" end. signDataP1 is empty"));
        return false;
    case kPeerVerify::Sm2Result::Failed:
        K_TRACE_CLOSE(trace, QStringLiteral(" end. sm2Verify error"));
        return false;
    case kPeerVerify::Sm2Result::Ok:
        break;
    }
    return true;
}

bool eSignatureGM::openSignCert(kCertificate* cert) const
{
    if (cert->open(m_baSignCert))
        return true;
    qCDebug(lcSignature) << "certObj.open(cert fail";
    return false;
}

bool eSignatureGM::verifyWithKeyOf(const kCertificate& cert, const char* file, const char* traceName,
                                   bool noteLengths) const
{
    const std::string& key = cert.subjectPublicKey();
    if (key.size() != 64) {
        if (noteLengths)
            qCDebug(lcSignature) << "pubkeyData.length() != 64 leng =" << key.size();
        else
            qCDebug(lcSignature) << "pubkeyData.length() != 64";
        return false;
    }
    if (!verifySm2Value(file, traceName, QByteArray(key.data(), static_cast<int>(key.size())), m_baToSignData,
                        m_baSignature, noteLengths)) {
        qCDebug(lcSignature) << "verifySignatureValue fail";
        return false;
    }
    return true;
}
