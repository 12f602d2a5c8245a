// Display texts of a certificate's names and extensions, apart from reading the DER.
#pragma once

#include <string>

class kAsnBlock;

// Texts as the platform shows them; each takes the parsed extension value (the OCTET STRING read
// as nested DER) and answers empty for a value it cannot show.
class kCertificateText
{
public:
    kCertificateText() = delete;

    // Bytes as lower-case hex pairs, separator between pairs (none when null).
    static std::string hex(const std::string& bytes, const char* separator);
    // Display name of a dotted OID (the dotted text when unknown).
    static std::string oidDisplayName(const std::string& oid);
    // Name of a DN attribute type: as oidDisplayName, with "G" for 2.5.4.42 instead of "UID" for
    // 2.5.4.45, and "OID." + the dotted text when unknown.
    static std::string attributeName(const std::string& oid);

    // RFC 5280 extensions, by their value element.
    static std::string keyUsage(kAsnBlock* value);
    static std::string netscapeCertType(kAsnBlock* value);
    static std::string basicConstraints(kAsnBlock* value);
    static std::string subjectAltName(kAsnBlock* value);
    static std::string authorityKeyIdentifier(kAsnBlock* value);
    static std::string subjectKeyIdentifier(kAsnBlock* value);
    static std::string enhancedKeyUsage(kAsnBlock* value);
    static std::string authorityInfoAccess(kAsnBlock* value);
    static std::string certificatePolicies(kAsnBlock* value);
    static std::string crlDistributionPoints(kAsnBlock* value);
};
