// X.509 certificate reader on the DER block tree: fields, names, validity, key, extension texts.
#include "kCertificate.h"

#include <cstring>
#include <ctime>
#include <vector>

#include <QDate>
#include <QTime>

#include "AsnNode.h"
#include "kAsn.h"
#include "kAsnBlock.h"
#include "kCertDer_p.h"
#include "kCertificateText.h"
#include "kDerTime.h"
#include "kLogging.h"
#include "kTraceLog.h"

namespace {

using kCertDer::contentBytes;
using kCertDer::isLeaf;

// Diagnostics of the TBS walk share one prefix.
void tbsFail(const char* what)
{
    qCDebug(lcCert).noquote() << "[kCertificate::parseTBSCertificate] ...tbsCertificate" << what;
}

// Shared tail of both time forms: fields read as a time at UTC-LOCAL_TIME_ZONE, returned in UTC.
QDateTime shiftedTime(const char* function, const std::string& text, const kDerTimeRules& rules,
                      int zone)
{
    const QDateTime t = kDerTime::read(text, rules, -zone * 3600);
    if (t.isValid() && kTraceLog::active())
        K_TRACE(function, QStringLiteral("LOCAL_TIME_ZONE: %1").arg(zone));
    return t;
}

// Attribute and value of one AttributeTypeAndValue; false (reported) when either is unusable.
bool readAttribute(kAsnBlock* attribute, std::string& oid, std::string& value)
{
    kAsnBlock* type = kAsnBlock::childOf(attribute, 0, ASN_TAG_TYPE_OID);
    if (!type) {
        tbsFail("type fail");
        return false;
    }
    kAsnBlock* valueBlock = kAsnBlock::childOf(attribute, 1);
    if (!isLeaf(valueBlock)) {
        tbsFail("value fail");
        return false;
    }
    oid = type->toString();
    value = valueBlock->toString();
    qCDebug(lcCert).noquote() << "typeOID:" << QString::fromStdString(oid);
    qCDebug(lcCert).noquote() << "attrValue:" << QString::fromStdString(value);
    return true;
}

void appendDN(std::string& dn, const std::string& oid, const std::string& value)
{
    if (!dn.empty())
        dn += ',';
    dn += kCertificateText::attributeName(oid);
    dn += '=';
    dn += value;
}

// Every AttributeTypeAndValue of a Name, in order; false (reported) on a malformed RDN.
template <typename Visit>
bool walkName(kAsnBlock* name, Visit visit)
{
    for (int i = 0; i < name->childCount(); ++i) {
        kAsnBlock* rdn = kAsnBlock::childOf(name, i, ASN_TAG_TYPE_SET);
        if (!rdn) {
            tbsFail("relativeDistinguishedName fail");
            return false;
        }
        qCDebug(lcCert).noquote() << "issuer set count:" << rdn->childCount();
        if (rdn->childCount() < 1) {
            tbsFail("attributeTypeAndValue fail");
            return false;
        }
        for (int j = 0; j < rdn->childCount(); ++j) {
            kAsnBlock* attribute = kAsnBlock::childOf(rdn, j, ASN_TAG_TYPE_SEQUENCE);
            if (!attribute) {
                tbsFail("attributeTypeAndValue fail");
                return false;
            }
            visit(attribute);
        }
    }
    return true;
}

} // namespace

kCertificate::kCertificate() : m_pAsn(std::make_unique<kAsn>()) {}

kCertificate::~kCertificate() = default;

bool kCertificate::open(const std::string& data)
{
    return open(QByteArray(data.data(), int(data.size())));
}

