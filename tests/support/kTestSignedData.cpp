// Test-side signed data: GM/T 0010 or PKCS#7 assembled by hand with an SM2 signer, and PKCS#7 by OpenSSL.
#include "kTestSignedData.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "kTestDer.h"

namespace {
using D = kTestDer;

constexpr const char* kContentTypeAttr = "1.2.840.113549.1.9.3";
constexpr const char* kMessageDigestAttr = "1.2.840.113549.1.9.4";
constexpr const char* kSigningTimeAttr = "1.2.840.113549.1.9.5";

QByteArray digest(const EVP_MD* md, const QByteArray& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, &n, md, nullptr) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(n));
}

struct Free
{
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};

// Issuer Name DER and serial INTEGER content of a certificate.
bool issuerAndSerial(const QByteArray& certDer, QByteArray* issuer, QByteArray* serial)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(certDer.constData());
    std::unique_ptr<X509, Free> cert(d2i_X509(nullptr, &p, certDer.size()));
    if (!cert)
        return false;
    unsigned char* out = nullptr;
    int n = i2d_X509_NAME(X509_get_issuer_name(cert.get()), &out);
    if (n <= 0)
        return false;
    *issuer = QByteArray(reinterpret_cast<const char*>(out), n);
    OPENSSL_free(out);
    out = nullptr;
    n = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert.get()), &out);
    if (n <= 2)
        return false;
    // Short-form header: serials are at most 20 octets.
    *serial = QByteArray(reinterpret_cast<const char*>(out) + 2, n - 2);
    OPENSSL_free(out);
    return true;
}

QByteArray selfSignedRsa(EVP_PKEY* key)
{
    std::unique_ptr<X509, Free> cert(X509_new());
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        return {};
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 4711);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 86400);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("RSA signer"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    if (X509_set_pubkey(cert.get(), key) != 1 || X509_sign(cert.get(), key, EVP_sha256()) <= 0)
        return {};
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert.get(), &out);
    if (n <= 0)
        return {};
    QByteArray der(reinterpret_cast<const char*>(out), n);
    OPENSSL_free(out);
    return der;
}
} // namespace

kTestSignedData::kTestSignedData() : m_certificate(m_signer.selfSignedCert(QStringLiteral("GM signer"))) {}
kTestSignedData::~kTestSignedData() = default;

QByteArray kTestSignedData::sm3(const QByteArray& data) { return digest(EVP_sm3(), data); }
QByteArray kTestSignedData::sha256(const QByteArray& data) { return digest(EVP_sha256(), data); }

kTestSignedData::Made kTestSignedData::make(const Parts& parts) const
{
    Made m;
    m.certificate = m_certificate;
    m.contentDigest = sm3(parts.content);
    const QByteArray dataType = D::oid(parts.gm ? kGmDataType : kPkcs7DataType);
    QByteArray attrs;
    if (parts.attributes) {
        attrs = D::sequence({D::oid(kContentTypeAttr), D::tlv(0x31, dataType)})
                + D::sequence({D::oid(kSigningTimeAttr), D::tlv(0x31, D::utcTime(parts.signingTime))})
                + D::sequence({D::oid(kMessageDigestAttr), D::tlv(0x31, D::octets(m.contentDigest))});
        m.signedAttributes = D::tlv(0x31, attrs);
    }
    m.signedBytes = parts.attributes ? m.signedAttributes : parts.content;
    m.value = parts.rawValue ? m_signer.signRaw(m.signedBytes, parts.userId)
                             : m_signer.sign(m.signedBytes, parts.userId);
    QByteArray issuer;
    QByteArray serial;
    if (!issuerAndSerial(m_certificate, &issuer, &serial))
        return {};
    QByteArray signerInfo = D::integer(1) + D::sequence({issuer, D::tlv(0x02, serial)})
                            + D::sequence({D::oid(kSm3)});
    if (parts.attributes)
        signerInfo += D::tlv(0xA0, attrs);
    signerInfo += D::sequence({D::oid(kSm2Sign)}) + D::octets(m.value);
    const QByteArray encap = parts.attached
        ? D::sequence({dataType, D::tlv(0xA0, D::octets(parts.content))})
        : D::sequence({dataType});
    QByteArray sd = D::integer(1) + D::tlv(0x31, D::sequence({D::oid(kSm3)})) + encap;
    if (parts.certificates)
        sd += D::tlv(0xA0, m_certificate);
    sd += D::tlv(0x31, D::tlv(0x30, signerInfo));
    m.der = D::sequence({D::oid(parts.gm ? kGmSignedType : kPkcs7SignedType), D::tlv(0xA0, D::tlv(0x30, sd))});
    return m;
}

QByteArray kTestSignedData::opensslRsa(const QByteArray& content, bool detached, bool attributes,
                                       QByteArray* certificate)
{
    std::unique_ptr<EVP_PKEY, Free> key(EVP_RSA_gen(2048));
    if (!key)
        return {};
    const QByteArray certDer = selfSignedRsa(key.get());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(certDer.constData());
    std::unique_ptr<X509, Free> cert(d2i_X509(nullptr, &p, certDer.size()));
    std::unique_ptr<BIO, Free> in(BIO_new_mem_buf(content.constData(), content.size()));
    if (!cert || !in)
        return {};
    unsigned flags = CMS_BINARY | CMS_NOSMIMECAP;
    if (detached)
        flags |= CMS_DETACHED;
    if (!attributes)
        flags |= CMS_NOATTR;
    std::unique_ptr<CMS_ContentInfo, Free> cms(CMS_sign(cert.get(), key.get(), nullptr, in.get(), flags));
    if (!cms)
        return {};
    unsigned char* out = nullptr;
    const int n = i2d_CMS_ContentInfo(cms.get(), &out);
    if (n <= 0)
        return {};
    QByteArray der(reinterpret_cast<const char*>(out), n);
    OPENSSL_free(out);
    if (certificate)
        *certificate = certDer;
    return der;
}
