// Helpers of the certificate tests: fixtures, a time-zone guard, a small DER splitter and
// OpenSSL's reading of a certificate in the forms the reader under test produces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDateTime>

// Bytes of tests/fixtures/certs/<name>; empty when missing.
QByteArray readFixture(const char* name);

// Sets TZ for the lifetime of the guard and restores the previous value.
class TzGuard
{
public:
    explicit TzGuard(const char* zone);
    ~TzGuard();
    TzGuard(const TzGuard&) = delete;
    TzGuard& operator=(const TzGuard&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

// One DER element, header decoded (definite lengths only; test inputs are well formed).
struct Tlv
{
    uint8_t tag = 0;
    QByteArray content;
};
// The elements that follow each other in der.
std::vector<Tlv> splitDer(const QByteArray& der);
QByteArray tlv(uint8_t tag, const QByteArray& content);
QByteArray joinDer(const std::vector<Tlv>& elements);

// What OpenSSL reads from the same DER, expressed in the forms the certificate reader uses.
struct OpenSslView
{
    bool ok = false;
    int version = 0;
    std::string serialHex;      // DER content of the serial INTEGER, lower-case hex
    std::string signatureOid;   // dotted
    std::string keyAlgorithmOid;
    std::string issuerDN, subjectDN; // built from the entries with the attribute names below
    std::string issuerCN, subjectCN; // last commonName, or empty
    QDateTime notBeforeUtc, notAfterUtc; // the instants, as UTC
    std::string publicKeyBits;  // BIT STRING content without the unused-bits octet
    std::string subjectKeyId;   // raw identifier bytes, empty when absent
};
OpenSslView readWithOpenSsl(const QByteArray& der);

// Attribute names as the DN text shows them: the short names of the platform's certificate
// viewer, "OID.<dotted>" for the rest.
std::string expectedAttributeName(const std::string& dottedOid);
// Signature algorithm display names of the same viewer; the dotted OID for the rest.
std::string expectedSignatureName(const std::string& dottedOid);

// The reader's time form: the instant moved by hours and still marked as UTC.
QDateTime shifted(const QDateTime& utc, int hours);
QString text(const QDateTime& dt);
