// One asymmetric key of a container, through the crypto toolkit.
#include "kTokenKey.h"

#include <cstring>

#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "kOsslErrorMark.h"
#include "kSm2Cipher.h"
#include "kSm2Crypto.h"

namespace {

// Writes the named big-number parameter big-endian and left-padded with zeros to exactly width
// bytes. For example, 65537 with a width of 4 becomes 00 01 00 01. Returns false when the key
// lacks the parameter or the value needs more than width bytes.
bool bnField(EVP_PKEY* k, const char* name, unsigned char* out, int width)
{
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(k, name, &raw) != 1)
        return false;
    const kOssl<BIGNUM> v(raw);
    // BN_bn2binpad returns -1 when the value does not fit. The size test in front of it makes a
    // value that is too long fail rather than be cut short.
    return BN_num_bytes(v.get()) <= width && BN_bn2binpad(v.get(), out, width) == width;
}

// The key when the reader took all n bytes from start and stopped at end; null otherwise.
kOssl<EVP_PKEY> whole(kOssl<EVP_PKEY> key, const unsigned char* start, const unsigned char* end, std::size_t n)
{
    // For example, a 300-byte input holding a 294-byte key and 6 trailing bytes leaves end at
    // start + 294, so the key is dropped and the answer is null.
    return key && end == start + n ? std::move(key) : nullptr;
}

} // namespace

kTokenKey::kTokenKey(kOssl<EVP_PKEY> key, unsigned type) : m_key(std::move(key)), m_type(type) {}
kTokenKey::~kTokenKey() = default;
kTokenKey::kTokenKey(kTokenKey&&) noexcept = default;
kTokenKey& kTokenKey::operator=(kTokenKey&&) noexcept = default;

// The kind decides the type. An SM2 key becomes CONTAINER_ECC, and an RSA key of 1024 to 2048 bits
// becomes CONTAINER_RSA. Anything else, such as a 3072-bit RSA key, leaves type at 0 and gives
// null.
std::unique_ptr<kTokenKey> kTokenKey::adopt(kOssl<EVP_PKEY> key)
{
    if (!key)
        return nullptr;
    unsigned type = 0;
    kSm2PrivateKey signer;
    if (kSm2Crypto::isSm2(key.get())) {
        type = CONTAINER_ECC;
        // A pair opens for signing as well; a public key has no scalar and signs nothing.
        kSm2Scalar d{};
        // A public key yields no scalar, so the signer stays default-constructed and the key is
        // still kept. A scalar that the signer refuses rejects the whole key.
        if (kSm2Crypto::privateScalar(key.get(), d.data()) && !signer.assign(d))
            type = 0;
        // The stack copy of the scalar is cleansed on both paths.
        OPENSSL_cleanse(d.data(), d.size());
    } else if (EVP_PKEY_is_a(key.get(), "RSA") && EVP_PKEY_get_bits(key.get()) >= 1024
             && EVP_PKEY_get_bits(key.get()) <= 2048)
        type = CONTAINER_RSA;
    if (!type)
        return nullptr;
    // The constructor is private, so std::make_unique cannot reach it and a plain new is used.
    std::unique_ptr<kTokenKey> made(new kTokenKey(std::move(key), type));
    made->m_signer = std::move(signer);
    return made;
}

std::unique_ptr<kTokenKey> kTokenKey::generateSm2()
{
    kOsslErrorMark mark;
    return adopt(kSm2Crypto::generate());
}

std::unique_ptr<kTokenKey> kTokenKey::generateRsa(unsigned bits)
{
    kOsslErrorMark mark;
    if (bits != 1024 && bits != 2048)
        return nullptr;
    // EVP_PKEY_Q_keygen takes the bit count through varargs as a size_t, hence the cast.
    return adopt(kOssl<EVP_PKEY>(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits))));
}