bool kCertificate::open(const QByteArray& data)
{
    K_TRACE_SCOPE(pair, "kCertificate::open");
    // A second open starts from nothing, so no field of an earlier certificate survives.
    reset();
    if (data.isEmpty()) {
        K_TRACE("kCertificate::open", QStringLiteral("[kCertificate::open] data.isEmpty\n"));
        return false;
    }
    // The tree borrows its contents from a private copy (the caller's array may be raw data).
    m_baDer = QByteArray(data.constData(), data.size());
    if (!m_pAsn->open(reinterpret_cast<const uint8_t*>(m_baDer.constData()), m_baDer.size())) {
        K_TRACE("kCertificate::open", QStringLiteral("[kCertificate::open] asn->open fail! \n"));
        close();
        return false;
    }
    if (!m_pAsn->checkTag(ASN_TAG_TYPE_SEQUENCE)) {
        K_TRACE("kCertificate::open",
                QStringLiteral("[kCertificate::open] asn root type is not SEQUENCE\n"));
        close();
        return false;
    }
    if (!parseTBSCertificate(m_pAsn.get())) {
        K_TRACE("kCertificate::open", QStringLiteral("[kCertificate::open] parseTBSCertificate fail\n"));
        close();
        return false;
    }
    // [3] extensions follow the key (after any unique identifiers); broken ones only lose texts.
    kAsnBlock* tbs = kAsnBlock::childOf(m_pAsn.get(), 0, ASN_TAG_TYPE_SEQUENCE);
    for (int i = 0; i < tbs->childCount(); ++i) {
        kAsnBlock* tagged = kAsnBlock::childOf(tbs, i, 0xA3);
        if (!tagged)
            continue;
        if (!parseTBSCertificate_extendata(kAsnBlock::childOf(tagged, 0)))
            K_TRACE("kCertificate::open",
                    QStringLiteral("[kCertificate::open] parseTBSCertificate_extendata fail\n"));
        break;
    }
    m_strRawCert.assign(data.constData(), size_t(data.size()));
    return true;
}

void kCertificate::close()
{
    m_pAsn->clear();
    m_baDer.clear();
}

void kCertificate::reset()
{
    close();
    m_strRawCert.clear();
    m_nVersion = 0;
    for (std::string* s :
         {&m_strCertSerialNumber, &m_strSignature, &m_strIssuerC, &m_strIssuerO, &m_strIssuerOU,
          &m_strIssuerCN, &m_strSubjectCN, &m_strSubjectE, &m_strSubjectO, &m_strSubjectOU,
          &m_strSubjectPublicKeyAlgorithmOID1, &m_strSubjectPublicKeyAlgorithmOID2,
          &m_strSubjectPublicKey, &m_strIssuerDN, &m_strSubjectDN, &m_strKeyUsage,
          &m_strNetscapeCertType, &m_strBasicConstraints, &m_strSubjectAltName,
          &m_strAuthorityKeyIdentifier, &m_strSubjectKeyIdentifier, &m_strEnhancedKeyUsage,
          &m_strAuthorityInfoAccess, &m_strCertificatePolicies, &m_strCRLDistributionPoints})
        s->clear();
    m_dtNotBefore = QDateTime();
    m_dtNotAfter = QDateTime();
}

std::string kCertificate::hashAlgName() const { return hashNameOf(m_strSignature); }

std::string kCertificate::hashNameOf(const std::string& signatureName)
{
    if (signatureName.find("sha256RSA") != std::string::npos)
        return "sha256";
    if (signatureName.find("sha1") != std::string::npos)
        return "sha1";
    if (signatureName.find("SM2") != std::string::npos || signatureName.find("SM3") != std::string::npos)
        return "SM3";
    return {};
}

int kCertificate::localTimeZone()
{
    // Local midnight of 1970-01-02 lies (24 - offset) hours after the epoch.
    std::tm local{};
    local.tm_year = 70;
    local.tm_mon = 0;
    local.tm_mday = 2;
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    return 24 - int(seconds / 3600);
}

QDateTime kCertificate::fromUTCTime(const std::string& text)
{
    return fromUTCTime(text, localTimeZone());
}

QDateTime kCertificate::fromGeneralizedTime(const std::string& text)
{
    return fromGeneralizedTime(text, localTimeZone());
}

QDateTime kCertificate::fromUTCTime(const std::string& text, int zoneHours)
{
    K_TRACE_SCOPE(pair, "kCertificate::fromUTCTime");
    if (text.size() != 13)
        return {};
    return shiftedTime("kCertificate::fromUTCTime", text, kDerTimeRules::certificateUtcTime(),
                       zoneHours);
}

QDateTime kCertificate::fromGeneralizedTime(const std::string& text, int zoneHours)
{
    K_TRACE_SCOPE(pair, "kCertificate::fromGeneralizedTime");
    if (text.size() != 15)
        return {};
    return shiftedTime("kCertificate::fromGeneralizedTime", text,
                       kDerTimeRules::certificateGeneralizedTime(), zoneHours);
}

