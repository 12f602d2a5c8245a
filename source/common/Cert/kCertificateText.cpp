// Display texts of certificate names and extensions.
#include "kCertificateText.h"

#include <unordered_map>

#include <QString>

#include "kCertDer_p.h"

using kCertDer::contentBytes;
using kCertDer::isLeaf;
using kCertDer::smallUnsigned;

namespace {

std::string toStd(const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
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
            out += kCertificateText::attributeName(type->toString());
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
    return out + " (" + kCertificateText::hex(bytes, nullptr) + ")";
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

} // namespace

std::string kCertificateText::hex(const std::string& bytes, const char* separator)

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

std::string kCertificateText::oidDisplayName(const std::string& oid)
{
    const auto& table = displayNames();
    const auto it = table.find(oid);
    return it == table.end() ? oid : std::string(it->second);
}

std::string kCertificateText::attributeName(const std::string& oid)
{
    if (oid == "2.5.4.42")
        return "G";
    if (oid == "2.5.4.45")
        return "OID." + oid;
    const auto& table = displayNames();
    const auto it = table.find(oid);
    return it == table.end() ? "OID." + oid : std::string(it->second);
}

std::string kCertificateText::subjectAltName(kAsnBlock* value)
{
    return generalNamesText(kAsnBlock::childOf(value, 0, ASN_TAG_TYPE_SEQUENCE), "");
}

std::string kCertificateText::keyUsage(kAsnBlock* value)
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

std::string kCertificateText::netscapeCertType(kAsnBlock* value)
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

std::string kCertificateText::basicConstraints(kAsnBlock* value)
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

std::string kCertificateText::authorityKeyIdentifier(kAsnBlock* value)
{
    kAsnBlock* seq = kAsnBlock::childOf(value, 0, ASN_TAG_TYPE_SEQUENCE);
    if (!seq)
        return {};
    std::string out;
    for (kAsnBlock* field : seq->listChild) {
        if (!field || !field->node)
            continue;
        if (field->type() == 0x80) {
            out += "KeyID=" + kCertificateText::hex(contentBytes(field), " ") + "\n";
        } else if (field->type() == 0xA1) {
            out += "Certificate Issuer:\n";
            for (kAsnBlock* name : field->listChild)
                if (name && name->type() == 0xA4)
                    out += "    Directory Address:\n"
                        + nameLines(kAsnBlock::childOf(name, 0, ASN_TAG_TYPE_SEQUENCE), "     ");
        } else if (field->type() == 0x82) {
            out += "Certificate SerialNumber=" + kCertificateText::hex(contentBytes(field), " ") + "\n";
        }
    }
    return out;
}

std::string kCertificateText::subjectKeyIdentifier(kAsnBlock* value)
{
    kAsnBlock* id = kAsnBlock::childOf(value, 0, ASN_TAG_TYPE_OCTET_STRING);
    return id ? kCertificateText::hex(contentBytes(id), " ") : std::string();
}

std::string kCertificateText::enhancedKeyUsage(kAsnBlock* value)
{
    kAsnBlock* seq = kAsnBlock::childOf(value, 0, ASN_TAG_TYPE_SEQUENCE);
    std::string out;
    for (int i = 0; seq && i < seq->childCount(); ++i)
        if (kAsnBlock* purpose = kAsnBlock::childOf(seq, i, ASN_TAG_TYPE_OID))
            out += kCertificateText::oidDisplayName(purpose->toString()) + "\n";
    return out;
}

std::string kCertificateText::authorityInfoAccess(kAsnBlock* value)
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
                         .arg(QString::fromStdString(kCertificateText::oidDisplayName(method->toString()))));
        out += "    Alternative Name:\n" + generalName(kAsnBlock::childOf(description, 1), "        ");
    }
    return out;
}

std::string kCertificateText::certificatePolicies(kAsnBlock* value)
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
                         .arg(QString::fromStdString(kCertificateText::oidDisplayName(id->toString()))));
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
                                 kCertificateText::oidDisplayName(qualifierId->toString()))));
            out += "        Qualifier:\n               " + qualifierText(kAsnBlock::childOf(info, 1)) + "\n";
        }
    }
    return out;
}

std::string kCertificateText::crlDistributionPoints(kAsnBlock* value)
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
