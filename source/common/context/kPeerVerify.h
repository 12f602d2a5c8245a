// Signature checks the readers make through their context's crypto peer: SM2 under the context's
// user IDs, and RSA PKCS #1 against a certificate.
#pragma once

#include <QByteArray>

class kReaderContext;

class kPeerVerify
{
public:
    kPeerVerify() = delete;

    enum class Sm2Result {
        Ok,
        Refused,        // key not 64 bytes, or no data
        NoDigest,       // no crypto peer, or its SM3 with Z failed
        SignatureEmpty, // the value could not be put into the form the peer takes
        Failed,         // under none of the user IDs
    };
    struct Sm2Lengths
    {
        int signature = 0; // as stored
        int converted = 0; // as handed to the peer
    };

    // SM2 check of signature over data with the 64-byte key X || Y (GM/T 0003: e = SM3(Z || M)),
    // Z computed under each of context.sm2UserIds() in turn. The signature may be raw r || s
    // (64 bytes, turned into DER by the peer) or DER, which the peer reads leniently (INTEGERs
    // without their 00 pad). lengths may be null.
    static Sm2Result sm2(const kReaderContext& context, const QByteArray& publicKey,
                         const QByteArray& data, const QByteArray& signature,
                         Sm2Lengths* lengths = nullptr);

    // PKCS #1 v1.5 signature over data under the key of the DER certificate. False without a
    // peer or with any input empty.
    static bool rsa(const kReaderContext& context, const QByteArray& certificate,
                    const QByteArray& data, const QByteArray& signature);

    // The 132-byte SM2 public key block the crypto peer takes: bit length 256, then X and Y each
    // right-aligned in a 64-byte field. Empty unless key is 64 bytes.
    static QByteArray sm2KeyBlock(const QByteArray& key);
};
