// The software token: signing, session keys and digests.
#include "kSoftToken.h"

#include <cstddef>
#include <cstring>

#include "kSm2.h"
#include "kSm2Crypto.h"
#include "kSoftToken_p.h"
#include "kTokenCrypto.h"
#include "kTokenKey.h"

using namespace kSoftTokenDetail;

namespace {

// The only session-key length importSessionKey accepts after unwrapping; the same 16 bytes serve
// SM4 and AES-128.
constexpr std::size_t kSessionKeyLen = 16;
// Upper bound on an SM2 ciphertext's CipherLen, checked before the blob is taken to be that long.
constexpr ULONG kMaxCipherLen = 1024;
// Cap on one decrypt call's input, 2^30 bytes; blockDecrypt refuses the same bound on its own.
constexpr ULONG kMaxDecrypt = 1u << 30;
// digestInit hands the SKF blob's bytes straight to kSm2Crypto::pointFromBlock, so the two layouts
// must be the same size.
static_assert(sizeof(ECCPUBLICKEYBLOB) == kSm2Crypto::kKeyBlockLen, "the key block is SKF's public key blob");

// Maps an SKF hash id to OpenSSL's digest; null for any other id, which digestInit answers with
// SAR_NOTSUPPORTYETERR.
const EVP_MD* digestOf(ULONG algId)
{
    switch (algId) {
    case SGD_SM3:
        return EVP_sm3();
    case SGD_SHA1:
        return EVP_sha1();
    case SGD_SHA256:
        return EVP_sha256();
    default:
        return nullptr;
    }
}

} // namespace

// Signs a prepared 32-byte digest with an ECC container's private key; the hashing, e.g. SM3 with
// the Z value through digestInit, is the caller's. privateKey's flag is true here and in
// rsaSignData, false when unwrapping a session key.
ULONG kSoftToken::eccSignData(HCONTAINER hc, const BYTE* digest, ULONG len, ECCSIGNATUREBLOB* sig)
{
    ContainerScope scope;
    if (!digest || !sig)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = enterContainer(hc, kPlain, scope))
        return rv;
    // Any other length, a 20-byte SHA-1 digest for one, is refused before the key is opened.
    if (len != 32)
        return SAR_INDATALENERR;
    if (scope.record.type != CONTAINER_ECC)
        return SAR_KEYUSAGEERR;
    std::shared_ptr<const kTokenKey> key;
    if (const ULONG rv = privateKey(*scope.app, *scope.container, scope.record, true, key))
        return rv;
    // Any failure inside the signing is reported as SAR_FAIL.
    return key->sm2SignDigest(digest, *sig) ? SAR_OK : SAR_FAIL;
}

// Signs data with the container's RSA key under PKCS#1 v1.5 type-1 padding. The signature's length
// is the modulus, so even a size query opens the key.
ULONG kSoftToken::rsaSignData(HCONTAINER hc, const BYTE* data, ULONG len, BYTE* sig, ULONG* sigLen)
{
    ContainerScope scope;
    if (!data || !sigLen)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = enterContainer(hc, kPlain, scope))
        return rv;
    if (scope.record.type != CONTAINER_RSA)
        return SAR_KEYUSAGEERR;
    std::shared_ptr<const kTokenKey> key;
    if (const ULONG rv = privateKey(*scope.app, *scope.container, scope.record, true, key))
        return rv;
    RSAPUBLICKEYBLOB pub;
    if (!key->rsaBlob(pub))
        return SAR_FAIL;
    // A 2048-bit key gives a modulus of 256 bytes: data may be 1 to 245 bytes and the signature is
    // 256.
    const ULONG modulus = pub.BitLen / 8;
    // PKCS#1 v1.5 type-1 padding needs 11 bytes of the modulus (RFC 8017, 9.2).
    if (len == 0 || len + 11 > modulus)
        return SAR_INDATALENERR;
    // With sig null, *sigLen becomes the modulus and the answer is SAR_OK; with a shorter buffer,
    // the same length and SAR_BUFFER_TOO_SMALL. The data length is checked first, so a query with
    // bad data still fails.
    if (!sig || *sigLen < modulus) {
        *sigLen = modulus;
        return sig ? SAR_BUFFER_TOO_SMALL : SAR_OK;
    }
    std::string out;
    if (!key->rsaSign(data, len, out))
        return SAR_RSAENCERR;
    return putBytes(out, sig, sigLen);
}

