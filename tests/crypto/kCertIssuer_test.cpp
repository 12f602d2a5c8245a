// The certificate issuer, its output checked by OpenSSL: signatures, chains, names, key usage,
// constraints, validity and serials, for every kind of certificate the project makes.
#include "kCertIssuer.h"

#include <ctime>
#include <string>

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "kRsaCrypto.h"

namespace {

constexpr std::int64_t kNotBefore = 1700000000; // 2023-11-14
constexpr std::int64_t kNotAfter = 1900000000;  // 2030-03-17

const kOssl<EVP_PKEY>& rsaKey()
{
    static const kOssl<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    return key;
}

kCertIssuer::Request request(EVP_PKEY* subject, EVP_PKEY* signer, const std::string& cn)
{
    kCertIssuer::Request r;
    r.subjectKey = subject;
    r.signingKey = signer;
    r.commonName = cn;
    r.notBefore = kNotBefore;
    r.notAfter = kNotAfter;
    return r;
}

// X509_verify under the SM2 ID the certificate was signed with (GM/T 0015's by default).
bool signedBy(X509* cert, EVP_PKEY* key, const std::string& id = kSm2Crypto::kDefaultUserId)
{
    if (EVP_PKEY_is_a(key, "SM2")) {
        kOssl<ASN1_STRING> owned(ASN1_OCTET_STRING_new());
        ASN1_OCTET_STRING_set(owned.get(), reinterpret_cast<const unsigned char*>(id.data()), static_cast<int>(id.size()));
        X509_set0_distinguishing_id(cert, owned.release());
    }
    return X509_verify(cert, key) == 1;
}

std::string field(X509_NAME* name, int nid)
{
    char text[256] = {};
    return X509_NAME_get_text_by_NID(name, nid, text, sizeof text) >= 0 ? std::string(text) : std::string("(none)");
}

bool at(const ASN1_TIME* t, std::int64_t expected)
{
    std::time_t when = static_cast<std::time_t>(expected);
    return ASN1_TIME_cmp_time_t(t, when) == 0;
}

TEST(kCertIssuer, SelfSignedCertificatesOfEachKeyType)
{
    const kOssl<EVP_PKEY> sm2 = kSm2Crypto::generate();
    struct Row
    {
        const char* name;
        EVP_PKEY* key;
        int signatureNid;
    } rows[] = {{"SM2", sm2.get(), NID_SM2_with_SM3}, {"RSA", rsaKey().get(), NID_sha256WithRSAEncryption}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kCertIssuer::Request r = request(row.key, row.key, "Seal Maker \xe5\x8d\xb0");
        r.country = "CN";
        r.serial = std::string("\x12\x34", 2);
        const kOssl<X509> cert = kCertIssuer::issue(r);
        ASSERT_TRUE(cert);
        EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
        EXPECT_EQ(X509_get_signature_nid(cert.get()), row.signatureNid);
        EXPECT_TRUE(signedBy(cert.get(), row.key));
        EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert.get())), 0x1234);
        EXPECT_TRUE(at(X509_get0_notBefore(cert.get()), kNotBefore));
        EXPECT_TRUE(at(X509_get0_notAfter(cert.get()), kNotAfter));
        EXPECT_EQ(field(X509_get_subject_name(cert.get()), NID_commonName), "Seal Maker \xe5\x8d\xb0");
        EXPECT_EQ(field(X509_get_subject_name(cert.get()), NID_countryName), "CN");
        EXPECT_EQ(field(X509_get_subject_name(cert.get()), NID_organizationName), "(none)");
        EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);
        // A bare certificate carries no extension at all.
        EXPECT_EQ(X509_get_ext_count(cert.get()), 0);
    }
}