bool kCertificate::parseTBSCertificate(kAsnBlock* root)
{
    K_TRACE_SCOPE(pair, "kCertificate::parseTBSCertificate");
    m_nVersion = 0;
    m_strIssuerDN.clear();
    m_strSubjectDN.clear();
    m_strIssuerCN.clear();
    m_strSubjectCN.clear();

    kAsnBlock* tbs = kAsnBlock::childOf(root, 0, ASN_TAG_TYPE_SEQUENCE);
    if (!tbs) {
        tbsFail("fail");
        return false;
    }
    int index = 0;
    return parseVersion(tbs, index) && parseSerialNumber(tbs, index)
        && parseSignatureAlgorithm(tbs, index) && parseName(tbs, index, false)
        && parseValidity(tbs, index) && parseName(tbs, index, true)
        && parseSubjectPublicKeyInfo(tbs, index);
}

bool kCertificate::parseVersion(kAsnBlock* tbs, int& index)
{
    kAsnBlock* explicitVersion = kAsnBlock::childOf(tbs, 0, 0xA0);
    if (!explicitVersion) {
        // v1 certificates omit the version (RFC 5280 4.1.2.1).
        tbsFail("version fail");
        return true;
    }
    index = 1;
    kAsnBlock* integer = kAsnBlock::childOf(explicitVersion, 0, ASN_TAG_TYPE_INTEGER);
    if (!integer) {
        tbsFail("version2 fail");
        return true;
    }
    m_nVersion = integer->toInt();
    qCDebug(lcCert).noquote() << "version:" << m_nVersion;
    return true;
}

bool kCertificate::parseSerialNumber(kAsnBlock* tbs, int& index)
{
    kAsnBlock* serial = kAsnBlock::childOf(tbs, index, ASN_TAG_TYPE_INTEGER);
    const std::string bytes = contentBytes(serial);
    if (bytes.empty()) {
        tbsFail("serialNumber fail");
        return false;
    }
    ++index;
    m_strCertSerialNumber = kCertificateText::hex(bytes, nullptr);
    qCDebug(lcCert).noquote() << "certSerialNumber:" << QString::fromStdString(m_strCertSerialNumber);
    return true;
}

bool kCertificate::parseSignatureAlgorithm(kAsnBlock* tbs, int& index)
{
    kAsnBlock* algorithm = kAsnBlock::childOf(tbs, index, ASN_TAG_TYPE_SEQUENCE);
    if (!algorithm) {
        tbsFail("signature fail");
        return false;
    }
    kAsnBlock* oid = kAsnBlock::childOf(algorithm, 0, ASN_TAG_TYPE_OID);
    if (!oid) {
        tbsFail("signature2 fail");
        return false;
    }
    ++index;
    // An OID present but without a text form (over 99 characters) gives an empty name; only a
    // missing OID fails the step.
    const std::string dotted = oid->toString();
    m_strSignature = dotted.empty() ? std::string() : kCertificateText::oidDisplayName(dotted);
    qCDebug(lcCert).noquote() << "signature:" << QString::fromStdString(m_strSignature);
    return true;
}

bool kCertificate::parseName(kAsnBlock* tbs, int& index, bool subject)
{
    kAsnBlock* name = kAsnBlock::childOf(tbs, index, ASN_TAG_TYPE_SEQUENCE);
    if (!name) {
        tbsFail(subject ? "subject fail" : "issuer fail");
        return false;
    }
    if (subject)
        qCDebug(lcCert).noquote() << "subject count:" << name->childCount();
    else
        qCDebug(lcCert).noquote() << "issuer index: " << index << "3.issuer count:" << name->childCount();
    ++index;
    const bool ok = walkName(name, [&](kAsnBlock* attribute) {
        // A bad attribute is reported inside and skipped; the rest of the name still counts.
        if (subject)
            (void)parseTBSSubject(attribute);
        else
            (void)parseIssuerAttribute(attribute);
    });
    if (subject)
        qCDebug(lcCert).noquote() << "subject end\n";
    return ok;
}

bool kCertificate::parseIssuerAttribute(kAsnBlock* attribute)
{
    std::string oid, value;
    if (!readAttribute(attribute, oid, value))
        return false;
    appendDN(m_strIssuerDN, oid, value);
    if (oid == "2.5.4.3") {
        m_strIssuerCN = value;
        qCDebug(lcCert).noquote() << "issuerCN:" << QString::fromStdString(value);
    } else if (oid == "2.5.4.11") {
        m_strIssuerOU = value;
        qCDebug(lcCert).noquote() << "issuerOU:" << QString::fromStdString(value);
    } else if (oid == "2.5.4.10") {
        m_strIssuerO = value;
        qCDebug(lcCert).noquote() << "issuerO:" << QString::fromStdString(value);
    } else if (oid == "2.5.4.6") {
        m_strIssuerC = value;
        qCDebug(lcCert).noquote() << "issuerC:" << QString::fromStdString(value);
    }
    return true;
}

