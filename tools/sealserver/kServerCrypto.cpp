// OpenSSL work of the reference seal server.
#include "kServerCrypto.h"

#include <ctime>

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace {

const unsigned char* bytes(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }

QByteArray certDer(X509* cert)
{
    const int len = i2d_X509(cert, nullptr);
    if (len <= 0)
        return {};
    QByteArray out(len, '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(out.data());
    return i2d_X509(cert, &p) == len ? out : QByteArray();
}

kOssl<X509> certFrom(const QByteArray& der)
{
    const unsigned char* p = bytes(der);
    kOssl<X509> cert(d2i_X509(nullptr, &p, der.size()));
    // Trailing bytes after the certificate are refused like any other malformed input.
    if (cert && p != bytes(der) + der.size())
        cert.reset();
    return cert;
}

// Digest-sign or digest-verify context for SM2 with SM3 and the given ID. The md context does
// not own the pkey context given to it, so both live here; md goes first.
struct Sm2Context
{
    kOssl<EVP_PKEY_CTX> pkey;
    kOssl<EVP_MD_CTX> md;
};

bool sm2Context(Sm2Context& c, EVP_PKEY* key, const QByteArray& userId, bool signing)
{
    c.pkey.reset(EVP_PKEY_CTX_new(key, nullptr));
    c.md.reset(EVP_MD_CTX_new());
    if (!c.pkey || !c.md
        || EVP_PKEY_CTX_set1_id(c.pkey.get(), userId.constData(), static_cast<size_t>(userId.size())) <= 0)
        return false;
    EVP_MD_CTX_set_pkey_ctx(c.md.get(), c.pkey.get());
    return (signing ? EVP_DigestSignInit(c.md.get(), nullptr, EVP_sm3(), nullptr, key)
                    : EVP_DigestVerifyInit(c.md.get(), nullptr, EVP_sm3(), nullptr, key))
           > 0;
}

bool addName(X509_NAME* name, const std::string& commonName, const std::string& organisation)
{
    const auto add = [name](const char* field, const std::string& value) {
        return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(value.data()),
                                          static_cast<int>(value.size()), -1, 0)
               == 1;
    };
    return add("C", "CN") && (organisation.empty() || add("O", organisation)) && add("CN", commonName);
}

bool addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value)
{
    kOssl<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Certificate signatures use the GM/T 0009 default ID, set explicitly so that the result does
// not depend on what the library assumes for an unset one.
bool signCert(X509* cert, EVP_PKEY* issuerKey)
{
    Sm2Context c;
    return sm2Context(c, issuerKey, QByteArray(kServerCrypto::kCertUserId), true)
           && X509_sign_ctx(cert, c.md.get()) > 0;
}

bool setCertId(X509* cert)
{
    kOssl<ASN1_OCTET_STRING> id(ASN1_OCTET_STRING_new());
    if (!id || ASN1_OCTET_STRING_set(id.get(), reinterpret_cast<const unsigned char*>(kServerCrypto::kCertUserId),
                                     16) != 1)
        return false;
    X509_set0_distinguishing_id(cert, id.release());
    return true;
}

kOssl<X509> newCert(EVP_PKEY* subjectKey, long fromSecondsAgo, int years)
{
    kOssl<X509> cert(X509_new());
    const QByteArray serial = kServerCrypto::randomBytes(8);
    kOssl<BIGNUM> bn(serial.isEmpty() ? nullptr : BN_bin2bn(bytes(serial), serial.size(), nullptr));
    if (!cert || !bn || X509_set_version(cert.get(), 2) != 1
        || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))
        || !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -fromSecondsAgo)
        || !X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(years) * 365 * 24 * 3600)
        || X509_set_pubkey(cert.get(), subjectKey) != 1)
        return nullptr;
    return cert;
}

} // namespace

kOssl<EVP_PKEY> kServerCrypto::generateSm2Key()
{
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &key) <= 0)
        return nullptr;
    return kOssl<EVP_PKEY>(key);
}

