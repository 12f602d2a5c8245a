// Signature value of one signer of signed data (GM/T or PKCS#7), checked through the crypto peer.
#include "eSignedDataCheck.h"

#include <string>

#include "kCertificate.h"
#include "kPeerVerify.h"
#include "kSignedDataReader.h"

namespace {

// PKCS #1 signature algorithms (sha1WithRSA, sha256WithRSA, rsaEncryption as some writers put it).
bool isRsa(const std::string& oid)
{
    return oid.rfind("1.2.840.113549.1.1.", 0) == 0;
}

} // namespace

QByteArray eSignedDataCheck::signedBytes(const kSignedDataReader& data, std::size_t index,
                                         const QByteArray& detachedContent)
{
    if (index >= data.signers().size())
        return {};
    const kSignedDataReader::Signer& signer = data.signers()[index];
    if (!signer.signedAttributes.isEmpty())
        return signer.signedAttributes;
    return data.attached() ? data.content() : detachedContent;
}

bool eSignedDataCheck::verifyValue(const kSignedDataReader& data, std::size_t index,
                                   const QByteArray& detachedContent, const kReaderContext& context)
{
    const QByteArray covered = signedBytes(data, index, detachedContent);
    const QByteArray certDer = data.signerCertificate(index);
    if (covered.isEmpty() || certDer.isEmpty())
        return false;
    const kSignedDataReader::Signer& signer = data.signers()[index];
    if (signer.signature.isEmpty())
        return false;
    if (isRsa(signer.signatureAlgorithm))
        return kPeerVerify::rsa(context, certDer, covered, signer.signature);
    kCertificate cert;
    if (!cert.open(certDer))
        return false;
    const std::string& key = cert.subjectPublicKey();
    return kPeerVerify::sm2(context, QByteArray(key.data(), static_cast<int>(key.size())), covered,
                            signer.signature)
        == kPeerVerify::Sm2Result::Ok;
}
