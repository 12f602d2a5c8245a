// One certificate of a subject, as listed to the Host.
#pragma once

#include <string>

#include <QByteArray>

class kCertificate;

struct kCertRecord
{
    // Serial number, algorithm name, subject and issuer CN and DN, notBefore and notAfter
    // from an opened certificate; the other fields stay as they are.
    void setCertificateFields(const kCertificate& cert);

    std::string serialNumber;
    std::string signCertB64;
    QByteArray signCert;
    std::string encCertB64;     // empty when the key has no encryption certificate
    std::string algorithmName;
    std::string subjectCN;
    std::string subjectDN;
    std::string issuerCN;
    std::string issuerDN;
    std::string containerName;  // empty for a seal-server certificate
    std::string notBefore;      // "yyyy-MM-dd hh:mm:ss"
    std::string notAfter;
    int keyType = 0;            // 1 RSA, 2 SM2, 0 seal-server certificate
};
