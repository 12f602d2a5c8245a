// Test-side signed data: GM/T 0010 or PKCS#7 assembled by hand with an SM2 signer, and PKCS#7 by OpenSSL.
#include "kTestSignedData.h"

#include <openssl/cms.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "kCertIssuer.h"
#include "kOsslHandles.h"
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

// Issuer Name DER and serial INTEGER content of a certificate.
bool issuerAndSerial(const QByteArray& certDer, QByteArray* issuer, QByteArray* serial)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(certDer.constData());
    const kOssl<X509> cert(d2i_X509(nullptr, &p, certDer.size()));
    if (!cert)
        return false;
    *issuer = QByteArray::fromStdString(kOsslDer(X509_get_issuer_name(cert.get()), i2d_X509_NAME));
    const std::string integer = kOsslDer(X509_get0_serialNumber(cert.get()), i2d_ASN1_INTEGER);
    if (issuer->isEmpty() || integer.size() <= 2)
        return false;
    // Short-form header: serials are at most 20 octets.
    *serial = QByteArray::fromStdString(integer.substr(2));
    return true;
}

QByteArray selfSignedRsa(EVP_PKEY* key)
{
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    kCertIssuer::Request r;
    r.subjectKey = key;
    r.signingKey = key;
    r.commonName = "RSA signer";
    r.serial = std::string("\x12\x67", 2); // 4711
    r.notBefore = now - 86400;
    r.notAfter = now + 365 * 86400;
    return QByteArray::fromStdString(kCertIssuer::issueDer(r));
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
    const kOssl<EVP_PKEY> key(EVP_RSA_gen(2048));
    if (!key)
        return {};
    const QByteArray certDer = selfSignedRsa(key.get());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(certDer.constData());
    const kOssl<X509> cert(d2i_X509(nullptr, &p, certDer.size()));
    const kOssl<BIO> in(BIO_new_mem_buf(content.constData(), content.size()));
    if (!cert || !in)
        return {};
    unsigned flags = CMS_BINARY | CMS_NOSMIMECAP;
    if (detached)
        flags |= CMS_DETACHED;
    if (!attributes)
        flags |= CMS_NOATTR;
    const kOssl<CMS_ContentInfo> cms(CMS_sign(cert.get(), key.get(), nullptr, in.get(), flags));
    const QByteArray der = QByteArray::fromStdString(kOsslDer(cms.get(), i2d_CMS_ContentInfo));
    if (der.isEmpty())
        return {};
    if (certificate)
        *certificate = certDer;
    return der;
}
