// Opens arbitrary bytes as a certificate; whatever opens must open again to the same fields.
#include <cstdint>
#include <cstdlib>

#include "kCertificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArray der(reinterpret_cast<const char*>(data), static_cast<int>(size));
    kCertificate cert;
    if (!cert.open(der))
        return 0;
    kCertificate again;
    if (!again.open(cert.rawCert()) || again.subjectDN() != cert.subjectDN()
        || again.issuerDN() != cert.issuerDN() || again.notAfter() != cert.notAfter()
        || again.subjectPublicKey() != cert.subjectPublicKey() || again.hashAlgName() != cert.hashAlgName()
        || again.authorityKeyIdentifier() != cert.authorityKeyIdentifier())
        std::abort();
    return 0;
}