// Unwraps a session key encrypted to the container's key, SM2 or RSA by container type, into a
// SessionKey owned by the token. *handle is nulled first so every failure leaves it null.
ULONG kSoftToken::importSessionKey(HCONTAINER hc, ULONG algId, const BYTE* wrapped, ULONG len, HANDLE* handle)
{
    ContainerScope scope;
    if (!wrapped || !handle)
        return SAR_INVALIDPARAMERR;
    *handle = nullptr;
    if (const ULONG rv = enterContainer(hc, kPlain, scope))
        return rv;
    // Only these three ids ever become a SessionKey here; decrypt's choice of cipher relies on
    // that.
    if (algId != SGD_SM4_ECB && algId != SGD_SM4_CBC && algId != SGD_KST_AES128_ECB)
        return SAR_NOTSUPPORTYETERR;
    if (scope.record.type == CONTAINER_EMPTY)
        return SAR_KEYNOTFOUNTERR;
    std::shared_ptr<const kTokenKey> key;
    if (const ULONG rv = privateKey(*scope.app, *scope.container, scope.record, false, key))
        return rv;
    // The input's lengths are public and answer SAR_INDATALENERR; past them, every way the
    // unwrapping can fail (SM2's hash, RSA's padding, a key of the wrong length) answers
    // SAR_INDATAERR alike. Told apart, they would be the padding oracle of Bleichenbacher's
    // attack on PKCS#1 v1.5, which recovers a wrapped key from many tries.
    kSecureBytes plain;
    bool unwrapped = false;
    if (scope.record.type == CONTAINER_ECC) {
        // An ECCCIPHERBLOB whose CipherLen tells exactly how many bytes follow its header.
        constexpr ULONG header = offsetof(ECCCIPHERBLOB, Cipher);
        ULONG cipherLen = 0;
        if (len < header)
            return SAR_INDATALENERR;
        // Read from its offset within the header, whose presence the check above guarantees.
        std::memcpy(&cipherLen, wrapped + offsetof(ECCCIPHERBLOB, CipherLen), sizeof cipherLen);
        // For a 16-byte key the blob must be exactly header + 16 bytes; a trailing byte or a
        // shorter cipher is a length error.
        if (cipherLen == 0 || cipherLen > kMaxCipherLen || len != header + cipherLen)
            return SAR_INDATALENERR;
        unwrapped = key->sm2Decrypt(*reinterpret_cast<const ECCCIPHERBLOB*>(wrapped), cipherLen, plain);
    } else {
        // An RSA ciphertext of 1 to MAX_RSA_MODULUS_LEN bytes; whether it fits the key is left to
        // rsaDecrypt.
        if (len == 0 || len > MAX_RSA_MODULUS_LEN)
            return SAR_INDATALENERR;
        unwrapped = key->rsaDecrypt(wrapped, len, plain);
    }
    // A decryption yielding, say, 24 bytes gets the same code as a bad padding.
    if (!unwrapped || plain.size() != kSessionKeyLen)
        return SAR_INDATAERR;
    // Parented by the application's device, as Hash objects are in digestInit.
    auto session = std::make_unique<SessionKey>(scope.app->parent);
    session->algId = algId;
    session->key = std::move(plain);
    *handle = reinterpret_cast<HANDLE>(add(std::move(session)));
    return SAR_OK;
}

