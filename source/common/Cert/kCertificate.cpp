// X.509 certificate reader on the DER block tree: fields, names, validity, key, extension texts.
#include "kCertificate.h"

#include <cstring>
#include <ctime>
#include <unordered_map>
#include <vector>

#include <QDate>
#include <QTime>

#include "AsnNode.h"
#include "kAsn.h"
#include "kAsnBlock.h"
#include "kDerTime.h"
#include "kLogging.h"
#include "kTraceLog.h"

namespace {

// Diagnostics of the TBS walk share one prefix.
void tbsFail(const char* what)
{
    qCDebug(lcCert).noquote() << "[kCertificate::parseTBSCertificate] ...tbsCertificate" << what;
}

bool isLeaf(const kAsnBlock* b) { return b && b->node && !asn_has_children(b->node); }

// Content octets of a leaf; for a node the parser read as nested DER (an OCTET STRING whose
// content happened to parse), the re-encoded children, which are the original content.
std::string contentBytes(kAsnBlock* b)
{
    if (!b || !b->node)
        return {};
    if (!asn_has_children(b->node)) {
        int len = 0;
        const uint8_t* data = b->getData(&len);
        return data && len > 0 ? std::string(reinterpret_cast<const char*>(data), size_t(len))
                               : std::string();
    }
    std::string out;
    for (kAsnBlock* child : b->listChild) {
        const QByteArray der = child ? child->build() : QByteArray();
        out.append(der.constData(), size_t(der.size()));
    }
    return out;
}

std::string hexText(const std::string& bytes, const char* separator)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i && separator)
            out += separator;
        const auto c = static_cast<unsigned char>(bytes[i]);
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

// Big-endian unsigned value of a small INTEGER; false when it is negative or does not fit.
bool smallUnsigned(kAsnBlock* integer, long long& value)
{
    const std::string bytes = contentBytes(integer);
    if (bytes.empty() || bytes.size() > 5 || (static_cast<unsigned char>(bytes[0]) & 0x80))
        return false;
    value = 0;
    for (const char c : bytes)
        value = (value << 8) | static_cast<unsigned char>(c);
    return true;
}

