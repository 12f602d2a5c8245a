// Digital envelopes, SM2 wrapped keys and PKCS#7 SignedData on the DER block tree.
#include "kDigtEnvelopeData.h"

#include <climits>
#include <cstring>

#include "AsnNode.h"
#include "kAsn.h"
#include "kCertificate.h"
#include "kCertificateText.h"
#include "kDerWriter.h"
#include "kLogging.h"
#include "kSignedDataReader.h"

namespace {

constexpr uint8_t kContext0 = 0xA0; // [0] constructed
constexpr uint8_t kImplicit0 = 0x80; // [0] IMPLICIT primitive

constexpr const char* kSha256Oid = "2.16.840.1.101.3.4.2.1";
constexpr const char* kSha1Oid = "1.3.14.3.2.29";
constexpr const char* kSha256WithRsaOid = "1.2.840.113549.1.1.11";
constexpr const char* kContentTypeAttr = "1.2.840.113549.1.9.3";
constexpr const char* kMessageDigestAttr = "1.2.840.113549.1.9.4";

// SM2 ciphertext parts in raw form (GM/T 0003.4): C1 = X || Y, C3 = SM3 hash, then C2.
constexpr int kCoordLen = 32;
constexpr int kHashLen = 32;
constexpr int kSm2FixedLen = 2 * kCoordLen + kHashLen;

// Content octets of an OCTET STRING (or [0] IMPLICIT OCTET STRING) block. Once a parse has met a
// [3] element (a certificate's extensions), later OCTET STRINGs whose content happens to be DER
// are held as children; their content is then the children's encodings.
bool octetContent(kAsnBlock* block, QByteArray* out)
{
    if (!block || !block->node)
        return false;
    if (!asn_has_children(block->node)) {
        int len = 0;
        const uint8_t* data = block->getData(&len);
        *out = data && len > 0 ? QByteArray(reinterpret_cast<const char*>(data), len) : QByteArray();
        return true;
    }
    QByteArray joined;
    for (kAsnBlock* c : block->listChild) {
        const QByteArray part = c ? c->build() : QByteArray();
        if (part.isEmpty())
            return false;
        joined += part;
    }
    *out = joined;
    return true;
}

std::string oidText(kAsnBlock* block)
{
    return block && block->checkTag(ASN_TAG_TYPE_OID) ? block->toString() : std::string();
}

bool validOid(const std::string& text)
{
    int len = 0;
    return !text.empty() && asn_oid_from_text(text.c_str(), nullptr, &len) && len > 0;
}

// The pieces of a certificate that recipients and signers are named by.
struct CertificateIds
{
    QByteArray issuer;        // Name, DER
    QByteArray serial;        // INTEGER, DER
    QByteArray serialContent; // INTEGER content as stored
    std::string keyAlgorithm; // SubjectPublicKeyInfo algorithm OID; empty when unreadable
};

// Reads a v1 or v3 certificate: the [0] version is optional (RFC 5280 4.1), so positions after
// it are counted from where it is or is not.
bool readCertificateIds(const uint8_t* der, int len, CertificateIds* ids)
{
    if (!der || len <= 0)
        return false;
    kAsn doc;
    if (!doc.open(der, len) || !doc.checkTag(ASN_TAG_TYPE_SEQUENCE))
        return false;
    kAsnBlock* tbs = kAsnBlock::childOf(&doc, 0, ASN_TAG_TYPE_SEQUENCE);
    if (!tbs)
        return false;
    const int first = kAsnBlock::childOf(tbs, 0, kContext0) ? 1 : 0;
    kAsnBlock* serial = kAsnBlock::childOf(tbs, first, ASN_TAG_TYPE_INTEGER);
    kAsnBlock* issuer = kAsnBlock::childOf(tbs, first + 2, ASN_TAG_TYPE_SEQUENCE);
    if (!serial || !issuer)
        return false;
    int serialLen = 0;
    const uint8_t* serialData = serial->getData(&serialLen);
    if (!serialData || serialLen <= 0)
        return false;
    ids->issuer = issuer->build();
    ids->serial = serial->build();
    ids->serialContent = QByteArray(reinterpret_cast<const char*>(serialData), serialLen);
    kAsnBlock* spki = kAsnBlock::childOf(tbs, first + 5, ASN_TAG_TYPE_SEQUENCE);
    ids->keyAlgorithm = oidText(kAsnBlock::childOf(kAsnBlock::childOf(spki, 0, ASN_TAG_TYPE_SEQUENCE), 0));
    return !ids->issuer.isEmpty() && !ids->serial.isEmpty();
}

// Unsigned big-endian value without its leading zero octets (one octet kept for zero), so that
// setData writes the minimal INTEGER (X.690 8.3.2); a leading 00 before a small first octet is
// not DER and strict readers refuse it.
QByteArray minimalUnsigned(const uint8_t* p, int n)
{
    int skip = 0;
    while (skip < n - 1 && p[skip] == 0)
        ++skip;
    return QByteArray(reinterpret_cast<const char*>(p + skip), n - skip);
}

// SEQUENCE { INTEGER X, INTEGER Y, OCTET STRING hash, OCTET STRING cipher } (GM/T 0009).
QByteArray encodeSm2Ciphertext(const uint8_t* raw, int len)
{
    if (!raw || len <= kSm2FixedLen)
        return {};
    kAsn doc;
    if (!doc.create(ASN_TAG_TYPE_SEQUENCE))
        return {};
    kDerWriter w;
    w.unsignedInt(doc.node, minimalUnsigned(raw, kCoordLen));
    w.unsignedInt(doc.node, minimalUnsigned(raw + kCoordLen, kCoordLen));
    w.bytes(doc.node, ASN_TAG_TYPE_OCTET_STRING, QByteArray(reinterpret_cast<const char*>(raw + 2 * kCoordLen), kHashLen));
    w.bytes(doc.node, ASN_TAG_TYPE_OCTET_STRING,
            QByteArray(reinterpret_cast<const char*>(raw + kSm2FixedLen), len - kSm2FixedLen));
    if (!w.ok() || !doc.update())
        return {};
    return doc.build();
}

// An INTEGER coordinate as exactly 32 octets: sign octets fall away, short values are
// left-padded (a minimal encoding of a coordinate below 2^248 is shorter than 32 octets).
bool coordinate(kAsnBlock* block, QByteArray* out)
{
    if (!block || !block->checkTag(ASN_TAG_TYPE_INTEGER))
        return false;
    QByteArray v = block->toByteArray();
    if (v.isEmpty())
        return false;
    int skip = 0;
    while (v.size() - skip > kCoordLen && v.at(skip) == 0)
        ++skip;
    if (v.size() - skip > kCoordLen)
        return false;
    *out = QByteArray(kCoordLen - (v.size() - skip), '\0') + v.mid(skip);
    return true;
}

QByteArray decodeSm2Ciphertext(const QByteArray& der)
{
    kAsn doc;
    if (der.isEmpty() || !doc.open(der) || !doc.checkTag(ASN_TAG_TYPE_SEQUENCE))
        return {};
    QByteArray x, y, hash, cipher;
    if (!coordinate(kAsnBlock::childOf(&doc, 0), &x) || !coordinate(kAsnBlock::childOf(&doc, 1), &y))
        return {};
    if (!octetContent(kAsnBlock::childOf(&doc, 2, ASN_TAG_TYPE_OCTET_STRING), &hash) || hash.size() != kHashLen)
        return {};
    if (!octetContent(kAsnBlock::childOf(&doc, 3, ASN_TAG_TYPE_OCTET_STRING), &cipher) || cipher.isEmpty())
        return {};
    qCDebug(lcEnvelope) << "pXCoordinate->toByteArray() = " << x.toHex();
    qCDebug(lcEnvelope) << "pYCoordinate->toByteArray() = " << y.toHex();
    return x + y + hash + cipher;
}

// One RecipientInfo read as key transport to an issuer and serial (RFC 2315 10.2,
// RFC 5652 6.2.1). False for other recipient kinds and for malformed ones.
bool readRecipient(kAsnBlock* info, kDigtEnvelopeData::Recipient* r)
{
    kAsnBlock* ias = kAsnBlock::childOf(info, 1, ASN_TAG_TYPE_SEQUENCE);
    kAsnBlock* issuer = kAsnBlock::childOf(ias, 0, ASN_TAG_TYPE_SEQUENCE);
    kAsnBlock* serial = kAsnBlock::childOf(ias, 1, ASN_TAG_TYPE_INTEGER);
    kAsnBlock* keyAlg = kAsnBlock::childOf(info, 2, ASN_TAG_TYPE_SEQUENCE);
    const std::string algorithm = oidText(kAsnBlock::childOf(keyAlg, 0));
    if (!kAsnBlock::childOf(info, 0, ASN_TAG_TYPE_INTEGER) || !issuer || !serial || algorithm.empty())
        return false;
    QByteArray key;
    if (!octetContent(kAsnBlock::childOf(info, 3, ASN_TAG_TYPE_OCTET_STRING), &key) || key.isEmpty())
        return false;
    r->issuer = issuer->build();
    r->serial = serial->build();
    r->keyAlgorithm = QByteArray::fromStdString(algorithm);
    r->encryptedKey = key;
    qCDebug(lcEnvelope) << "pbtEncKeyData = " << key.toHex();
    return !r->issuer.isEmpty() && !r->serial.isEmpty();
}

// The encrypted content, pointing into the parsed bytes: [0] constructed around one OCTET STRING
// (as written here) or [0] IMPLICIT OCTET STRING (as most CMS producers write it). A content
// split into several segments cannot be handed out as one pointer and is refused.
bool contentPointer(kAsnBlock* block, const uint8_t** data, uint32_t* len)
{
    kAsnBlock* octets = nullptr;
    if (block && block->checkTag(kContext0) && block->childCount() == 1)
        octets = kAsnBlock::childOf(block, 0, ASN_TAG_TYPE_OCTET_STRING);
    else if (block && block->checkTag(kImplicit0))
        octets = block;
    if (!octets)
        return false;
    int n = 0;
    const uint8_t* p = octets->getData(&n);
    if (!p || n <= 0)
        return false;
    *data = p;
    *len = static_cast<uint32_t>(n);
    return true;
}

// ContentInfo(SignedData) (RFC 2315 9.1); attached when content is given, detached with
// signedAttrs otherwise.
QByteArray signedData(const std::string& signatureAlgorithm, const QByteArray& certificate,
                      const QByteArray& signature, const QByteArray* content,
                      const QByteArray* signedAttrs)
{
    CertificateIds ids;
    if (signature.isEmpty() ||
        !readCertificateIds(reinterpret_cast<const uint8_t*>(certificate.constData()),
                            certificate.size(), &ids) ||
        ids.keyAlgorithm.empty())
        return {};
    kAsn attrs;
    if (signedAttrs && (signedAttrs->isEmpty() || !attrs.open(*signedAttrs) ||
                        !attrs.checkTag(ASN_TAG_TYPE_SET) || attrs.childCount() == 0))
        return {};
    const std::string digestOid =
        signatureAlgorithm == kSha256WithRsaOid ? kSha256Oid : kSha1Oid;

    kAsn doc;
    if (!doc.create(ASN_TAG_TYPE_SEQUENCE))
        return {};
    kDerWriter w;
    w.oid(doc.node, kDigtEnvelopeData::kPkcs7SignedType);
    AsnNode* sd = w.structure(w.structure(doc.node, kContext0), ASN_TAG_TYPE_SEQUENCE);
    w.unsignedInt(sd, QByteArray(1, '\x01'));
    AsnNode* digestAlg = w.structure(w.structure(sd, ASN_TAG_TYPE_SET), ASN_TAG_TYPE_SEQUENCE);
    w.oid(digestAlg, digestOid);
    w.null(digestAlg);
    AsnNode* contentInfo = w.structure(sd, ASN_TAG_TYPE_SEQUENCE);
    w.oid(contentInfo, kDigtEnvelopeData::kPkcs7DataType);
    if (content)
        w.bytesRef(w.structure(contentInfo, kContext0), ASN_TAG_TYPE_OCTET_STRING,
                   reinterpret_cast<const uint8_t*>(content->constData()),
                    static_cast<uint32_t>(content->size()));
    w.parsed(w.structure(sd, kContext0), certificate, false);

    AsnNode* signer = w.structure(w.structure(sd, ASN_TAG_TYPE_SET), ASN_TAG_TYPE_SEQUENCE);
    w.unsignedInt(signer, QByteArray(1, '\x01'));
    AsnNode* ias = w.structure(signer, ASN_TAG_TYPE_SEQUENCE);
    w.parsed(ias, ids.issuer, false);
    w.bytes(ias, ASN_TAG_TYPE_INTEGER, ids.serialContent);
    AsnNode* signerDigest = w.structure(signer, ASN_TAG_TYPE_SEQUENCE);
    w.oid(signerDigest, digestOid);
    w.null(signerDigest);
    if (signedAttrs) {
        AsnNode* attrsBlock = w.structure(signer, kContext0);
        for (kAsnBlock* attr : attrs.listChild)
            w.parsed(attrsBlock, attr ? attr->build() : QByteArray(), false);
    }
    AsnNode* signatureAlg = w.structure(signer, ASN_TAG_TYPE_SEQUENCE);
    w.oid(signatureAlg, ids.keyAlgorithm);
    w.null(signatureAlg);
    w.bytesRef(signer, ASN_TAG_TYPE_OCTET_STRING, reinterpret_cast<const uint8_t*>(signature.constData()),
                static_cast<uint32_t>(signature.size()));

    if (!w.ok() || !doc.update())
        return {};
    return doc.build();
}

} // namespace

