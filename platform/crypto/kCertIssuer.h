// X.509 v3 certificates: self-signed or under a CA, for SM2 or RSA keys.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kOsslHandles.h"
#include "kSm2Crypto.h"

// The one place that makes certificates: the seal server's CA and accounts, kseal's token
// containers and the test kits differ only in the fields of a Request.
//
// The signature is SM2 with SM3 under Request::sm2UserId when the signing key is an SM2 key
// (GM/T 0015 names the default ID), SHA-256 otherwise (RSA PKCS#1 v1.5). A checker of an SM2
// certificate must use the same ID (X509_set0_distinguishing_id).
class kCertIssuer
{
public:
    kCertIssuer() = delete;

    // keyUsage bits (RFC 5280 4.2.1.3).
    enum Usage : unsigned {
        DigitalSignature = 1u << 0,
        NonRepudiation = 1u << 1,
        KeyEncipherment = 1u << 2,
        DataEncipherment = 1u << 3,
        KeyAgreement = 1u << 4,
        KeyCertSign = 1u << 5,
        CrlSign = 1u << 6,
    };

    // Bare: no extension at all (test certificates). EndEntity and Authority: a critical
    // basicConstraints (cA false / true), the critical keyUsage of Request::keyUsage (none while
    // it is 0), a subjectKeyIdentifier (RFC 5280 4.2.1.2 method 1) and, under a CA, an
    // authorityKeyIdentifier with the CA's key identifier.
    enum class Profile { Bare, EndEntity, Authority };

    // Signs the DER TBSCertificate it is given for a key the caller cannot hand over (a USB key
    // or token): writes the signature value (for SM2 the DER SEQUENCE of r and s) and returns
    // true, or returns false.
    using Signer = std::function<bool(const std::string& tbs, std::string& signature)>;

    struct Request
    {
        EVP_PKEY* subjectKey = nullptr; // the certified public key; borrowed
        std::string country;            // C; empty: none
        std::string organisation;       // O, UTF-8; empty: none
        std::string commonName;         // CN, UTF-8; never empty
        std::int64_t notBefore = 0;     // seconds since the epoch (UTC)
        std::int64_t notAfter = 0;
        // Big-endian unsigned, 1 to 20 bytes (RFC 5280 4.1.2.2); empty: 16 random bytes.
        std::string serial;
        Profile profile = Profile::Bare;
        unsigned keyUsage = 0; // Usage bits
        // The CA certificate; null for a self-issued certificate (issuer name = subject name).
        X509* issuerCert = nullptr; // borrowed
        // The CA's private key, or the subject's own for a self-signed certificate. With a
        // signer, any private key of the signer's type: it only fixes the algorithm fields.
        EVP_PKEY* signingKey = nullptr; // borrowed
        std::string sm2UserId = kSm2Crypto::kDefaultUserId;
        Signer signer;
    };

    // The certificate; null when a field is unusable, the signing key does not belong to the
    // CA certificate, the signer fails or the library does.
    static kOssl<X509> issue(const Request& request);
    // Its DER; empty on failure.
    static std::string issueDer(const Request& request);
};