std::string toStd(const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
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

const std::unordered_map<std::string, const char*>& displayNames()
{
    static const std::unordered_map<std::string, const char*> table = {
        {"1.2.840.113549.1.1.11", "sha256RSA"},
        {"2.5.4.6", "C"},
        {"2.5.4.8", "S"},
        {"2.5.4.7", "L"},
        {"2.5.4.10", "O"},
        {"2.5.4.11", "OU"},
        {"2.5.4.3", "CN"},
        {"2.5.29.19", "Basic Constraints"},
        {"2.5.29.37", "Enhanced Key Usage"},
        {"1.3.6.1.5.5.7.2.1", "cps"},
        {"1.3.6.1.5.5.7.1.1", "Authority Information Access"},
        {"1.3.6.1.5.5.7.48.1", "Online Certificate Status Protocol"},
        {"1.3.6.1.5.5.7.48.2", "Certificate authority issuers"},
        {"2.5.29.35", "Authority Key Identifier"},
        {"2.5.29.17", "Subject Alternative Name"},
        {"2.5.29.14", "Subject Key Identifier"},
        {"1.3.6.1.5.5.7.3.1", "Server authentication"},
        {"1.3.6.1.5.5.7.3.2", "Client authentication"},
        {"2.5.29.15", "Key Usage"},
        {"2.5.29.31", "CRL Distribution Points"},
        {"1.2.840.113549.1.1.1", "RSA"},
        {"1.3.14.3.2.29", "sha1RSA"},
        {"1.2.840.113549.1.1.5", "sha1-with-rsa-signature"},
        {"2.5.4.13", "Description"},
        {"1.2.840.113549.1.9.1", "E"},
        {"1.2.840.10045.2.1", "ECC"},
        {"1.2.156.10197.1.501", "SM3WithSM2"},
        {"1.2.156.10197.1.301", "SM2 elliptic curve cryptography"},
        {"2.5.29.32.0", "All Issuance Policies"},
        {"2.16.840.1.113730.1.1", "Netscape CertType"},
        {"2.23.140.1.2.1", "domain-validated"},
        {"2.16.840.1.114412.1.2", "Domain validated SSL certificate"},
        {"2.16.840.1.114412.1.1", "Organizationally Validated (OV) SSL Certificate"},
        {"2.23.140.1.2.2", "organization-validated"},
        {"1.3.6.1.4.1.4146.1.20", "organisation-validation"},
        {"1.2.840.10045.3.1.7", "ECDSA_P256"},
        {"1.3.6.1.5.5.7.2.2", "The user notices"},
        {"2.16.840.1.114414.1.7.23.1", "Domain validated certificate"},
        {"1.3.6.1.5.5.7.3.4", "Secure E-mail"},
        {"2.5.4.12", "T"},
        {"2.5.4.4", "SN"},
        {"2.5.4.45", "UID"},
        {"1.2.156.112646", "Sichuan Digital Certificate Certification Management Center Co., Ltd"},
    };
    return table;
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
    dn += kCertificate::attributeName(oid);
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

// A Name as "name=value" lines, each preceded by indent.
std::string nameLines(kAsnBlock* name, const char* indent)
{
    std::string out;
    if (!name || !name->checkTag(ASN_TAG_TYPE_SEQUENCE))
        return out;
    for (kAsnBlock* rdn : name->listChild)
        for (int j = 0; rdn && j < rdn->childCount(); ++j) {
            kAsnBlock* attribute = kAsnBlock::childOf(rdn, j, ASN_TAG_TYPE_SEQUENCE);
            kAsnBlock* type = kAsnBlock::childOf(attribute, 0, ASN_TAG_TYPE_OID);
            kAsnBlock* value = kAsnBlock::childOf(attribute, 1);
            if (!type || !isLeaf(value))
                continue;
            out += indent;
            out += kCertificate::attributeName(type->toString());
            out += '=';
            out += value->toString();
            out += '\n';
        }
    return out;
}

// One GeneralName (RFC 5280 4.2.1.6) as display text; the parser keeps the IMPLICIT tags.
std::string generalName(kAsnBlock* name, const char* indent)
{
    if (!name || !name->node)
        return {};
    switch (name->type()) {
    case 0x82:
        return std::string(indent) + "DNS Name=" + name->toString() + "\n";
    case 0x86:
        return std::string(indent) + "URL=" + name->toString() + "\n";
    case 0xA4:
        return std::string(indent) + "Directory Address:\n"
            + nameLines(kAsnBlock::childOf(name, 0, ASN_TAG_TYPE_SEQUENCE), "     ");
    default:
        return {};
    }
}

// The strings inside a policy qualifier (a CPS URI, or the texts of a user notice).
std::string qualifierText(kAsnBlock* qualifier)
{
    if (!qualifier || !qualifier->node)
        return {};
    if (isLeaf(qualifier))
        return qualifier->type() == ASN_TAG_TYPE_INTEGER ? std::to_string(qualifier->toInt())
                                                         : qualifier->toString();
    std::string out;
    for (kAsnBlock* child : qualifier->listChild) {
        const std::string text = qualifierText(child);
        if (text.empty())
            continue;
        if (!out.empty())
            out += ' ';
        out += text;
    }
    return out;
}

// Labels of the set bits, in table order, joined by commas, then the value in hex.
struct BitLabel
{
    unsigned mask;
    const char* label;
};

template <size_t N>
std::string bitsText(unsigned value, const BitLabel (&labels)[N], const std::string& bytes)
{
    std::string out;
    for (const BitLabel& b : labels)
        if (value & b.mask)
            out += b.label;
    if (!out.empty() && out.back() == ',')
        out.pop_back();
    return out + " (" + hexText(bytes, nullptr) + ")";
}

std::string keyUsageText(kAsnBlock* value)
{
    const std::string bits = contentBytes(kAsnBlock::childOf(value, 0, ASN_TAG_TYPE_BIT_STRING));
    if (bits.size() < 2)
        return {};
    const std::string used = bits.substr(1, 2);
    unsigned mask = static_cast<unsigned char>(used[0]);
    if (used.size() > 1)
        mask |= unsigned(static_cast<unsigned char>(used[1])) << 8;
    static const BitLabel labels[] = {
        {0x80, "Digital Signature,"},
        {0x20, "Key Encipherment,"},
        {0x40, "Non-Repudiation,"},
        {0x10, "Data Encipherment,"},
        {0x08, "Key Agreement,"},
        {0x04, "Certificate Signing,"},
        {0x02, "Off_line CRL Signing, CRL Signing,"},
        {0x01, "Encipher Only,"},
        {0x8000, "Decipher Only,"},
    };
    return bitsText(mask, labels, used);
}

std::string netscapeCertTypeText(kAsnBlock* value)
{
    const std::string bits = contentBytes(kAsnBlock::childOf(value, 0, ASN_TAG_TYPE_BIT_STRING));
    if (bits.size() < 2)
        return {};
    static const BitLabel labels[] = {
        {0x01, "Object Signing CA,"}, {0x02, "Email CA,"}, {0x04, "SSL CA,"},
        {0x08, "Reserved,"},          {0x10, "Object Signing,"}, {0x20, "Email,"},
        {0x40, "SSL Server,"},        {0x80, "SSL Client,"},
    };
    return bitsText(static_cast<unsigned char>(bits[1]), labels, bits.substr(1, 1));
}

std::string basicConstraintsText(kAsnBlock* value)
{
    kAsnBlock* seq = kAsnBlock::childOf(value, 0, ASN_TAG_TYPE_SEQUENCE);
    if (!seq)
        return {};
    if (seq->childCount() == 0)
        return "Subject Type=End Entity\nPath Length Constraint=None";
    int index = 0;
    bool ca = false;
    if (kAsnBlock* flag = kAsnBlock::childOf(seq, 0, ASN_TAG_TYPE_BOOLEAN)) {
        // DER writes TRUE as FF; any non-zero octet is TRUE in BER (X.690 8.2.2).
        const std::string b = contentBytes(flag);
        ca = !b.empty() && b[0] != 0;
        ++index;
    }
    std::string out = ca ? "Subject Type=CA\n" : "Subject Type=End Entity\n";
    long long pathLen = 0;
    if (smallUnsigned(kAsnBlock::childOf(seq, index, ASN_TAG_TYPE_INTEGER), pathLen))
        out += "Path Length Constraint=" + std::to_string(pathLen) + "\n";
    else
        out += "Path Length Constraint=None";
    return out;
}

std::string generalNamesText(kAsnBlock* names, const char* indent)
{
    std::string out;
    if (!names)
        return out;
    for (kAsnBlock* name : names->listChild)
        out += generalName(name, indent);
    return out;
}

std::string authorityKeyIdentifierText(kAsnBlock* value)
{
    kAsnBlock* seq = kAsnBlock::childOf(value, 0, ASN_TAG_TYPE_SEQUENCE);
    if (!seq)
        return {};
    std::string out;
    for (kAsnBlock* field : seq->listChild) {
        if (!field || !field->node)
            continue;
        if (field->type() == 0x80) {
            out += "KeyID=" + hexText(contentBytes(field), " ") + "\n";
        } else if (field->type() == 0xA1) {
            out += "Certificate Issuer:\n";
            for (kAsnBlock* name : field->listChild)
                if (name && name->type() == 0xA4)
                    out += "    Directory Address:\n"
                        + nameLines(kAsnBlock::childOf(name, 0, ASN_TAG_TYPE_SEQUENCE), "     ");
        } else if (field->type() == 0x82) {
            out += "Certificate SerialNumber=" + hexText(contentBytes(field), " ") + "\n";
        }
    }
    return out;
}

std::string subjectKeyIdentifierText(kAsnBlock* value)
{
    kAsnBlock* id = kAsnBlock::childOf(value, 0, ASN_TAG_TYPE_OCTET_STRING);
    return id ? hexText(contentBytes(id), " ") : std::string();
}

std::string enhancedKeyUsageText(kAsnBlock* value)
{
    kAsnBlock* seq = kAsnBlock::childOf(value, 0, ASN_TAG_TYPE_SEQUENCE);
    std::string out;
    for (int i = 0; seq && i < seq->childCount(); ++i)
        if (kAsnBlock* purpose = kAsnBlock::childOf(seq, i, ASN_TAG_TYPE_OID))
            out += kCertificate::oidDisplayName(purpose->toString()) + "\n";
    return out;
}

std::string authorityInfoAccessText(kAsnBlock* value)
{
    kAsnBlock* seq = kAsnBlock::childOf(value, 0, ASN_TAG_TYPE_SEQUENCE);
    std::string out;
    for (int i = 0; seq && i < seq->childCount(); ++i) {
        kAsnBlock* description = kAsnBlock::childOf(seq, i, ASN_TAG_TYPE_SEQUENCE);
        kAsnBlock* method = kAsnBlock::childOf(description, 0, ASN_TAG_TYPE_OID);
        if (!method)
            continue;
        out += toStd(QStringLiteral("[%1]Authority Info Access\n    Access Method=%2\n")
                         .arg(i + 1)
                         .arg(QString::fromStdString(kCertificate::oidDisplayName(method->toString()))));
        out += "    Alternative Name:\n" + generalName(kAsnBlock::childOf(description, 1), "        ");
    }
    return out;
}

std::string certificatePoliciesText(kAsnBlock* value)
{
    kAsnBlock* seq = kAsnBlock::childOf(value, 0, ASN_TAG_TYPE_SEQUENCE);
    std::string out;
    for (int i = 0; seq && i < seq->childCount(); ++i) {
        kAsnBlock* policy = kAsnBlock::childOf(seq, i, ASN_TAG_TYPE_SEQUENCE);
        kAsnBlock* id = kAsnBlock::childOf(policy, 0, ASN_TAG_TYPE_OID);
        if (!id)
            continue;
        out += toStd(QStringLiteral("[%1]Certificate Policy:\n    Policy Identifier=%2\n")
                         .arg(i + 1)
                         .arg(QString::fromStdString(kCertificate::oidDisplayName(id->toString()))));
        kAsnBlock* qualifiers = kAsnBlock::childOf(policy, 1, ASN_TAG_TYPE_SEQUENCE);
        for (int j = 0; qualifiers && j < qualifiers->childCount(); ++j) {
            kAsnBlock* info = kAsnBlock::childOf(qualifiers, j, ASN_TAG_TYPE_SEQUENCE);
            kAsnBlock* qualifierId = kAsnBlock::childOf(info, 0, ASN_TAG_TYPE_OID);
            if (!qualifierId)
                continue;
            out += toStd(QStringLiteral("[%1,%2]Policy Qualifier Info:\n        Policy Qualifier Id=%3\n")
                             .arg(i + 1)
                             .arg(j + 1)
                             .arg(QString::fromStdString(
                                 kCertificate::oidDisplayName(qualifierId->toString()))));
            out += "        Qualifier:\n               " + qualifierText(kAsnBlock::childOf(info, 1)) + "\n";
        }
    }
    return out;
}

std::string crlDistributionPointsText(kAsnBlock* value)
{
    kAsnBlock* seq = kAsnBlock::childOf(value, 0, ASN_TAG_TYPE_SEQUENCE);
    std::string out;
    for (int i = 0; seq && i < seq->childCount(); ++i) {
        kAsnBlock* point = kAsnBlock::childOf(seq, i, ASN_TAG_TYPE_SEQUENCE);
        if (!point)
            continue;
        out += toStd(QStringLiteral("[%1]CRL Distribution Point\n").arg(i + 1));
        for (kAsnBlock* field : point->listChild) {
            if (!field || !field->node)
                continue;
            if (field->type() == 0xA0) {
                out += "    Distribution Point Name:\n";
                if (kAsnBlock* fullName = kAsnBlock::childOf(field, 0, 0xA0))
                    out += "        Full Name:\n" + generalNamesText(fullName, "");
            } else if (field->type() == 0xA2) {
                out += "CRL Issuer:\n";
                for (kAsnBlock* name : field->listChild)
                    if (name && name->type() == 0xA4)
                        out += "       Directory Address:\n"
                            + nameLines(kAsnBlock::childOf(name, 0, ASN_TAG_TYPE_SEQUENCE), "        ");
            }
        }
    }
    return out;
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

std::string kCertificate::oidDisplayName(const std::string& oid)
{
    const auto& table = displayNames();
    const auto it = table.find(oid);
    return it == table.end() ? oid : std::string(it->second);
}

std::string kCertificate::attributeName(const std::string& oid)
{
    if (oid == "2.5.4.42")
        return "G";
    if (oid == "2.5.4.45")
        return "OID." + oid;
    const auto& table = displayNames();
    const auto it = table.find(oid);
    return it == table.end() ? "OID." + oid : std::string(it->second);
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
    m_strCertSerialNumber = hexText(bytes, nullptr);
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
    m_strSignature = dotted.empty() ? std::string() : oidDisplayName(dotted);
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
        m_strKeyUsage = keyUsageText(value);
    else if (oid == "2.16.840.1.113730.1.1")
        m_strNetscapeCertType = netscapeCertTypeText(value);
    else if (oid == "2.5.29.19")
        m_strBasicConstraints = basicConstraintsText(value);
    else if (oid == "2.5.29.17")
        m_strSubjectAltName = generalNamesText(kAsnBlock::childOf(value, 0, ASN_TAG_TYPE_SEQUENCE), "");
    else if (oid == "2.5.29.35")
        m_strAuthorityKeyIdentifier = authorityKeyIdentifierText(value);
    else if (oid == "2.5.29.14")
        m_strSubjectKeyIdentifier = subjectKeyIdentifierText(value);
    else if (oid == "2.5.29.37")
        m_strEnhancedKeyUsage = enhancedKeyUsageText(value);
    else if (oid == "1.3.6.1.5.5.7.1.1")
        m_strAuthorityInfoAccess = authorityInfoAccessText(value);
    else if (oid == "2.5.29.32")
        m_strCertificatePolicies = certificatePoliciesText(value);
    else if (oid == "2.5.29.31")
        m_strCRLDistributionPoints = crlDistributionPointsText(value);
}