bool kCertificate::parseTBSSubject(kAsnBlock* attribute)
{
    K_TRACE_SCOPE(pair, "kCertificate::parseTBSSubject");
    qCDebug(lcCert).noquote() << "relativeDistinguishedName \n";
    std::string oid, value;
    if (!readAttribute(attribute, oid, value))
        return false;
    qCDebug(lcCert).noquote() << "oid:" << QString::fromStdString(oid);
    qCDebug(lcCert).noquote() << "value:" << QString::fromStdString(value);
    appendDN(m_strSubjectDN, oid, value);
    if (oid == "2.5.4.3") {
        m_strSubjectCN = value;
        qCDebug(lcCert).noquote() << "subjectCN:" << QString::fromStdString(value);
    } else if (oid == "2.5.4.11") {
        m_strSubjectOU = value;
        qCDebug(lcCert).noquote() << "subjectOU:" << QString::fromStdString(value);
    } else if (oid == "2.5.4.10") {
        m_strSubjectO = value;
        qCDebug(lcCert).noquote() << "subjectO:" << QString::fromStdString(value);
    } else if (oid == "1.2.840.113549.1.9.1" || oid == "1.2.840.16013.1.9.1") {
        m_strSubjectE = value;
        qCDebug(lcCert).noquote() << "subjectE:" << QString::fromStdString(value);
    }
    return true;
}

namespace {

// notBefore or notAfter: UTCTime or GeneralizedTime whose text ends in "Z".
bool readTime(kAsnBlock* time, const char* which, int zone, QDateTime& out)
{
    const bool before = std::strcmp(which, "notBefore") == 0;
    if (!isLeaf(time)
        || (time->type() != ASN_TAG_TYPE_UTC_TIME && time->type() != ASN_TAG_TYPE_GENERALIZED_TIME)) {
        tbsFail(before ? "notBefore fail" : "notAfter fail");
        return false;
    }
    const std::string text = time->toString();
    if (text.empty() || text.back() != 'Z') {
        tbsFail(before ? "notBeforeValue fail" : "notAfterValue fail");
        return false;
    }
    if (time->type() == ASN_TAG_TYPE_UTC_TIME) {
        qCDebug(lcCert).noquote() << (before ? "notBefore UTCTime:" : "notAfter UTCTime:")
                                  << QString::fromStdString(text);
        out = kCertificate::fromUTCTime(text, zone);
    } else {
        qCDebug(lcCert).noquote() << (before ? "notBefore GenTime:" : "notAfter GenTime:")
                                  << QString::fromStdString(text);
        out = kCertificate::fromGeneralizedTime(text, zone);
    }
    if (!out.isValid()) {
        tbsFail(before ? "notBefore fail" : "notAfter fail");
        return false;
    }
    return true;
}

} // namespace

bool kCertificate::parseValidity(kAsnBlock* tbs, int& index)
{
    kAsnBlock* validity = kAsnBlock::childOf(tbs, index, ASN_TAG_TYPE_SEQUENCE);
    if (!validity) {
        tbsFail("validity fail");
        return false;
    }
    ++index;
    // Asking the zone costs a look at the system's zone file; once serves both times.
    const int zone = localTimeZone();
    if (!readTime(kAsnBlock::childOf(validity, 0), "notBefore", zone, m_dtNotBefore)
        || !readTime(kAsnBlock::childOf(validity, 1), "notAfter", zone, m_dtNotAfter))
        return false;
    qCDebug(lcCert).noquote() << "validity notBefore: "
                              << m_dtNotBefore.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    qCDebug(lcCert).noquote() << "validity notAfter: "
                              << m_dtNotAfter.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return true;
}