// Sets the IV and padding for the next decrypt on a session key and may be called again to replace
// them. PaddingType is 0 (none) or 1 (PKCS#7); CBC needs a 16-byte IV, while ECB keys take any IV
// up to MAX_IV_LEN, which blockDecrypt does not read.
ULONG kSoftToken::decryptInit(HANDLE hk, const BLOCKCIPHERPARAM& param)
{
    SessionKey* key = nullptr;
    if (const ULONG rv = find(hk, key))
        return rv;
    if (param.IVLen > MAX_IV_LEN || param.PaddingType > 1 || (key->algId == SGD_SM4_CBC && param.IVLen != 16))
        return SAR_INVALIDPARAMERR;
    key->param = param;
    key->ready = true;
    return SAR_OK;
}

// One-call decryption of the whole input with decryptInit's parameters. The input is decrypted
// before the buffer is checked, so a size query costs a full decryption that the real call
// repeats.
ULONG kSoftToken::decrypt(HANDLE hk, const BYTE* in, ULONG len, BYTE* out, ULONG* outLen)
{
    SessionKey* key = nullptr;
    if (!outLen || (!in && len))
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = find(hk, key))
        return rv;
    if (!key->ready)
        return SAR_NOTINITIALIZEERR;
    if (len > kMaxDecrypt)
        return SAR_INDATALENERR;
    const bool padding = key->param.PaddingType == 1;
    // Whole 16-byte blocks only, and with padding at least one, since PKCS#7 always adds a block's
    // worth at most. Unpadded, an empty input passes and yields 0 bytes.
    if (len % 16 || (padding && len == 0))
        return SAR_INDATALENERR;
    // importSessionKey admits only three ids, so a key it made that is not SM4 is
    // SGD_KST_AES128_ECB.
    const kSymCipher::Block alg = key->algId == SGD_SM4_ECB ? kSymCipher::Block::Sm4Ecb
        : key->algId == SGD_SM4_CBC                        ? kSymCipher::Block::Sm4Cbc
                                                           : kSymCipher::Block::Aes128Ecb;
    kSecureBytes plain;
    // Every failure, bad pad or cipher error alike, is SAR_DECRYPTPADERR. Example: 32 bytes whose
    // last plaintext block is sixteen 0x10 bytes give 16 bytes.
    if (!kTokenCrypto::blockDecrypt(alg, key->key.data(), key->param.IV, padding, in, len, plain))
        return SAR_DECRYPTPADERR;
    const ULONG needed = static_cast<ULONG>(plain.size());
    // A size query or a short buffer leaves the operation ready for the real call.
    if (!out) {
        *outLen = needed;
        return SAR_OK;
    }
    if (*outLen < needed) {
        *outLen = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    if (needed)
        std::memcpy(out, plain.data(), needed);
    *outLen = needed;
    // Only a completed copy ends the operation; another decrypt needs decryptInit again.
    key->ready = false;
    return SAR_OK;
}

