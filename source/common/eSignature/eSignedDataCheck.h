// Signature value of one signer of signed data (GM/T or PKCS#7), checked through the crypto peer.
#pragma once

#include <cstddef>

#include <QByteArray>

#include "kReaderContext.h"

class kSignedDataReader;

// Stateless: the crypto peer and the SM2 user IDs come from the context given.
class eSignedDataCheck
{
public:
    eSignedDataCheck() = delete;

    // The bytes the index-th signer signed: its signed attributes as a SET when it has any,
    // otherwise the attached content, otherwise detachedContent. Empty when there is none or
    // index is out of range.
    static QByteArray signedBytes(const kSignedDataReader& data, std::size_t index,
                                  const QByteArray& detachedContent = QByteArray());

    // The index-th signer's signature over signedBytes() under the key of its certificate
    // (kSignedDataReader::signerCertificate): PKCS#1 v1.5 when the signature algorithm is an RSA
    // one, otherwise SM2 (raw r || s or DER) with Z from each of the context's user IDs. False without a peer, certificate, signed bytes or signature, for an SM2 key
    // that is not 64 bytes, or when the value does not verify. The content digest against the
    // messageDigest attribute is not part of this check.
    [[nodiscard]] static bool verifyValue(const kSignedDataReader& data, std::size_t index,
                                          const QByteArray& detachedContent = QByteArray(),
                                          const kReaderContext& context = kReaderContext::standard());
};
