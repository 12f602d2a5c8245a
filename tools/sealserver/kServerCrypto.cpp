// The reference seal server's use of the crypto toolkit.
#include "kServerCrypto.h"

#include <ctime>

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "kCertIssuer.h"
#include "kSm2Crypto.h"

namespace {

constexpr std::int64_t kDay = 24 * 3600;
constexpr int kSerialBytes = 8;

const unsigned char* bytes(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }

kOssl<X509> certFrom(const QByteArray& der)
{
    const unsigned char* p = bytes(der);
    kOssl<X509> cert(d2i_X509(nullptr, &p, der.size()));
    // Trailing bytes after the certificate are refused like any other malformed input.
    if (cert && p != bytes(der) + der.size())
        cert.reset();
    return cert;
}

// The demo's names: C=CN, O as given (left out when empty), CN; an 8-byte random serial;
// valid from daysBack days ago for the given years of 365 days.
kCertIssuer::Request request(EVP_PKEY* subjectKey, const std::string& commonName,
                             const std::string& organisation, std::int64_t daysBack, int years)
{
    kCertIssuer::Request r;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    r.subjectKey = subjectKey;
    r.country = "CN";
    r.organisation = organisation;
    r.commonName = commonName;
    r.notBefore = now - daysBack * kDay;
    r.notAfter = now + static_cast<std::int64_t>(years) * 365 * kDay;
    r.serial = kServerCrypto::randomBytes(kSerialBytes).toStdString();
    return r;
}

// Certificates of the demo CA are checked under the ID they were signed with (GM/T 0015).
bool setCertId(X509* cert)
{
    kOssl<ASN1_STRING> id(ASN1_OCTET_STRING_new());
    if (!id
        || ASN1_OCTET_STRING_set(id.get(), reinterpret_cast<const unsigned char*>(kSm2Crypto::kDefaultUserId),
                                 static_cast<int>(kSm2Crypto::kDefaultUserIdLen))
            != 1)
        return false;
    X509_set0_distinguishing_id(cert, id.release());
    return true;
}

} // namespace

kOssl<EVP_PKEY> kServerCrypto::generateSm2Key() { return kSm2Crypto::generate(); }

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
    kCertIssuer::Request r = request(key, commonName, organisation, 2, years);
    r.profile = kCertIssuer::Profile::Authority;
    r.keyUsage = kCertIssuer::KeyCertSign | kCertIssuer::CrlSign | kCertIssuer::DigitalSignature;
    r.signingKey = key;
    return QByteArray::fromStdString(kCertIssuer::issueDer(r));
}

QByteArray kServerCrypto::issueCert(EVP_PKEY* caKey, const QByteArray& caCert, EVP_PKEY* subjectKey,
                                    const std::string& commonName, const std::string& organisation,
                                    int years)
{
    const kOssl<X509> issuer = certFrom(caCert);
    if (!issuer)
        return {};
    kCertIssuer::Request r = request(subjectKey, commonName, organisation, 1, years);
    r.profile = kCertIssuer::Profile::EndEntity;
    r.keyUsage = kCertIssuer::DigitalSignature | kCertIssuer::NonRepudiation;
    r.issuerCert = issuer.get();
    r.signingKey = caKey;
    return QByteArray::fromStdString(kCertIssuer::issueDer(r));
}

QByteArray kServerCrypto::sm2Sign(EVP_PKEY* key, const QByteArray& data, const QByteArray& userId)
{
    unsigned char rs[kSm2Crypto::kRawSignatureLen];
    unsigned char der[kSm2Crypto::kMaxDerSignatureLen];
    if (!kSm2Crypto::signMessage(key, userId.constData(), static_cast<std::size_t>(userId.size()), bytes(data),
                                 static_cast<std::size_t>(data.size()), rs))
        return {};
    return QByteArray(reinterpret_cast<const char*>(der), static_cast<int>(kSm2Crypto::signatureToDer(rs, der)));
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