kDigtEnvelopeData::kDigtEnvelopeData() = default;
kDigtEnvelopeData::~kDigtEnvelopeData() = default;

void kDigtEnvelopeData::clear()
{
    m_recipients.clear();
    m_contentAlgorithm.clear();
    m_content = nullptr;
    m_contentLen = 0;
}

bool kDigtEnvelopeData::addRecipient(const uint8_t* certificate, int certificateLen,
                                     const uint8_t* wrappedKey, int wrappedKeyLen,
                                     const std::string& keyAlgorithm)
{
    if (!wrappedKey || wrappedKeyLen <= 0 || !validOid(keyAlgorithm))
        return false;
    CertificateIds ids;
    if (!readCertificateIds(certificate, certificateLen, &ids))
        return false;
    auto r = std::make_unique<Recipient>();
    r->issuer = ids.issuer;
    r->serial = ids.serial;
    r->keyAlgorithm = QByteArray::fromStdString(keyAlgorithm);
    if (keyAlgorithm == kSm2KeyAlgorithm)
        r->encryptedKey = encodeSm2Ciphertext(wrappedKey, wrappedKeyLen);
    else
        r->encryptedKey = QByteArray(reinterpret_cast<const char*>(wrappedKey), wrappedKeyLen);
    if (r->encryptedKey.isEmpty())
        return false;
    m_recipients.push_back(std::move(r));
    return true;
}

