// Test-side SM2 signer on OpenSSL.
#include "kSm2TestSigner.h"

#include <openssl/core_names.h>
#include <openssl/pem.h>

#include "kCertIssuer.h"
#include "kSm2Crypto.h"

namespace {

const unsigned char* bytes(const QByteArray& a)
{
    return reinterpret_cast<const unsigned char*>(a.constData());
}

// Digest-sign or digest-verify context for SM2 with SM3 and the given ID (OpenSSL SM2(7)).
// The md context does not own the pkey context given to it, so both live here; the md context
// is declared last and therefore goes first.
struct Sm2Context
{
    kOssl<EVP_PKEY_CTX> pkey;
    kOssl<EVP_MD_CTX> md;
};

bool sm2Context(Sm2Context& c, EVP_PKEY* key, const QByteArray& userId, bool forSigning)
{
    c.pkey.reset(EVP_PKEY_CTX_new(key, nullptr));
    c.md.reset(EVP_MD_CTX_new());
    if (!c.pkey || !c.md)
        return false;
    if (EVP_PKEY_CTX_set1_id(c.pkey.get(), userId.constData(), static_cast<size_t>(userId.size())) <= 0)
        return false;
    EVP_MD_CTX_set_pkey_ctx(c.md.get(), c.pkey.get());
    int ok = forSigning ? EVP_DigestSignInit(c.md.get(), nullptr, EVP_sm3(), nullptr, key)
                        : EVP_DigestVerifyInit(c.md.get(), nullptr, EVP_sm3(), nullptr, key);
    return ok > 0;
}

QByteArray bn32(const BIGNUM* bn)
{
    QByteArray out(32, '\0');
    if (BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), 32) != 32)
        return {};
    return out;
}

} // namespace

kSm2TestSigner::kSm2TestSigner() : m_key(kSm2Crypto::generate()) {}

kSm2TestSigner::kSm2TestSigner(const QByteArray& pemPrivateKey)
{
    kOssl<BIO> bio(BIO_new_mem_buf(pemPrivateKey.constData(), static_cast<int>(pemPrivateKey.size())));
    if (bio)
        m_key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

QByteArray kSm2TestSigner::publicKey() const
{
    if (!m_key)
        return {};
    unsigned char point[65];
    size_t len = 0;
    if (!EVP_PKEY_get_octet_string_param(m_key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                         &len)
        || len != 65 || point[0] != 0x04)
        return {};
    return QByteArray(reinterpret_cast<const char*>(point + 1), 64);
}

QByteArray kSm2TestSigner::selfSignedCert(const QString& commonName, QDateTime notBefore,
                                          QDateTime notAfter) const
{
    if (!m_key)
        return {};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!notBefore.isValid())
        notBefore = now.addDays(-1);
    if (!notAfter.isValid())
        notAfter = now.addDays(365);
    kCertIssuer::Request r;
    r.subjectKey = m_key.get();
    r.signingKey = m_key.get();
    r.country = "CN";
    r.commonName = commonName.toStdString();
    r.notBefore = notBefore.toSecsSinceEpoch();
    r.notAfter = notAfter.toSecsSinceEpoch();
    return QByteArray::fromStdString(kCertIssuer::issueDer(r));
}

QByteArray kSm2TestSigner::sign(const QByteArray& data, const QByteArray& userId) const
{
    return sign(m_key.get(), data, userId);
}

QByteArray kSm2TestSigner::sign(EVP_PKEY* key, const QByteArray& data, const QByteArray& userId)
{
    Sm2Context ctx;
    size_t len = 0;
    if (!key || !sm2Context(ctx, key, userId, true)
        || EVP_DigestSign(ctx.md.get(), nullptr, &len, bytes(data), static_cast<size_t>(data.size())) <= 0)
        return {};
    QByteArray out(static_cast<int>(len), '\0');
    if (EVP_DigestSign(ctx.md.get(), reinterpret_cast<unsigned char*>(out.data()), &len, bytes(data),
                       static_cast<size_t>(data.size()))
        <= 0)
        return {};
    out.resize(static_cast<int>(len));
    return out;
}

QByteArray kSm2TestSigner::signRaw(const QByteArray& data, const QByteArray& userId) const
{
    return derToRaw(sign(data, userId));
}

bool kSm2TestSigner::verify(const QByteArray& publicKey, const QByteArray& data,
                            const QByteArray& derSignature, const QByteArray& userId)
{
    if (publicKey.size() != 64)
        return false;
    kOssl<EVP_PKEY> key = kSm2Crypto::publicKey(bytes(publicKey));
    Sm2Context ctx;
    if (!key || !sm2Context(ctx, key.get(), userId, false))
        return false;
    return EVP_DigestVerify(ctx.md.get(), bytes(derSignature), static_cast<size_t>(derSignature.size()),
                            bytes(data), static_cast<size_t>(data.size()))
        == 1;
}

QByteArray kSm2TestSigner::derToRaw(const QByteArray& der)
{
    const unsigned char* p = bytes(der);
    kOssl<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, der.size()));
    if (!sig)
        return {};
    QByteArray r = bn32(ECDSA_SIG_get0_r(sig.get()));
    QByteArray s = bn32(ECDSA_SIG_get0_s(sig.get()));
    if (r.isEmpty() || s.isEmpty())
        return {};
    return r + s;
}

QByteArray kSm2TestSigner::rawToDer(const QByteArray& raw)
{
    if (raw.size() != 64)
        return {};
    kOssl<ECDSA_SIG> sig(ECDSA_SIG_new());
    kOssl<BIGNUM> r(BN_bin2bn(bytes(raw), 32, nullptr));
    kOssl<BIGNUM> s(BN_bin2bn(bytes(raw) + 32, 32, nullptr));
    if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r.get(), s.get()))
        return {};
    // The signature owns r and s from here on.
    r.release();
    s.release();
    return QByteArray::fromStdString(kOsslDer(sig.get(), i2d_ECDSA_SIG));
}

QByteArray kSm2TestSigner::rawToUnpaddedDer(const QByteArray& raw)
{
    if (raw.size() != 64)
        return {};
    QByteArray out;
    out.append('\x30').append('\x44');
    out.append('\x02').append('\x20').append(raw.left(32));
    out.append('\x02').append('\x20').append(raw.mid(32));
    return out;
}

QByteArray kSm2TestSigner::rsaSign(const QByteArray& pemPrivateKey, const QByteArray& data,
                                   const char* digest)
{
    kOssl<BIO> bio(BIO_new_mem_buf(pemPrivateKey.constData(), static_cast<int>(pemPrivateKey.size())));
    if (!bio)
        return {};
    kOssl<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    kOssl<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    const EVP_MD* md = EVP_get_digestbyname(digest);
    size_t len = 0;
    if (!key || !ctx || !md || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key.get()) <= 0
        || EVP_DigestSign(ctx.get(), nullptr, &len, bytes(data), static_cast<size_t>(data.size())) <= 0)
        return {};
    QByteArray out(static_cast<int>(len), '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, bytes(data),
                       static_cast<size_t>(data.size()))
        <= 0)
        return {};
    out.resize(static_cast<int>(len));
    return out;
}
