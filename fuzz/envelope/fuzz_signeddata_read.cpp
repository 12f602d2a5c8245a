// Reads arbitrary bytes as PKCS#7 SignedData; a read either fails or names its certificate and algorithms.
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "kDigtEnvelopeData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArray der(reinterpret_cast<const char*>(data), static_cast<int>(size));
    kDigtEnvelopeData::SignedDataInfo info;
    if (kDigtEnvelopeData::readSignedData(der, &info) &&
        // A read has its signing certificate; an empty signature OCTET STRING reads as empty.
        (info.certificate.isEmpty() || info.signatureAlgorithmOid.empty() ||
         info.digestAlgorithmOid.empty()))
        std::abort();
    return 0;
}
