// SM2 and RSA checks through the reader context's crypto peer.
#include "kPeerVerify.h"

#include "IUtilityPlugin.h"
#include "kReaderContext.h"
#include "kUtilityBuffers.h"

namespace {

const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

} // namespace

QByteArray kPeerVerify::sm2KeyBlock(const QByteArray& key)
{
    if (key.size() != 64)
        return QByteArray();
    QByteArray block(132, '\0');
    // ECCPUBLICKEYBLOB: a 32-bit little-endian bit length, then 64-byte X and Y fields.
    block[0] = '\x00';
    block[1] = '\x01';
    block.replace(4 + 32, 32, key.left(32));
    block.replace(4 + 64 + 32, 32, key.mid(32));
    return block;
}

kPeerVerify::Sm2Result kPeerVerify::sm2(const kReaderContext& context, const QByteArray& publicKey,
                                        const QByteArray& data, const QByteArray& signature,
                                        Sm2Lengths* lengths)
{
    Sm2Lengths ignored;
    Sm2Lengths& len = lengths ? *lengths : ignored;
    len.signature = signature.size();
    len.converted = 0;
    if (publicKey.size() != 64 || data.isEmpty())
        return Sm2Result::Refused;
    IUtilityPlugin* util = context.crypto();
    if (!util)
        return Sm2Result::NoDigest;
    kUtilityBuffers release(util);
    const QByteArray block = sm2KeyBlock(publicKey);

    QByteArray der = signature;
    if (signature.size() == 64) {
        int derLen = 0;
        const unsigned char* p = util->sm2SignatureToDer(bytes(signature), 64, &derLen);
        der = (p && derLen > 0) ? QByteArray(reinterpret_cast<const char*>(p), derLen) : QByteArray();
    }
    len.converted = der.size();

    bool digested = false;
    for (const QByteArray& id : context.sm2UserIds()) {
        unsigned char digest[32] = {};
        if (!util->sm3_with_sm2(bytes(data), data.size(), bytes(block), block.size(), id.constData(),
                                id.size(), digest))
            continue;
        digested = true;
        if (der.isEmpty())
            return Sm2Result::SignatureEmpty;
        if (util->sm2Verify(bytes(block), block.size(), digest, 32, bytes(der), der.size()) == 0)
            return Sm2Result::Ok;
    }
    return digested ? Sm2Result::Failed : Sm2Result::NoDigest;
}

bool kPeerVerify::rsa(const kReaderContext& context, const QByteArray& certificate,
                      const QByteArray& data, const QByteArray& signature)
{
    IUtilityPlugin* util = context.crypto();
    if (!util || certificate.isEmpty() || data.isEmpty() || signature.isEmpty())
        return false;
    kUtilityBuffers release(util);
    return util->rsaVerify(bytes(certificate), certificate.size(), bytes(data), data.size(),
                           bytes(signature), signature.size())
        != 0;
}