void kDigtEnvelopeData::setContent(const uint8_t* data, uint32_t len)
{
    m_content = data;
    m_contentLen = len;
}

bool kDigtEnvelopeData::buildEnvelope(uint8_t* out, int* outLen,
                                      const std::string& contentAlgorithm, bool gm)
{
    if (!outLen || m_recipients.empty() || (out && !m_content) || m_contentLen == 0 ||
        !validOid(contentAlgorithm))
        return false;
    // Sizing reads no content: the length alone places it.
    static const uint8_t kUnread = 0;

    kAsn doc;
    if (!doc.create(ASN_TAG_TYPE_SEQUENCE))
        return false;
    kDerWriter w;
    w.oid(doc.node, gm ? kGmEnvelopedType : kPkcs7EnvelopedType);
    AsnNode* ed = w.structure(w.structure(doc.node, kContext0), ASN_TAG_TYPE_SEQUENCE);
    w.unsignedInt(ed, QByteArray(1, '\x01'));
    AsnNode* infos = w.structure(ed, ASN_TAG_TYPE_SET);
    for (const auto& r : m_recipients) {
        AsnNode* info = w.structure(infos, ASN_TAG_TYPE_SEQUENCE);
        w.unsignedInt(info, QByteArray(1, '\x01'));
        AsnNode* ias = w.structure(info, ASN_TAG_TYPE_SEQUENCE);
        w.parsed(ias, r->issuer, false);
        w.parsed(ias, r->serial, false);
        AsnNode* keyAlg = w.structure(info, ASN_TAG_TYPE_SEQUENCE);
        w.oid(keyAlg, r->keyAlgorithm.toStdString());
        w.null(keyAlg);
        w.bytes(info, ASN_TAG_TYPE_OCTET_STRING, r->encryptedKey);
    }
    AsnNode* eci = w.structure(ed, ASN_TAG_TYPE_SEQUENCE);
    w.oid(eci, gm ? kGmDataType : kPkcs7DataType);
    w.oid(w.structure(eci, ASN_TAG_TYPE_SEQUENCE), contentAlgorithm);
    w.bytesRef(w.structure(eci, kContext0), ASN_TAG_TYPE_OCTET_STRING, m_content ? m_content : &kUnread,
               m_contentLen);
    if (!w.ok() || !doc.update())
        return false;

    const uint32_t size = asn_size(doc.node);
    if (size == 0 || size > static_cast<uint32_t>(INT_MAX))
        return false;
    const int needed = static_cast<int>(size);
    const bool fits = out && *outLen >= needed;
    *outLen = needed;
    if (out && !fits)
        return false;
    int written = 0;
    if (out && (!doc.build(out, &written) || written != needed))
        return false;
    m_contentAlgorithm = contentAlgorithm;
    return true;
}

