// Reads arbitrary bytes as signed data on the checked cursor; a read is whole and within its limits.
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "kSignedDataReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArray der(reinterpret_cast<const char*>(data), static_cast<int>(size));
    kSignedDataReader r;
    if (!r.read(der)) {
        // A refused read leaves nothing behind.
        if (!r.signers().empty() || !r.certificates().isEmpty() || !r.content().isEmpty())
            std::abort();
        return 0;
    }
    if (r.signers().empty() || r.signers().size() > kSignedDataReader::kMaxSigners ||
        r.certificates().size() > static_cast<int>(kSignedDataReader::kMaxCertificates) ||
        r.digestAlgorithms().size() > kSignedDataReader::kMaxDigestAlgorithms)
        std::abort();
    for (std::size_t i = 0; i < r.signers().size(); ++i) {
        const auto& s = r.signers()[i];
        // Signed attributes are re-tagged as a SET and lie within the input.
        if (!s.signedAttributes.isEmpty() && (s.signedAttributes[0] != '\x31' || !der.contains(s.signedAttributes.mid(1))))
            std::abort();
        // The signer's certificate is one of those read, or none when there are none.
        if (r.certificates().contains(r.signerCertificate(i)) == r.certificates().isEmpty())
            std::abort();
    }
    return 0;
}