bool kCertificate::parseSubjectPublicKeyInfo(kAsnBlock* tbs, int& index)
{
    kAsnBlock* info = kAsnBlock::childOf(tbs, index, ASN_TAG_TYPE_SEQUENCE);
    if (!info) {
        tbsFail("subjectPublicKeyInfo fail");
        return false;
    }
    ++index;
    kAsnBlock* algorithm = kAsnBlock::childOf(info, 0, ASN_TAG_TYPE_SEQUENCE);
    if (!algorithm) {
        tbsFail("subjectPublicKeyInfoAlgorithm fail");
        return false;
    }
    kAsnBlock* oid1 = kAsnBlock::childOf(algorithm, 0, ASN_TAG_TYPE_OID);
    m_strSubjectPublicKeyAlgorithmOID1 = oid1 ? oid1->toString() : std::string();
    if (m_strSubjectPublicKeyAlgorithmOID1.empty()) {
        tbsFail("subjectPublicKeyInfoAlgorithmOID1 fail");
        return false;
    }
    qCDebug(lcCert).noquote() << "subjectPublicKeyAlgorithmOID1:"
                              << QString::fromStdString(m_strSubjectPublicKeyAlgorithmOID1);
    // Parameters: the named curve of an EC key; RSA's NULL is skipped.
    m_strSubjectPublicKeyAlgorithmOID2 = contentBytes(kAsnBlock::childOf(algorithm, 1, ASN_TAG_TYPE_OID));
    qCDebug(lcCert).noquote() << "subjectPublicKeyAlgorithmOID2:"
                              << QByteArray::fromStdString(m_strSubjectPublicKeyAlgorithmOID2).toHex();

    // The first content octet of a BIT STRING counts the unused bits (X.690 8.6.2.2).
    const std::string bits = contentBytes(kAsnBlock::childOf(info, 1, ASN_TAG_TYPE_BIT_STRING));
    if (bits.empty()) {
        tbsFail("subjectPublicKey fail");
        return false;
    }
    m_strSubjectPublicKey = bits.substr(1);
    // An uncompressed point 04 || X || Y: the SM2 operations take X || Y.
    if (m_strSubjectPublicKey.size() == 65 && m_strSubjectPublicKey[0] == 0x04)
        m_strSubjectPublicKey.erase(0, 1);
    return true;
}

bool kCertificate::parseTBSCertificate_extendata(kAsnBlock* extensions)
{
    K_TRACE_SCOPE(pair, "kCertificate::parseTBSCertificate_extendata");
    if (!extensions || !extensions->checkTag(ASN_TAG_TYPE_SEQUENCE))
        return false;
    bool ok = true;
    for (int i = 0; i < extensions->childCount(); ++i) {
        // Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
        kAsnBlock* extension = kAsnBlock::childOf(extensions, i, ASN_TAG_TYPE_SEQUENCE);
        kAsnBlock* oid = kAsnBlock::childOf(extension, 0, ASN_TAG_TYPE_OID);
        kAsnBlock* value = kAsnBlock::childOf(extension, 1, ASN_TAG_TYPE_OCTET_STRING);
        if (!value)
            value = kAsnBlock::childOf(extension, 2, ASN_TAG_TYPE_OCTET_STRING);
        if (!oid || !value) {
            ok = false;
            continue;
        }
        parseExtension(oid->toString(), value);
    }
    return ok;
}

void kCertificate::parseExtension(const std::string& oid, kAsnBlock* value)
{
    // A value whose content was not DER stayed a plain OCTET STRING: nothing to show.
    if (isLeaf(value))
        return;
    if (oid == "2.5.29.15")
        m_strKeyUsage = kCertificateText::keyUsage(value);
    else if (oid == "2.16.840.1.113730.1.1")
        m_strNetscapeCertType = kCertificateText::netscapeCertType(value);
    else if (oid == "2.5.29.19")
        m_strBasicConstraints = kCertificateText::basicConstraints(value);
    else if (oid == "2.5.29.17")
        m_strSubjectAltName = kCertificateText::subjectAltName(value);
    else if (oid == "2.5.29.35")
        m_strAuthorityKeyIdentifier = kCertificateText::authorityKeyIdentifier(value);
    else if (oid == "2.5.29.14")
        m_strSubjectKeyIdentifier = kCertificateText::subjectKeyIdentifier(value);
    else if (oid == "2.5.29.37")
        m_strEnhancedKeyUsage = kCertificateText::enhancedKeyUsage(value);
    else if (oid == "1.3.6.1.5.5.7.1.1")
        m_strAuthorityInfoAccess = kCertificateText::authorityInfoAccess(value);
    else if (oid == "2.5.29.32")
        m_strCertificatePolicies = kCertificateText::certificatePolicies(value);
    else if (oid == "2.5.29.31")
        m_strCRLDistributionPoints = kCertificateText::crlDistributionPoints(value);
}