QByteArray kDigtEnvelopeData::buildEnvelope(const std::string& contentAlgorithm, bool gm)
{
    int len = 0;
    if (!buildEnvelope(nullptr, &len, contentAlgorithm, gm) || len <= 0)
        return {};
    QByteArray out(len, '\0');
    if (!buildEnvelope(reinterpret_cast<uint8_t*>(out.data()), &len, contentAlgorithm, gm))
        return {};
    return out;
}

bool kDigtEnvelopeData::openEnvelope(const uint8_t* der, int len)
{
    clear();
    if (!der || len <= 0)
        return false;
    kAsn doc;
    if (!doc.open(der, len) || !doc.checkTag(ASN_TAG_TYPE_SEQUENCE))
        return false;
    const std::string type = oidText(kAsnBlock::childOf(&doc, 0));
    if (type != kGmEnvelopedType && type != kPkcs7EnvelopedType)
        return false;
    kAsnBlock* ed = kAsnBlock::childOf(kAsnBlock::childOf(&doc, 1, kContext0), 0, ASN_TAG_TYPE_SEQUENCE);
    if (!kAsnBlock::childOf(ed, 0, ASN_TAG_TYPE_INTEGER))
        return false;
    // originatorInfo [0] may stand between version and recipientInfos (RFC 5652 6.1).
    const int first = kAsnBlock::childOf(ed, 1, kContext0) ? 2 : 1;
    kAsnBlock* infos = kAsnBlock::childOf(ed, first, ASN_TAG_TYPE_SET);
    kAsnBlock* eci = kAsnBlock::childOf(ed, first + 1, ASN_TAG_TYPE_SEQUENCE);
    if (!infos || !eci)
        return false;

    std::vector<std::unique_ptr<Recipient>> recipients;
    for (kAsnBlock* info : infos->listChild) {
        auto r = std::make_unique<Recipient>();
        if (info && info->checkTag(ASN_TAG_TYPE_SEQUENCE) && readRecipient(info, r.get()))
            recipients.push_back(std::move(r));
    }
    const std::string algorithm = oidText(kAsnBlock::childOf(kAsnBlock::childOf(eci, 1, ASN_TAG_TYPE_SEQUENCE), 0));
    const uint8_t* data = nullptr;
    uint32_t dataLen = 0;
    if (recipients.empty() || oidText(kAsnBlock::childOf(eci, 0)).empty() || algorithm.empty() ||
        !contentPointer(kAsnBlock::childOf(eci, 2), &data, &dataLen))
        return false;

    m_recipients = std::move(recipients);
    m_contentAlgorithm = algorithm;
    m_content = data;
    m_contentLen = dataLen;
    return true;
}