std::unique_ptr<kTokenKey> kTokenKey::fromPrivateDer(const unsigned char* der, std::size_t n)
{
    kOsslErrorMark mark;
    const unsigned char* p = der;
    // d2i_AutoPrivateKey works out the key type from the DER structure and advances p past the
    // bytes it used, which whole() compares with n.
    kOssl<EVP_PKEY> key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(n)));
    return adopt(whole(std::move(key), der, p, n));
}

std::unique_ptr<kTokenKey> kTokenKey::fromPublicDer(const std::string& der)
{
    kOsslErrorMark mark;
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* p = start;
    kOssl<EVP_PKEY> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    return adopt(whole(std::move(key), start, p, der.size()));
}

std::unique_ptr<kTokenKey> kTokenKey::fromSm2Private(const unsigned char d[32], const ECCPUBLICKEYBLOB& pub)
{
    kOsslErrorMark mark;
    unsigned char xy[kSm2Crypto::kPointLen];
    // The public key must be a 256-bit block whose point decodes. Any other BitLen is refused
    // before a pair is built.
    if (pub.BitLen != 256 || !kSm2Crypto::pointFromBlock(reinterpret_cast<const unsigned char*>(&pub), xy))
        return nullptr;
    return adopt(kSm2Crypto::keyPair(d, xy));
}

std::unique_ptr<kTokenKey> kTokenKey::fromRsaPrivateDer(const unsigned char* der, std::size_t n)
{
    kOsslErrorMark mark;
    const unsigned char* p = der;
    // Naming EVP_PKEY_RSA limits this reader to RSA private keys.
    kOssl<EVP_PKEY> rsa(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(n)));
    std::unique_ptr<kTokenKey> key = adopt(whole(std::move(rsa), der, p, n));
    // When adopt refused the key, no context is made, so the check below fails and null is
    // returned. Otherwise the pairwise check confirms that the private parts match the public
    // modulus and exponent.
    const kOssl<EVP_PKEY_CTX> check(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key->m_key.get(), nullptr) : nullptr);
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1)
        return nullptr;
    return key;
}

std::string kTokenKey::publicDer() const
{
    kOsslErrorMark mark;
    return kOsslDer(m_key.get(), i2d_PUBKEY);
}

bool kTokenKey::privateDer(kSecureBytes& out) const
{
    kOsslErrorMark mark;
    // The first call only measures. The second writes and advances p, so a copy of der.data() is
    // passed and der keeps its start.
    const int len = i2d_PrivateKey(m_key.get(), nullptr);
    if (len <= 0)
        return false;
    kSecureBytes der(static_cast<std::size_t>(len));
    unsigned char* p = der.data();
    // A length that differs between the two calls fails, and out stays as it was.
    if (i2d_PrivateKey(m_key.get(), &p) != len)
        return false;
    out = std::move(der);
    return true;
}

bool kTokenKey::eccBlob(ECCPUBLICKEYBLOB& out) const
{
    kOsslErrorMark mark;
    // The blob is zeroed and BitLen is set before the type check, so out is filled in even when
    // the call fails.
    std::memset(&out, 0, sizeof out);
    out.BitLen = 256;
    unsigned char xy[kSm2Crypto::kPointLen];
    if (m_type != CONTAINER_ECC || !kSm2Crypto::pointOf(m_key.get(), xy))
        return false;
    // The first 32 bytes of each 64-byte field stay zero. xy holds X and then Y, 32 bytes each.
    std::memcpy(out.XCoordinate + 32, xy, 32);
    std::memcpy(out.YCoordinate + 32, xy + 32, 32);
    return true;
}

bool kTokenKey::rsaBlob(RSAPUBLICKEYBLOB& out) const
{
    kOsslErrorMark mark;
    std::memset(&out, 0, sizeof out);
    out.AlgID = SGD_RSA;
    out.BitLen = static_cast<ULONG>(EVP_PKEY_get_bits(m_key.get()));
    // The type check comes first, so a non-RSA key never has its parameters read. Both values are
    // zero-padded on the left to their fields.
    return m_type == CONTAINER_RSA
        && bnField(m_key.get(), OSSL_PKEY_PARAM_RSA_N, out.Modulus, MAX_RSA_MODULUS_LEN)
        && bnField(m_key.get(), OSSL_PKEY_PARAM_RSA_E, out.PublicExponent, MAX_RSA_EXPONENT_LEN);
}

