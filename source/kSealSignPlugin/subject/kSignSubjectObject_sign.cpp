// The signing subject's signatures: plain, signed-data and GM/T electronic signatures.
#include "kSignSubjectObject.h"

#include <cstdio>
#include <memory>

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include "AsnNode.h"
#include "IUtilityPlugin.h"
#include "eSeal.h"
#include "eSealGM.h"
#include "eSealGMv4.h"
#include "kBase64.h"
#include "kCertificate.h"
#include "kClock.h"
#include "kSettings.h"
#include "kDigtEnvelopeData.h"
#include "kRuntime.h"
#include "kCodes.h"
#include "kTraceLog.h"
#include "kUtilityBuffers.h"

namespace {

const char kSm2SignAlgorithm[] = "1.2.156.10197.1.501";
const char kSha256WithRsa[] = "1.2.840.113549.1.1.11";
const char kSha1WithRsa[] = "1.2.840.113549.1.1.5";
constexpr int kRawSm2SignatureSize = 64;
// Sign types of the signing operations.
constexpr int kSignPlain = 0;
constexpr int kSignSignedData = 2;
constexpr int kSignElectronic = 3;
constexpr int kRawSignElectronic = 3;
constexpr int kKeyTypeRsa = 1;

struct NodeDeleter
{
    void operator()(AsnNode* node) const { asn_free(node); }
};
using NodePtr = std::unique_ptr<AsnNode, NodeDeleter>;

// Appends primitive children and remembers the first failure, so that a signature is either
// built whole or not at all.
class DerWriter
{
public:
    bool ok() const { return m_ok; }
    AsnNode* structure(AsnNode* parent)
    {
        return check(asn_new_struct(ASN_TAG_TYPE_SEQUENCE, parent));
    }
    void bytes(AsnNode* parent, uint8_t tag, const QByteArray& value)
    {
        AsnNode* node = check(asn_new_sample(tag, parent));
        if (node && !asn_set_data(node, reinterpret_cast<const uint8_t*>(value.constData()), uint32_t(value.size())))
            m_ok = false;
    }
    // BIT STRING with no unused bits.
    void bits(AsnNode* parent, const QByteArray& value)
    {
        AsnNode* node = check(asn_new_sample(ASN_TAG_TYPE_BIT_STRING, parent));
        if (node && !asn_set_bits(node, reinterpret_cast<const uint8_t*>(value.constData()), uint32_t(value.size()), 0))
            m_ok = false;
    }
    void oid(AsnNode* parent, const char* dotted)
    {
        uint8_t content[100];
        int len = sizeof content;
        if (!asn_oid_from_text(dotted, content, &len) || len > int(sizeof content)) {
            m_ok = false;
            return;
        }
        bytes(parent, ASN_TAG_TYPE_OID, QByteArray(reinterpret_cast<const char*>(content), len));
    }
    void parsed(AsnNode* parent, const QByteArray& der)
    {
        if (!m_ok || der.isEmpty()
            || !asn_parse(parent, reinterpret_cast<const uint8_t*>(der.constData()), uint32_t(der.size())))
            m_ok = false;
    }
    QByteArray encode(AsnNode* root)
    {
        if (!m_ok || !asn_update(root))
            return {};
        QByteArray out(int(asn_size(root)), '\0');
        if (!asn_encode(root, reinterpret_cast<uint8_t*>(out.data()), uint32_t(out.size())))
            return {};
        return out;
    }

private:
    AsnNode* check(AsnNode* node)
    {
        if (!node)
            m_ok = false;
        return m_ok ? node : nullptr;
    }
    bool m_ok = true;
};

// The signing time as the version writes it: UTCTime digits in a BIT STRING for version 2,
// GeneralizedTime for version 4.
QByteArray signingTime(int version, const QDateTime& at)
{
    const QDateTime utc = at.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    char text[32];
    if (version == 2)
        std::snprintf(text, sizeof text, "%02u%02u%02u%02u%02u%02uZ", unsigned(d.year() - 2000), unsigned(d.month()),
                      unsigned(d.day()), unsigned(t.hour()), unsigned(t.minute()), unsigned(t.second()));
    else
        std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02uZ", unsigned(d.year()), unsigned(d.month()),
                      unsigned(d.day()), unsigned(t.hour()), unsigned(t.minute()), unsigned(t.second()));
    return QByteArray(text);
}