const kDigtEnvelopeData::Recipient* kDigtEnvelopeData::recipient(int index) const
{
    if (index < 0 || index >= recipientCount())
        return nullptr;
    return m_recipients[static_cast<size_t>(index)].get();
}

int kDigtEnvelopeData::findRecipient(const uint8_t* certificate, int certificateLen) const
{
    CertificateIds ids;
    if (!readCertificateIds(certificate, certificateLen, &ids))
        return -1;
    for (int i = 0; i < recipientCount(); ++i) {
        const Recipient& r = *m_recipients[static_cast<size_t>(i)];
        if (r.issuer == ids.issuer && r.serial == ids.serial)
            return i;
    }
    return -1;
}

QByteArray kDigtEnvelopeData::recoverEncryptedKey(int index) const
{
    const Recipient* r = recipient(index);
    return r ? recoverEncryptedKey(*r) : QByteArray();
}

QByteArray kDigtEnvelopeData::recoverEncryptedKey(const Recipient& recipient)
{
    if (recipient.keyAlgorithm == kSm2KeyAlgorithm)
        return decodeSm2Ciphertext(recipient.encryptedKey);
    if (recipient.keyAlgorithm.startsWith(kRsaKeyAlgorithmPrefix))
        return recipient.encryptedKey;
    return {};
}