// A CA and what it issues, as the seal server and kseal make them: OpenSSL builds the chain and
// finds every extension where the profile puts it.
TEST(kCertIssuer, AuthorityAndEndEntitiesFormAChainOpenSslAccepts)
{
    const kOssl<EVP_PKEY> caKey = kSm2Crypto::generate();
    kCertIssuer::Request ca = request(caKey.get(), caKey.get(), "Demo CA");
    ca.country = "CN";
    ca.organisation = "Demo Org";
    ca.profile = kCertIssuer::Profile::Authority;
    ca.keyUsage = kCertIssuer::KeyCertSign | kCertIssuer::CrlSign | kCertIssuer::DigitalSignature;
    const kOssl<X509> caCert = kCertIssuer::issue(ca);
    ASSERT_TRUE(caCert);
    EXPECT_EQ(X509_check_ca(caCert.get()), 1);
    EXPECT_EQ(X509_get_key_usage(caCert.get()), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN | KU_DIGITAL_SIGNATURE));
    EXPECT_NE(X509_get0_subject_key_id(caCert.get()), nullptr);
    EXPECT_EQ(X509_get0_authority_key_id(caCert.get()), nullptr);

    const kOssl<EVP_PKEY> sm2 = kSm2Crypto::generate();
    struct Row
    {
        const char* name;
        EVP_PKEY* subject;
        unsigned usage;
        uint32_t expected;
    } rows[] = {
        {"SM2 signing", sm2.get(), kCertIssuer::DigitalSignature | kCertIssuer::NonRepudiation,
         KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION},
        {"RSA encryption", rsaKey().get(),
         kCertIssuer::KeyEncipherment | kCertIssuer::DataEncipherment | kCertIssuer::KeyAgreement,
         KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT | KU_KEY_AGREEMENT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kCertIssuer::Request r = request(row.subject, caKey.get(), row.name);
        r.profile = kCertIssuer::Profile::EndEntity;
        r.keyUsage = row.usage;
        r.issuerCert = caCert.get();
        const kOssl<X509> cert = kCertIssuer::issue(r);
        ASSERT_TRUE(cert);
        EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_SM2_with_SM3);
        EXPECT_EQ(X509_check_ca(cert.get()), 0);
        EXPECT_EQ(X509_get_key_usage(cert.get()), row.expected);
        EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert.get()), X509_get_subject_name(caCert.get())), 0);
        ASSERT_NE(X509_get0_authority_key_id(cert.get()), nullptr);
        EXPECT_EQ(ASN1_OCTET_STRING_cmp(X509_get0_authority_key_id(cert.get()), X509_get0_subject_key_id(caCert.get())),
                  0);
        // 16 random bytes of serial by default, never the same twice.
        EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(cert.get()), X509_get0_serialNumber(caCert.get())), 0);

        const kOssl<X509_STORE> store(X509_STORE_new());
        const kOssl<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
        ASSERT_EQ(X509_STORE_add_cert(store.get(), caCert.get()), 1);
        ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr), 1);
        X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<std::time_t>(kNotBefore + 3600));
        EXPECT_TRUE(signedBy(cert.get(), caKey.get()));
        EXPECT_EQ(X509_verify_cert(ctx.get()), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
        X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<std::time_t>(kNotAfter + 1));
        EXPECT_NE(X509_verify_cert(ctx.get()), 1);
    }
}

TEST(kCertIssuer, Sm2CertificatesAreSignedUnderTheIdGiven)
{
    const kOssl<EVP_PKEY> key = kSm2Crypto::generate();
    kCertIssuer::Request r = request(key.get(), key.get(), "ID");
    r.sm2UserId = "4427093696512046";
    const kOssl<X509> cert = kCertIssuer::issue(r);
    ASSERT_TRUE(cert);
    EXPECT_FALSE(signedBy(cert.get(), key.get()));
    EXPECT_TRUE(signedBy(cert.get(), key.get(), "4427093696512046"));
}

