// The certificate fields of a subject's certificate record.
#include "kCertRecord.h"

#include <QString>

#include "kCertificate.h"

// Copies eight fields from cert, with both dates in the same pattern. signCertB64, signCert,
// encCertB64, containerName and keyType keep their values for the caller to set.
void kCertRecord::setCertificateFields(const kCertificate& cert)
{
    const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    serialNumber = cert.certSerialNumber();
    algorithmName = cert.signature();
    subjectCN = cert.subjectCN();
    subjectDN = cert.subjectDN();
    issuerCN = cert.issuerCN();
    issuerDN = cert.issuerDN();
    notBefore = cert.notBefore().toString(format).toStdString();
    notAfter = cert.notAfter().toString(format).toStdString();
}