QByteArray kDigtEnvelopeData::buildSignedAttributes(const uint8_t* digest, int len)
{
    if (!digest || len <= 0)
        return {};
    struct NodeFree
    {
        void operator()(AsnNode* n) const { asn_free(n); }
    };
    std::unique_ptr<AsnNode, NodeFree> set(asn_new_struct(ASN_TAG_TYPE_SET, nullptr));
    if (!set)
        return {};
    // Each attribute: SEQUENCE { OID type, SET { value } } (RFC 2985 / RFC 5652 11).
    auto attribute = [&set](const char* type) -> AsnNode* {
        uint8_t oid[100];
        int oidLen = sizeof(oid);
        AsnNode* seq = asn_new_struct(ASN_TAG_TYPE_SEQUENCE, set.get());
        AsnNode* oidNode = seq ? asn_new_sample(ASN_TAG_TYPE_OID, seq) : nullptr;
        if (!oidNode || !asn_oid_from_text(type, oid, &oidLen) ||
            !asn_set_data(oidNode, oid, static_cast<uint32_t>(oidLen)))
            return nullptr;
        return asn_new_struct(ASN_TAG_TYPE_SET, seq);
    };
    AsnNode* typeValues = attribute(kContentTypeAttr);
    AsnNode* dataType = typeValues ? asn_new_sample(ASN_TAG_TYPE_OID, typeValues) : nullptr;
    uint8_t oid[100];
    int oidLen = sizeof(oid);
    if (!dataType || !asn_oid_from_text(kPkcs7DataType, oid, &oidLen) ||
        !asn_set_data(dataType, oid, static_cast<uint32_t>(oidLen)))
        return {};
    AsnNode* digestValues = attribute(kMessageDigestAttr);
    AsnNode* digestNode =
        digestValues ? asn_new_sample(ASN_TAG_TYPE_OCTET_STRING, digestValues) : nullptr;
    if (!digestNode || !asn_set_data(digestNode, digest, static_cast<uint32_t>(len)) ||
        !asn_update(set.get()))
        return {};
    QByteArray out(static_cast<int>(asn_size(set.get())), '\0');
    if (!asn_encode(set.get(), reinterpret_cast<uint8_t*>(out.data()),
                    static_cast<uint32_t>(out.size())))
        return {};
    return out;
}

QByteArray kDigtEnvelopeData::buildSignedData(const std::string& signatureAlgorithm,
                                              const QByteArray& certificate,
                                              const QByteArray& signature,
                                              const QByteArray& content)
{
    return signedData(signatureAlgorithm, certificate, signature, &content, nullptr);
}

QByteArray kDigtEnvelopeData::buildDetachedSignedData(const std::string& signatureAlgorithm,
                                                      const QByteArray& certificate,
                                                      const QByteArray& signature,
                                                      const QByteArray& signedAttributes)
{
    return signedData(signatureAlgorithm, certificate, signature, nullptr, &signedAttributes);
}

bool kDigtEnvelopeData::readSignedData(const QByteArray& der, SignedDataInfo* info)
{
    if (!info)
        return false;
    *info = SignedDataInfo();
    kSignedDataReader reader;
    // The signing certificate and a digest algorithm are pieces of the answer: without them the
    // read fails, like every other missing element.
    if (!reader.read(der) || reader.contentType() != kPkcs7SignedType || reader.digestAlgorithms().empty() ||
        reader.certificates().isEmpty())
        return false;
    const kSignedDataReader::Signer& signer = reader.signers().front();
    SignedDataInfo found;
    found.version = reader.version();
    found.digestAlgorithmOid = reader.digestAlgorithms().front();
    found.digestAlgorithm = kCertificateText::oidDisplayName(found.digestAlgorithmOid);
    found.content = reader.content();
    found.certificate = reader.certificates().first();
    found.messageDigest = signer.messageDigest;
    found.signatureAlgorithmOid = signer.signatureAlgorithm;
    found.signatureAlgorithm = kCertificateText::oidDisplayName(found.signatureAlgorithmOid);
    found.signature = signer.signature;
    *info = std::move(found);
    return true;
}
