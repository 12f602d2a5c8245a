// X.509 v3 certificates on OpenSSL 3.
#include "kCertIssuer.h"

#include <ctime>

#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace {

constexpr std::size_t kRandomSerialLen = 16;
constexpr std::size_t kMaxSerialLen = 20;

const unsigned char* u8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool addName(X509_NAME* name, const kCertIssuer::Request& r)
{
    const auto add = [name](const char* field, const std::string& value) {
        return value.size() <= 64 * 1024
            && X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, u8(value),
                                          static_cast<int>(value.size()), -1, 0)
            == 1;
    };
    return !r.commonName.empty() && (r.country.empty() || add("C", r.country))
        && (r.organisation.empty() || add("O", r.organisation)) && add("CN", r.commonName);
}

bool setSerial(X509* cert, const std::string& given)
{
    std::string serial = given;
    if (serial.empty()) {
        serial.assign(kRandomSerialLen, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial[0]), static_cast<int>(kRandomSerialLen)) != 1)
            return false;
    }
    if (serial.size() > kMaxSerialLen)
        return false;
    kOssl<BIGNUM> bn(BN_bin2bn(u8(serial), static_cast<int>(serial.size()), nullptr));
    return bn && !BN_is_zero(bn.get()) && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert));
}

bool setValidity(X509* cert, std::int64_t notBefore, std::int64_t notAfter)
{
    return notBefore <= notAfter
        && ASN1_TIME_set(X509_getm_notBefore(cert), static_cast<std::time_t>(notBefore))
        && ASN1_TIME_set(X509_getm_notAfter(cert), static_cast<std::time_t>(notAfter));
}

std::string usageText(unsigned bits)
{
    static const struct
    {
        unsigned bit;
        const char* name;
    } names[] = {{kCertIssuer::DigitalSignature, "digitalSignature"},
                 {kCertIssuer::NonRepudiation, "nonRepudiation"},
                 {kCertIssuer::KeyEncipherment, "keyEncipherment"},
                 {kCertIssuer::DataEncipherment, "dataEncipherment"},
                 {kCertIssuer::KeyAgreement, "keyAgreement"},
                 {kCertIssuer::KeyCertSign, "keyCertSign"},
                 {kCertIssuer::CrlSign, "cRLSign"}};
    std::string text = "critical";
    for (const auto& n : names)
        if (bits & n.bit)
            text += std::string(",") + n.name;
    return text;
}

bool addExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value)
{
    kOssl<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str()));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool addExtensions(X509* cert, const kCertIssuer::Request& r)
{
    if (r.profile == kCertIssuer::Profile::Bare)
        return true;
    X509V3_CTX ctx{};
    X509V3_set_ctx(&ctx, r.issuerCert ? r.issuerCert : cert, cert, nullptr, nullptr, 0);
    const bool ca = r.profile == kCertIssuer::Profile::Authority;
    return addExtension(cert, &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE")
        && (r.keyUsage == 0 || addExtension(cert, &ctx, NID_key_usage, usageText(r.keyUsage)))
        && addExtension(cert, &ctx, NID_subject_key_identifier, "hash")
        && (!r.issuerCert || addExtension(cert, &ctx, NID_authority_key_identifier, "keyid"));
}

// OpenSSL's X.509 signing: SM3 with the ID for an SM2 key, SHA-256 for any other.
bool sign(X509* cert, EVP_PKEY* key, const std::string& sm2UserId)
{
    if (!EVP_PKEY_is_a(key, "SM2"))
        return X509_sign(cert, key, EVP_sha256()) > 0;
    // The md context does not own the pkey context handed to it, so md is declared last and
    // goes first.
    kOssl<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    kOssl<EVP_MD_CTX> md(EVP_MD_CTX_new());
    if (!pctx || !md || sm2UserId.size() > kSm2Crypto::kMaxUserIdLen
        || EVP_PKEY_CTX_set1_id(pctx.get(), sm2UserId.data(), static_cast<int>(sm2UserId.size())) <= 0)
        return false;
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    return EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key) > 0
        && X509_sign_ctx(cert, md.get()) > 0;
}

// A DER header (X.690 8.1.2, 8.1.3) of a universal element of length bytes.
std::string header(int tag, bool constructed, std::size_t length)
{
    const int total = ASN1_object_size(constructed ? 1 : 0, static_cast<int>(length), tag);
    if (total <= 0 || static_cast<std::size_t>(total) < length)
        return std::string();
    std::string out(static_cast<std::size_t>(total) - length, '\0');
    auto* p = reinterpret_cast<unsigned char*>(&out[0]);
    ASN1_put_object(&p, constructed ? 1 : 0, static_cast<int>(length), tag, V_ASN1_UNIVERSAL);
    return out;
}

// The certificate again with the signer's value over the body (RFC 5280 4.1): the algorithm
// fields the signing key set stay as they are.
kOssl<X509> resign(X509* cert, const kCertIssuer::Signer& signer)
{
    const std::string tbs = kOsslDer(cert, i2d_re_X509_tbs);
    const ASN1_BIT_STRING* oldSignature = nullptr;
    const X509_ALGOR* alg = nullptr;
    X509_get0_signature(&oldSignature, &alg, cert);
    const std::string algDer = kOsslDer(alg, i2d_X509_ALGOR);
    std::string value;
    if (tbs.empty() || algDer.empty() || !signer(tbs, value) || value.empty()
        || value.size() > 64 * 1024)
        return nullptr;
    // A BIT STRING of whole octets: no unused bits (X.690 8.6.2.2).
    const std::string bits = header(V_ASN1_BIT_STRING, false, value.size() + 1) + '\0' + value;
    const std::string body = tbs + algDer + bits;
    const std::string der = header(V_ASN1_SEQUENCE, true, body.size()) + body;
    const unsigned char* p = u8(der);
    kOssl<X509> out(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!out || p != u8(der) + der.size())
        return nullptr;
    return out;
}

} // namespace

kOssl<X509> kCertIssuer::issue(const Request& r)
{
    if (!r.subjectKey || !r.signingKey
        || (r.issuerCert && !r.signer && X509_check_private_key(r.issuerCert, r.signingKey) != 1))
        return nullptr;
    kOssl<X509> cert(X509_new());
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 || !setSerial(cert.get(), r.serial)
        || !setValidity(cert.get(), r.notBefore, r.notAfter)
        || !addName(X509_get_subject_name(cert.get()), r)
        || X509_set_issuer_name(cert.get(), r.issuerCert ? X509_get_subject_name(r.issuerCert)
                                                         : X509_get_subject_name(cert.get()))
            != 1
        || X509_set_pubkey(cert.get(), r.subjectKey) != 1 || !addExtensions(cert.get(), r)
        || !sign(cert.get(), r.signingKey, r.sm2UserId))
        return nullptr;
    return r.signer ? resign(cert.get(), r.signer) : std::move(cert);
}

std::string kCertIssuer::issueDer(const Request& request)
{
    const kOssl<X509> cert = issue(request);
    return kOsslDer(cert.get(), i2d_X509);
}