// The digest a signature without signed attributes covers (RFC 5652 5.4); empty for an
// algorithm whose digest this layer does not know.
QByteArray contentDigest(const std::string& hashOid, const QByteArray& content)
{
    if (hashOid == kSha256WithRsa)
        return QCryptographicHash::hash(content, QCryptographicHash::Sha256);
    if (hashOid == kSha1WithRsa)
        return QCryptographicHash::hash(content, QCryptographicHash::Sha1);
    return {};
}

bool holdsDigestOf(const QByteArray& cert, const QByteArray& digest)
{
    return digest == QCryptographicHash::hash(cert, QCryptographicHash::Sha1)
        || digest == QCryptographicHash::hash(cert, QCryptographicHash::Sha256);
}

} // namespace

QByteArray kSignSubjectObject::sm2SignatureDer(const QByteArray& value)
{
    if (value.size() != kRawSm2SignatureSize)
        return value;
    IUtilityPlugin* util = kRuntime::utility();
    if (!util)
        return {};
    kUtilityBuffers release(util);
    int len = 0;
    const unsigned char* der =
        util->sm2SignatureToDer(reinterpret_cast<const unsigned char*>(value.constData()), value.size(), &len);
    if (!der || len <= 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(der), len);
}

int kSignSubjectObject::ensureCerts()
{
    return m_certs.empty() ? ReloadCerts() : K_OK;
}

int kSignSubjectObject::ensureSeals()
{
    return m_seals.empty() ? LoadSeals() : K_OK;
}

const kCertRecord* kSignSubjectObject::signerCertFor(const eSeal& seal)
{
    ensureCerts();
    const QList<QByteArray> sealCerts = seal.getCertList();
    const auto* v4 = dynamic_cast<const eSealGMv4*>(&seal);
    const bool digests = v4 && v4->getCertListType() == ESEAL_CERTLIST_DIGESTS;
    for (const auto& record : m_certs)
        for (const QByteArray& entry : sealCerts)
            if (digests ? holdsDigestOf(record->signCert, entry) : entry == record->signCert)
                return record.get();
    return nullptr;
}

const kCertRecord* kSignSubjectObject::recordBySerial(const std::string& serial) const
{
    if (m_certs.empty())
        return nullptr;
    if (serial.empty())
        return m_certs.front().get();
    const kCertRecord* found = nullptr;
    for (const auto& record : m_certs)
        if (record->serialNumber == serial)
            found = record.get();
    return found;
}

int kSignSubjectObject::SignRawData(eSeal* seal, const std::string& data, int signType, const std::string& hashOid,
                                    const std::string& containerName, const std::string& certB64,
                                    kSignResult*& out)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::SignRawData");
    if (m_nCertSource == 2)
        return SignRawDataFromSealSvr(seal, data, hashOid, out);
    return SignRawDataFromUKey(seal, data, signType, hashOid, containerName, certB64, out);
}