QByteArray kServerCrypto::privateKeyDer(EVP_PKEY* key)
{
    kOssl<BIO> bio(BIO_new(BIO_s_mem()));
    if (!key || !bio || i2d_PKCS8PrivateKey_bio(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return len > 0 ? QByteArray(data, static_cast<int>(len)) : QByteArray();
}

kOssl<EVP_PKEY> kServerCrypto::privateKeyFromDer(const QByteArray& der)
{
    const unsigned char* p = bytes(der);
    kOssl<EVP_PKEY> key(der.isEmpty() ? nullptr : d2i_AutoPrivateKey(nullptr, &p, der.size()));
    // Keys on the SM2 curve read back as SM2 keys; anything else is not an account's key.
    if (!key || p != bytes(der) + der.size() || !EVP_PKEY_is_a(key.get(), "SM2"))
        return nullptr;
    return key;
}

QByteArray kServerCrypto::makeCaCert(EVP_PKEY* key, const std::string& commonName,
                                     const std::string& organisation, int years)
{
    kOssl<X509> cert = newCert(key, 2 * 24 * 3600, years);
    if (!cert || !addName(X509_get_subject_name(cert.get()), commonName, organisation)
        || X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) != 1)
        return {};
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    if (!addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE")
        || !addExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature")
        || !addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash")
        || !signCert(cert.get(), key))
        return {};
    return certDer(cert.get());
}

QByteArray kServerCrypto::issueCert(EVP_PKEY* caKey, const QByteArray& caCert, EVP_PKEY* subjectKey,
                                    const std::string& commonName, const std::string& organisation,
                                    int years)
{
    kOssl<X509> issuer = certFrom(caCert);
    kOssl<X509> cert = newCert(subjectKey, 24 * 3600, years);
    if (!issuer || !cert || !addName(X509_get_subject_name(cert.get()), commonName, organisation)
        || X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer.get())) != 1)
        return {};
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer.get(), cert.get(), nullptr, nullptr, 0);
    if (!addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE")
        || !addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,nonRepudiation")
        || !addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash")
        || !addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid")
        || !signCert(cert.get(), caKey))
        return {};
    return certDer(cert.get());
}

QByteArray kServerCrypto::sm2Sign(EVP_PKEY* key, const QByteArray& data, const QByteArray& userId)
{
    Sm2Context c;
    size_t len = 0;
    if (!key || !sm2Context(c, key, userId, true)
        || EVP_DigestSign(c.md.get(), nullptr, &len, bytes(data), static_cast<size_t>(data.size())) <= 0)
        return {};
    QByteArray out(static_cast<int>(len), '\0');
    if (EVP_DigestSign(c.md.get(), reinterpret_cast<unsigned char*>(out.data()), &len, bytes(data),
                       static_cast<size_t>(data.size()))
        <= 0)
        return {};
    out.resize(static_cast<int>(len));
    return out;
}

bool kServerCrypto::sm2Verify(const QByteArray& certDer, const QByteArray& data,
                              const QByteArray& signature, const QByteArray& userId)
{
    kOssl<X509> cert = certFrom(certDer);
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
    Sm2Context c;
    return key && EVP_PKEY_is_a(key, "SM2") && sm2Context(c, key, userId, false)
           && EVP_DigestVerify(c.md.get(), bytes(signature), static_cast<size_t>(signature.size()),
                               bytes(data), static_cast<size_t>(data.size()))
                  == 1;
}

bool kServerCrypto::isCertificate(const QByteArray& der) { return certFrom(der) != nullptr; }

kServerCrypto::CertCheck kServerCrypto::checkCert(const QByteArray& certDer, const QByteArray& caDer,
                                                  std::int64_t at)
{
    kOssl<X509> cert = certFrom(certDer);
    kOssl<X509> ca = certFrom(caDer);
    if (!cert)
        return CertCheck::Unreadable;
    kOssl<X509_STORE> store(X509_STORE_new());
    kOssl<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
    if (!ca || !store || !ctx || !setCertId(cert.get()) || X509_STORE_add_cert(store.get(), ca.get()) != 1
        || X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr) != 1)
        return CertCheck::NotIssuedHere;
    X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<time_t>(at));
    if (X509_verify_cert(ctx.get()) == 1)
        return CertCheck::Valid;
    switch (X509_STORE_CTX_get_error(ctx.get())) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return CertCheck::OutsideValidity;
    default:
        return CertCheck::NotIssuedHere;
    }
}

QByteArray kServerCrypto::randomBytes(int n)
{
    QByteArray out(n, '\0');
    if (n <= 0 || RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1)
        return {};
    return out;
}