bool kTokenKey::samePublicKey(const kTokenKey& other) const
{
    kOsslErrorMark mark;
    // Only a result of 1 means the keys match. Mismatch (0) and the negative answers for differing
    // or unsupported types all give false.
    return EVP_PKEY_eq(m_key.get(), other.m_key.get()) == 1;
}

bool kTokenKey::sm2SignDigest(const unsigned char digest[32], ECCSIGNATUREBLOB& out) const
{
    kOsslErrorMark mark;
    kSm2Digest e;
    kSm2Signature rs;
    std::memcpy(e.data(), digest, e.size());
    // The type check stops an RSA key from reaching the SM2 signer.
    if (m_type != CONTAINER_ECC || !m_signer.sign(e, rs))
        return false;
    std::memset(&out, 0, sizeof out);
    // rs holds r and then s, each 32 bytes, right-aligned as in the ECC public blob.
    std::memcpy(out.r + 32, rs.data(), 32);
    std::memcpy(out.s + 32, rs.data() + 32, 32);
    return true;
}

bool kTokenKey::rsaSign(const unsigned char* data, std::size_t n, std::string& out) const
{
    kOsslErrorMark mark;
    const kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
    size_t len = 0;
    // Calling EVP_PKEY_sign with a null buffer only sets len to the largest signature size. This
    // is the size of the buffer allocated next.
    if (m_type != CONTAINER_RSA || !ctx || EVP_PKEY_sign_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_sign(ctx.get(), nullptr, &len, data, n) != 1)
        return false;
    std::string sig(len, '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(&sig[0]), &len, data, n) != 1)
        return false;
    // The second call sets len to the actual signature length.
    sig.resize(len);
    out = std::move(sig);
    return true;
}

bool kTokenKey::sm2Decrypt(const ECCCIPHERBLOB& blob, std::size_t cipherLen, kSecureBytes& out) const
{
    kOsslErrorMark mark;
    // out is wiped before any check, so every failure leaves nothing from an earlier call.
    out.wipe();
    // Lengths of zero or over kMaxPlainLen are refused before the buffer is allocated.
    if (m_type != CONTAINER_ECC || cipherLen == 0 || cipherLen > kSm2Cipher::kMaxPlainLen)
        return false;
    // The blob's coordinates sit right-aligned in 64-byte fields (GM/T 0016 ECCCIPHERBLOB).
    kSecureBytes raw(kSm2Cipher::kOverhead + cipherLen);
    unsigned char* r = raw.data();
    // 0x04 marks an uncompressed point. The buffer is then the point, the blob's hash, and the
    // cipher bytes, in that order.
    r[0] = 0x04;
    std::memcpy(r + 1, blob.XCoordinate + 32, 32);
    std::memcpy(r + 33, blob.YCoordinate + 32, 32);
    std::memcpy(r + kSm2Cipher::kC1Len, blob.HASH, kSm2Cipher::kC3Len);
    std::memcpy(r + kSm2Cipher::kOverhead, blob.Cipher, cipherLen);
    return kSm2Cipher::decrypt(m_key.get(), raw.data(), raw.size(), out);
}

bool kTokenKey::rsaDecrypt(const unsigned char* data, std::size_t n, kSecureBytes& out) const
{
    kOsslErrorMark mark;
    const kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
    size_t len = 0;
    if (m_type != CONTAINER_RSA || !ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_decrypt(ctx.get(), nullptr, &len, data, n) != 1)
        return false;
    kSecureBytes plain(len);
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, data, n) != 1)
        return false;
    // Removing the PKCS#1 padding makes the real plaintext shorter than the bound. The second call
    // reports the real length, and plain is cut to it.
    plain.truncate(len);
    out = std::move(plain);
    return true;
}