int kSignSubjectObject::SignData(const std::string& esID, const std::string& certSN, const std::string& data,
                                 int signType, const std::string& hashOid, const std::string& property,
                                 kSignResult*& out)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::SignData");
    int result = K_NOTHING_DONE;
    if (out) {
        result = K_OUT_NOT_EMPTY;
    } else if (signType == kSignPlain) {
        ensureCerts();
        if (m_certs.empty()) {
            result = K_NO_CERT;
        } else {
            const kCertRecord* record = recordBySerial(certSN);
            result = SignRawData(nullptr, data, kSignPlain, hashOid, record ? record->containerName : std::string(),
                                 record ? record->signCertB64 : std::string(), out);
        }
    } else if (signType == kSignSignedData) {
        eSeal* seal = nullptr;
        // A seal the server refuses this account must not be swapped for no seal at all.
        const int sealResult = esID.empty() ? K_OK : GetSeal(esID, seal);
        ensureCerts();
        if (sealResult != K_OK && sealResult != K_NO_KEY) {
            result = sealResult;
        } else if (m_certs.empty()) {
            result = K_NO_CERT;
        } else {
            const kCertRecord* record = nullptr;
            if (seal && !seal->getCertList().isEmpty()) {
                if (!seal->isSm2Seal() && !kSettings::current().flag("CheckSealCert"))
                    record = m_certs.front().get();
                else
                    record = signerCertFor(*seal);
            } else {
                record = recordBySerial(certSN);
            }
            QByteArray content;
            if (!Base64DecodeStrict(data, content)) {
                result = K_NOTHING_DONE;
            } else {
                // A signed-data structure without signed attributes carries a signature over the
                // digest of its content; an RSA key signs the digest it is given, so it gets
                // that digest rather than the content itself.
                std::string toSign = data;
                const QByteArray digest = contentDigest(hashOid, content);
                if (record && record->keyType == kKeyTypeRsa && m_nCertSource != 2 && !digest.isEmpty())
                    toSign = digest.toBase64().toStdString();
                result = SignRawData(seal, toSign, kSignPlain, hashOid,
                                     record ? record->containerName : std::string(),
                                     record ? record->signCertB64 : std::string(), out);
            }
            if (result == K_OK && out && out->kind == 1) {
                QByteArray cert;
                QByteArray signature;
                QByteArray signedData;
                if (Base64DecodeStrict(out->certificate, cert) && Base64DecodeStrict(out->signature, signature))
                    signedData = kDigtEnvelopeData::buildSignedData(hashOid, cert, signature, content);
                if (signedData.isEmpty()) {
                    delete out;
                    out = nullptr;
                    result = K_NOTHING_DONE;
                } else {
                    out->kind = 2;
                    out->signature = signedData.toBase64().toStdString();
                }
            }
        }
    } else if (signType == kSignElectronic) {
        eSeal* seal = nullptr;
        const int sealResult = GetSeal(esID, seal);
        if (sealResult == K_PASSWORD_NOT_GIVEN) {
            result = sealResult;
        } else if (sealResult != K_OK || !seal || !seal->isSm2Seal()) {
            result = K_SEAL_NOT_FOUND;
        } else if (seal->getSealDataType() == ESEAL_DATA_SM2_V2) {
            result = BuildGMV2Signature(seal, data, hashOid, property, out);
        } else if (seal->getSealDataType() == ESEAL_DATA_SM2_V4) {
            result = BuildGMV4Signature(seal, data, hashOid, property, out);
        } else {
            result = K_SEAL_TYPE_UNSUPPORTED;
        }
    }
    kRuntime::setLastErrorCode(result);
    return result;
}

int kSignSubjectObject::BuildGMV2Signature(eSeal* seal, const std::string& hashB64, const std::string&,
                                           const std::string& property, kSignResult*& out)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::BuildGMV2Signature");
    return buildGMSignature(2, seal, hashB64, property, out, trace);
}

int kSignSubjectObject::BuildGMV4Signature(eSeal* seal, const std::string& hashB64, const std::string&,
                                           const std::string& property, kSignResult*& out)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::BuildGMV4Signature");
    return buildGMSignature(4, seal, hashB64, property, out, trace);
}

