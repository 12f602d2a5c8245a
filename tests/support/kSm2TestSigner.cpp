// Test-side SM2 signer on OpenSSL.
#include "kSm2TestSigner.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

struct MdCtxDeleter
{
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyCtxDeleter
{
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct PkeyDeleter
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Deleter
{
    void operator()(X509* x) const { X509_free(x); }
};
struct BioDeleter
{
    void operator()(BIO* b) const { BIO_free(b); }
};
struct SigDeleter
{
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
struct ParamBldDeleter
{
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamDeleter
{
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

const unsigned char* bytes(const QByteArray& a)
{
    return reinterpret_cast<const unsigned char*>(a.constData());
}

// Digest-sign or digest-verify context for SM2 with SM3 and the given ID (OpenSSL SM2(7)).
// The md context does not own the pkey context given to it, so both live here; the md context
// is declared last and therefore goes first.
struct Sm2Context
{
    PkeyCtx pkey;
    MdCtx md;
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

// Public SM2 key from X || Y.
Pkey sm2PublicKey(const QByteArray& xy)
{
    if (xy.size() != 64)
        return nullptr;
    QByteArray point = QByteArray(1, '\x04') + xy;
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> bld(OSSL_PARAM_BLD_new());
    if (!bld
        || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0)
        || !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.constData(),
                                             static_cast<size_t>(point.size())))
        return nullptr;
    std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0
        || EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return nullptr;
    return Pkey(key);
}

QByteArray bn32(const BIGNUM* bn)
{
    QByteArray out(32, '\0');
    if (BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), 32) != 32)
        return {};
    return out;
}

} // namespace

void kSm2TestSigner::KeyDeleter::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

kSm2TestSigner::kSm2TestSigner()
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) > 0 && EVP_PKEY_keygen(ctx.get(), &key) > 0)
        m_key.reset(key);
}

kSm2TestSigner::kSm2TestSigner(const QByteArray& pemPrivateKey)
{
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pemPrivateKey.constData(),
                                                         static_cast<int>(pemPrivateKey.size())));
    if (bio)
        m_key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

kSm2TestSigner::~kSm2TestSigner() = default;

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
    std::unique_ptr<X509, X509Deleter> cert(X509_new());
    if (!cert)
        return {};
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(now.toSecsSinceEpoch() & 0xffffff));
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(notBefore.toSecsSinceEpoch()));
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(notAfter.toSecsSinceEpoch()));
    X509_NAME* name = X509_get_subject_name(cert.get());
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, bytes(cn), static_cast<int>(cn.size()), -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), m_key.get());
    if (X509_sign(cert.get(), m_key.get(), EVP_sm3()) <= 0)
        return {};
    int len = i2d_X509(cert.get(), nullptr);
    if (len <= 0)
        return {};
    QByteArray out(len, '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(out.data());
    i2d_X509(cert.get(), &p);
    return out;
}

QByteArray kSm2TestSigner::sign(const QByteArray& data, const QByteArray& userId) const
{
    if (!m_key)
        return {};
    Sm2Context ctx;
    size_t len = 0;
    if (!sm2Context(ctx, m_key.get(), userId, true)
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
    Pkey key = sm2PublicKey(publicKey);
    if (!key)
        return false;
    Sm2Context ctx;
    if (!sm2Context(ctx, key.get(), userId, false))
        return false;
    return EVP_DigestVerify(ctx.md.get(), bytes(derSignature), static_cast<size_t>(derSignature.size()),
                            bytes(data), static_cast<size_t>(data.size()))
        == 1;
}

QByteArray kSm2TestSigner::derToRaw(const QByteArray& der)
{
    const unsigned char* p = bytes(der);
    std::unique_ptr<ECDSA_SIG, SigDeleter> sig(d2i_ECDSA_SIG(nullptr, &p, der.size()));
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
    std::unique_ptr<ECDSA_SIG, SigDeleter> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(bytes(raw), 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes(raw) + 32, 32, nullptr);
    if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    int len = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (len <= 0)
        return {};
    QByteArray out(len, '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(out.data());
    i2d_ECDSA_SIG(sig.get(), &p);
    return out;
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
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pemPrivateKey.constData(),
                                                         static_cast<int>(pemPrivateKey.size())));
    if (!bio)
        return {};
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    MdCtx ctx(EVP_MD_CTX_new());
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