// A key the issuer cannot hold (a token's) signs the body through the signer; the other key only
// sets the algorithm fields.
TEST(kCertIssuer, AnOutsideSignerSignsTheBody)
{
    const kOssl<EVP_PKEY> token = kSm2Crypto::generate();
    const kOssl<EVP_PKEY> stand = kSm2Crypto::generate();
    unsigned char xy[kSm2Crypto::kPointLen];
    ASSERT_TRUE(kSm2Crypto::pointOf(token.get(), xy));
    std::string seen;
    kCertIssuer::Request r = request(token.get(), stand.get(), "On the token");
    r.profile = kCertIssuer::Profile::EndEntity;
    r.keyUsage = kCertIssuer::DigitalSignature;
    r.signer = [&](const std::string& tbs, std::string& signature) {
        seen = tbs;
        unsigned char rs[kSm2Crypto::kRawSignatureLen];
        unsigned char der[kSm2Crypto::kMaxDerSignatureLen];
        if (!kSm2Crypto::signMessage(token.get(), kSm2Crypto::kDefaultUserId, kSm2Crypto::kDefaultUserIdLen,
                                     reinterpret_cast<const unsigned char*>(tbs.data()), tbs.size(), rs))
            return false;
        signature.assign(reinterpret_cast<const char*>(der), kSm2Crypto::signatureToDer(rs, der));
        return true;
    };
    const kOssl<X509> cert = kCertIssuer::issue(r);
    ASSERT_TRUE(cert);
    EXPECT_EQ(kOsslDer(cert.get(), i2d_re_X509_tbs), seen);
    EXPECT_TRUE(signedBy(cert.get(), token.get()));
    EXPECT_FALSE(signedBy(cert.get(), stand.get()));

    r.signer = [](const std::string&, std::string&) { return false; };
    EXPECT_FALSE(kCertIssuer::issue(r));
}

TEST(kCertIssuer, RefusesWhatWouldNotMakeAValidCertificate)
{
    const kOssl<EVP_PKEY> caKey = kSm2Crypto::generate();
    const kOssl<EVP_PKEY> other = kSm2Crypto::generate();
    kCertIssuer::Request caRequest = request(caKey.get(), caKey.get(), "CA");
    caRequest.profile = kCertIssuer::Profile::Authority;
    const kOssl<X509> ca = kCertIssuer::issue(caRequest);
    ASSERT_TRUE(ca);
    struct Row
    {
        const char* name;
        void (*change)(kCertIssuer::Request&);
    } rows[] = {
        {"no common name", [](kCertIssuer::Request& r) { r.commonName.clear(); }},
        {"ends before it starts", [](kCertIssuer::Request& r) { r.notAfter = r.notBefore - 1; }},
        {"serial of 21 bytes", [](kCertIssuer::Request& r) { r.serial.assign(21, '\x01'); }},
        {"serial zero", [](kCertIssuer::Request& r) { r.serial.assign(1, '\0'); }},
        {"no subject key", [](kCertIssuer::Request& r) { r.subjectKey = nullptr; }},
        {"no signing key", [](kCertIssuer::Request& r) { r.signingKey = nullptr; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kCertIssuer::Request r = request(other.get(), caKey.get(), "EE");
        r.issuerCert = ca.get();
        row.change(r);
        EXPECT_FALSE(kCertIssuer::issue(r));
        EXPECT_TRUE(kCertIssuer::issueDer(r).empty());
    }
    // A key that is not the CA's would issue certificates no chain check accepts.
    kCertIssuer::Request wrongKey = request(other.get(), other.get(), "EE");
    wrongKey.issuerCert = ca.get();
    EXPECT_FALSE(kCertIssuer::issue(wrongKey));
    // 20 bytes of serial are the most (RFC 5280 4.1.2.2).
    kCertIssuer::Request longest = request(other.get(), caKey.get(), "EE");
    longest.issuerCert = ca.get();
    longest.serial.assign(20, '\x7f');
    EXPECT_TRUE(kCertIssuer::issue(longest));
}

} // namespace