int kSignSubjectObject::buildGMSignature(int version, eSeal* seal, const std::string& hashB64,
                                         const std::string& property, kSignResult*& out, kTraceScope& trace)
{
    if (out)
        return K_OUT_NOT_EMPTY;
    if (!seal || !seal->isSm2Seal())
        return K_SEAL_NOT_FOUND;
    // Every verifier checks the seal's validity at the signing time the signature states: a
    // signature outside it would be made only to be rejected.
    const QDateTime signedAt = kClock::nowUtc();
    auto* gm = dynamic_cast<eSealGM*>(seal);
    if (gm && !gm->verifySealByValidDateAt(signedAt)) {
        K_TRACE_CLOSE(trace, QStringLiteral(" end seal outside its validity"));
        return ESEAL_ERR_VALIDITY;
    }
    K_TRACE_LINE(trace, QStringLiteral(" GetCertList"));
    const kCertRecord* record = signerCertFor(*seal);
    if (!record) {
        K_TRACE_CLOSE(trace, QStringLiteral(" end pCert = NULL"));
        return K_NO_CERT;
    }
    K_TRACE_LINE(trace, QStringLiteral(" CheckCertStatus"));
    const int status = CheckCertStatus(record->signCertB64, std::string(), true);
    if (status != K_OK) {
        K_TRACE_CLOSE(trace, QStringLiteral(" end CheckCertStatus failed"));
        return status;
    }

    K_TRACE_LINE(trace, QStringLiteral(" build sign asn"));
    QByteArray hash;
    if (!Base64DecodeStrict(hashB64, hash) || hash.isEmpty())
        return K_NOTHING_DONE;
    DerWriter der;
    NodePtr root(asn_new_struct(ASN_TAG_TYPE_SEQUENCE, nullptr));
    AsnNode* toSign = root ? der.structure(root.get()) : nullptr;
    if (!toSign)
        return K_NOTHING_DONE;
    der.bytes(toSign, ASN_TAG_TYPE_INTEGER, QByteArray(1, char(version)));
    der.parsed(toSign, seal->getSealData());
    if (version == 2)
        der.bits(toSign, signingTime(2, signedAt));
    else
        der.bytes(toSign, ASN_TAG_TYPE_GENERALIZED_TIME, signingTime(4, signedAt));
    der.bits(toSign, hash);
    der.bytes(toSign, ASN_TAG_TYPE_IA5_STRING, QByteArray::fromStdString(property));
    // Version 2 signs the certificate and the algorithm with the rest; version 4 keeps them
    // beside the signed part.
    AsnNode* certParent = version == 2 ? toSign : root.get();
    der.bytes(certParent, ASN_TAG_TYPE_OCTET_STRING, record->signCert);
    der.oid(certParent, kSm2SignAlgorithm);
    const QByteArray toSignDer = der.encode(toSign);
    if (toSignDer.isEmpty())
        return K_NOTHING_DONE;

    K_TRACE_LINE(trace, QStringLiteral(" SignRawData"));
    kSignResult* raw = nullptr;
    const int signedResult = SignRawData(seal, toSignDer.toBase64().toStdString(), kRawSignElectronic, std::string(),
                                         record->containerName, record->signCertB64, raw);
    std::unique_ptr<kSignResult> result(raw);
    if (signedResult != K_OK)
        return signedResult;
    if (!result)
        return K_NOTHING_DONE;
    K_TRACE_LINE(trace, QStringLiteral(" nOK == K_OK"));
    QByteArray value;
    if (!Base64DecodeStrict(result->signature, value) || (value = sm2SignatureDer(value)).isEmpty())
        return K_NOTHING_DONE;
    der.bits(root.get(), value);
    const QByteArray whole = der.encode(root.get());
    if (whole.isEmpty())
        return K_NOTHING_DONE;
    result->signature = whole.toBase64().toStdString();
    if (result->certificate.empty())
        result->certificate = record->signCertB64;
    out = result.release();
    return K_OK;
}

int kSignSubjectObject::GetTimeStamp(std::string& out)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::GetTimeStamp");
    out = kClock::nowUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + "+00:00";
    return K_OK;
}

int kSignSubjectObject::CancelSign(const std::string& esID, const std::string& pin, const std::string& param)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::CancelSign");
    bool found = false;
    if (param == "cert") {
        ensureCerts();
        QByteArray der;
        if (Base64DecodeStrict(esID, der) && !der.isEmpty()) {
            for (const auto& record : m_certs)
                found = found || record->signCert == der;
            kCertificate cert;
            if (!found && cert.open(der))
                for (const auto& record : m_certs)
                    found = found
                        || (record->subjectDN == cert.subjectDN() && record->issuerDN == cert.issuerDN());
        }
    } else {
        ensureSeals();
        for (const auto& seal : m_seals)
            found = found || seal->getEsID() == esID;
        found = found || (m_lastBuiltSeal && m_lastBuiltSeal->getEsID() == esID);
    }
    if (!found)
        return K_CANCEL_NOT_FOUND;
    return VerifyPin(pin);
}