// Starts a hash under a device handle. For SM3 with a public key, the SM2 Z value of that key and
// the signer ID is hashed first, so the final digest is what eccSignData signs; otherwise pub and
// id are unused.
ULONG kSoftToken::digestInit(DEVHANDLE dev, ULONG algId, const ECCPUBLICKEYBLOB* pub, const BYTE* id, ULONG idLen,
                             HANDLE* handle)
{
    Device* device = nullptr;
    if (!handle || (!id && idLen))
        return SAR_INVALIDPARAMERR;
    *handle = nullptr;
    if (const ULONG rv = find(dev, device))
        return rv;
    const EVP_MD* md = digestOf(algId);
    if (!md)
        return SAR_NOTSUPPORTYETERR;
    auto hash = std::make_unique<Hash>(reinterpret_cast<Id>(dev));
    hash->algId = algId;
    // On failure here the unique_ptr frees the object and its context; the handle stays null.
    hash->ctx.reset(EVP_MD_CTX_new());
    if (!hash->ctx || EVP_DigestInit_ex(hash->ctx.get(), md, nullptr) != 1)
        return SAR_HASHERR;
    if (algId == SGD_SM3 && pub) {
        // GM/T 0009's default ID when the caller gives none.
        const auto* signer = idLen ? id : reinterpret_cast<const unsigned char*>(kSm2Crypto::kDefaultUserId);
        const std::size_t signerLen = idLen ? idLen : kSm2Crypto::kDefaultUserIdLen;
        kSm2Point xy;
        kSm2Digest z;
        // BitLen must be 256, the SM2 curve's size; pointFromBlock reads the blob's coordinates
        // into xy.
        if (pub->BitLen != 256 || !kSm2Crypto::pointFromBlock(reinterpret_cast<const unsigned char*>(pub), xy.data())
            || !kSm2::zValue(xy, signer, signerLen, z))
            return SAR_INVALIDPARAMERR;
        if (EVP_DigestUpdate(hash->ctx.get(), z.data(), z.size()) != 1)
            return SAR_HASHERR;
    }
    *handle = reinterpret_cast<HANDLE>(add(std::move(hash)));
    return SAR_OK;
}

// Shared by digestUpdate and digest; once finished, the object refuses every further call.
ULONG kSoftToken::hashUpdate(Hash& hash, const BYTE* data, ULONG len)
{
    if (hash.finished)
        return SAR_HASHOBJERR;
    return EVP_DigestUpdate(hash.ctx.get(), data, len) == 1 ? SAR_OK : SAR_HASHERR;
}

// A size query or a short buffer leaves the hash unfinished, so the caller can retry. The size is
// 32 for SM3 and SHA-256, 20 for SHA-1.
ULONG kSoftToken::hashFinal(Hash& hash, BYTE* out, ULONG* outLen)
{
    if (hash.finished)
        return SAR_HASHOBJERR;
    const ULONG size = static_cast<ULONG>(EVP_MD_get_size(EVP_MD_CTX_get0_md(hash.ctx.get())));
    if (!out) {
        *outLen = size;
        return SAR_OK;
    }
    if (*outLen < size) {
        *outLen = size;
        return SAR_BUFFER_TOO_SMALL;
    }
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(hash.ctx.get(), out, &written) != 1)
        return SAR_HASHERR;
    // Set only after a successful final, after which the context is never updated or finalised
    // again.
    hash.finished = true;
    *outLen = written;
    return SAR_OK;
}

ULONG kSoftToken::digestUpdate(HANDLE hh, const BYTE* data, ULONG len)
{
    Hash* hash = nullptr;
    // Null data with length 0 is allowed and hashes nothing.
    if (!data && len)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = find(hh, hash))
        return rv;
    return hashUpdate(*hash, data, len);
}

ULONG kSoftToken::digestFinal(HANDLE hh, BYTE* out, ULONG* outLen)
{
    Hash* hash = nullptr;
    if (!outLen)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = find(hh, hash))
        return rv;
    return hashFinal(*hash, out, outLen);
}

// One-shot: hashes data and finishes the object, which refuses any later call.
ULONG kSoftToken::digest(HANDLE hh, const BYTE* data, ULONG len, BYTE* out, ULONG* outLen)
{
    Hash* hash = nullptr;
    if (!outLen || (!data && len))
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = find(hh, hash))
        return rv;
    if (hash->finished)
        return SAR_HASHOBJERR;
    // A size query or a short buffer must not consume the data.
    const ULONG size = static_cast<ULONG>(EVP_MD_get_size(EVP_MD_CTX_get0_md(hash->ctx.get())));
    if (!out || *outLen < size) {
        *outLen = size;
        return out ? SAR_BUFFER_TOO_SMALL : SAR_OK;
    }
    if (const ULONG rv = hashUpdate(*hash, data, len))
        return rv;
    return hashFinal(*hash, out, outLen);
}
