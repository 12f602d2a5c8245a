// "kseal token add-container": key pairs and certificates on a software token.
#include "kTokenContainerMaker.h"

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "kCertIssuer.h"
#include "kOsslHandles.h"
#include "kRsaCrypto.h"
#include "kSecureBytes.h"
#include "kSm2Cipher.h"
#include "kSm2Crypto.h"
#include "kSymCipher.h"
#include "kTokenSession.h"

namespace {

constexpr unsigned kRsaBits = 2048;
constexpr std::size_t kSymKeyLen = 16;

const unsigned char* u8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Failure of one step: the message and the code the command reports.
struct Failure
{
    ULONG code = SAR_OK;
    std::string message;
    bool set(ULONG c, const std::string& m)
    {
        code = c;
        message = m;
        return false;
    }
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) : std::string();
}

kOssl<EVP_PKEY> publicFromEccBlob(const ECCPUBLICKEYBLOB& blob)
{
    unsigned char xy[kSm2Crypto::kPointLen];
    if (blob.BitLen != 256 || !kSm2Crypto::pointFromBlock(reinterpret_cast<const unsigned char*>(&blob), xy))
        return nullptr;
    return kSm2Crypto::publicKey(xy);
}

kOssl<EVP_PKEY> publicFromRsaBlob(const RSAPUBLICKEYBLOB& blob)
{
    return kRsaCrypto::publicKey(blob.Modulus, MAX_RSA_MODULUS_LEN, blob.PublicExponent, MAX_RSA_EXPONENT_LEN);
}

// SM4-ECB of in under key: whole blocks without padding, PKCS#7 padding with it.
bool blockEncrypt(const unsigned char key[16], const kSecureBytes& in, bool padding, std::string& out)
{
    kSymCipher cipher;
    out.assign(padding ? kSymCipher::paddedLength(in.size()) : in.size(), '\0');
    std::size_t written = 0;
    if (!cipher.encryptBlocks(kSymCipher::Block::Sm4Ecb, key, nullptr, padding, in.data(), in.size(),
                              reinterpret_cast<unsigned char*>(&out[0]), &written))
        return false;
    out.resize(written);
    return true;
}

// The symmetric key SM2-encrypted to the signing key, into the ECCCIPHERBLOB of GM/T 0016
// (coordinates right-aligned in 64-byte fields).
bool sm2WrapKey(EVP_PKEY* signKey, const unsigned char* sym, ECCCIPHERBLOB& blob)
{
    unsigned char raw[kSymKeyLen + kSm2Cipher::kOverhead];
    if (!kSm2Cipher::encrypt(signKey, sym, kSymKeyLen, raw))
        return false;
    std::memcpy(blob.XCoordinate + 32, raw + 1, 32);
    std::memcpy(blob.YCoordinate + 32, raw + 33, 32);
    std::memcpy(blob.HASH, raw + kSm2Cipher::kC1Len, kSm2Cipher::kC3Len);
    blob.CipherLen = static_cast<ULONG>(kSymKeyLen);
    std::memcpy(blob.Cipher, raw + kSm2Cipher::kOverhead, kSymKeyLen);
    return true;
}

kOssl<EVP_PKEY> readKey(const std::string& bytes)
{
    kOssl<BIO> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    kOssl<EVP_PKEY> key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        const unsigned char* p = u8(bytes);
        key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(bytes.size())));
    }
    return key;
}

kOssl<X509> readCert(const std::string& bytes)
{
    kOssl<BIO> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    kOssl<X509> cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) {
        const unsigned char* p = u8(bytes);
        cert.reset(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
    }
    return cert;
}

// The fields of a container's certificate: CN only, valid from an hour ago for the given days,
// critical basicConstraints and keyUsage for signing or for encryption; under the CA when there
// is one, self-signed otherwise.
kCertIssuer::Request certRequest(EVP_PKEY* subjectKey, const kTokenContainerMaker::Request& request, X509* ca,
                                 bool signing)
{
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    kCertIssuer::Request r;
    r.subjectKey = subjectKey;
    r.commonName = request.commonName;
    r.notBefore = now - 3600;
    r.notAfter = now + static_cast<std::int64_t>(request.days) * 24 * 3600;
    r.profile = kCertIssuer::Profile::EndEntity;
    r.keyUsage = signing ? kCertIssuer::DigitalSignature | kCertIssuer::NonRepudiation
                         : kCertIssuer::KeyEncipherment | kCertIssuer::DataEncipherment | kCertIssuer::KeyAgreement;
    r.issuerCert = ca;
    return r;
}

// The token's signature over a certificate body: SM3 with Z of the signing key under the
// certificates' ID (GM/T 0015) and SKF_ECCSignData, or a SHA-256 DigestInfo and
// SKF_RSASignData.
bool tokenSignature(kTokenSession& session, HCONTAINER container, bool sm2, const ECCPUBLICKEYBLOB& signPub,
                    const std::string& tbs, std::string& signature, Failure& failure)
{
    if (sm2) {
        HANDLE hash = nullptr;
        std::string id = kSm2Crypto::kDefaultUserId;
        unsigned char digest[32];
        ULONG digestLen = sizeof digest;
        ECCPUBLICKEYBLOB pub = signPub;
        std::string body = tbs;
        ULONG rv = SKF_DigestInit(session.dev(), SGD_SM3, &pub, reinterpret_cast<unsigned char*>(&id[0]),
                                  static_cast<ULONG>(id.size()), &hash);
        if (!rv) {
            rv = SKF_Digest(hash, reinterpret_cast<BYTE*>(&body[0]), static_cast<ULONG>(body.size()), digest, &digestLen);
            SKF_CloseHandle(hash);
        }
        ECCSIGNATUREBLOB blob{};
        if (!rv)
            rv = SKF_ECCSignData(container, digest, sizeof digest, &blob);
        if (rv)
            return failure.set(rv, "the token did not sign the certificate");
        unsigned char rs[kSm2Crypto::kRawSignatureLen];
        unsigned char der[kSm2Crypto::kMaxDerSignatureLen];
        std::memcpy(rs, blob.r + 32, 32);
        std::memcpy(rs + 32, blob.s + 32, 32);
        signature.assign(reinterpret_cast<const char*>(der), kSm2Crypto::signatureToDer(rs, der));
        return true;
    }
    // DigestInfo of SHA-256 (RFC 8017, 9.2 note 1) ahead of the hash.
    static const unsigned char prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    std::string info(reinterpret_cast<const char*>(prefix), sizeof prefix);
    info.resize(sizeof prefix + 32);
    unsigned int mdLen = 0;
    if (EVP_Digest(tbs.data(), tbs.size(), reinterpret_cast<unsigned char*>(&info[sizeof prefix]), &mdLen,
                   EVP_sha256(), nullptr) != 1)
        return failure.set(SAR_FAIL, "cannot hash the certificate body");
    signature.assign(MAX_RSA_MODULUS_LEN, '\0');
    ULONG sigLen = MAX_RSA_MODULUS_LEN;
    if (const ULONG rv = SKF_RSASignData(container, reinterpret_cast<BYTE*>(&info[0]), static_cast<ULONG>(info.size()),
                                         reinterpret_cast<BYTE*>(&signature[0]), &sigLen))
        return failure.set(rv, "the token did not sign the certificate");
    signature.resize(sigLen);
    return true;
}

class Maker
{
public:
    Maker(kTokenSession& session, const kTokenContainerMaker::Request& request) : m_session(session), m_request(request) {}
    ~Maker()
    {
        if (m_container)
            SKF_CloseContainer(m_container);
        if (m_created && !m_done) {
            std::string name = m_request.name;
            SKF_DeleteContainer(m_session.app(), &name[0]);
        }
    }
    Maker(const Maker&) = delete;
    Maker& operator=(const Maker&) = delete;

    bool run()
    {
        if (!m_request.caCertFile.empty()) {
            m_caCert = readCert(readFile(m_request.caCertFile));
            m_caKey = readKey(readFile(m_request.caKeyFile));
            if (!m_caCert)
                return failure.set(SAR_FAIL, "cannot read the CA certificate " + m_request.caCertFile);
            if (!m_caKey || X509_check_private_key(m_caCert.get(), m_caKey.get()) != 1)
                return failure.set(SAR_FAIL, "cannot read the CA key " + m_request.caKeyFile
                                       + " or it does not match the CA certificate");
        }
        std::string name = m_request.name;
        if (const ULONG rv = SKF_CreateContainer(m_session.app(), &name[0], &m_container))
            return failure.set(rv, "cannot create the container");
        m_created = true;
        if (!(m_request.sm2 ? makeSm2Keys() : makeRsaKeys()) || !certificates())
            return false;
        m_done = true;
        return true;
    }

    Failure failure;
    std::string signCertDer;

private:
    bool makeSm2Keys()
    {
        if (const ULONG rv = SKF_GenECCKeyPair(m_container, SGD_SM2_1, &m_signEcc))
            return failure.set(rv, "the token did not make the signing key pair");
        m_signPub = publicFromEccBlob(m_signEcc);
        m_encKey = kSm2Crypto::generate();
        if (!m_signPub || !m_encKey)
            return failure.set(SAR_FAIL, "cannot make the encryption key pair");
        // The envelope of GM/T 0016: the private key in a 64-byte field under SM4-ECB, its
        // key SM2-encrypted to the signing key, the public key beside it.
        kSecureBytes field(64);
        kSecureBytes sym(kSymKeyLen);
        unsigned char xy[kSm2Crypto::kPointLen];
        std::string encField;
        // Cipher[1] of the standard's struct: the 16-byte cipher needs 15 more bytes behind it.
        kSecureBytes room(sizeof(ENVELOPEDKEYBLOB) + kSymKeyLen - 1);
        auto* blob = reinterpret_cast<ENVELOPEDKEYBLOB*>(room.data());
        blob->Version = 1;
        blob->ulSymmAlgID = SGD_SM4_ECB;
        blob->ulBits = 256;
        blob->PubKey.BitLen = 256;
        if (!kSm2Crypto::privateScalar(m_encKey.get(), field.data() + 32) || !kSm2Crypto::pointOf(m_encKey.get(), xy)
            || RAND_bytes(sym.data(), static_cast<int>(sym.size())) != 1
            || !blockEncrypt(sym.data(), field, false, encField) || encField.size() != 64
            || !sm2WrapKey(m_signPub.get(), sym.data(), blob->ECCCipherBlob))
            return failure.set(SAR_FAIL, "cannot wrap the encryption key pair");
        std::memcpy(blob->PubKey.XCoordinate + 32, xy, 32);
        std::memcpy(blob->PubKey.YCoordinate + 32, xy + 32, 32);
        std::memcpy(blob->cbEncryptedPriKey, encField.data(), 64);
        const ULONG rv = SKF_ImportECCKeyPair(m_container, blob);
        return rv ? failure.set(rv, "the token did not take the encryption key pair") : true;
    }

    bool makeRsaKeys()
    {
        RSAPUBLICKEYBLOB blob{};
        if (const ULONG rv = SKF_GenRSAKeyPair(m_container, kRsaBits, &blob))
            return failure.set(rv, "the token did not make the signing key pair");
        m_signPub = publicFromRsaBlob(blob);
        m_encKey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(kRsaBits)));
        if (!m_signPub || !m_encKey)
            return failure.set(SAR_FAIL, "cannot make the encryption key pair");
        // PKCS#1 RSAPrivateKey under SM4-ECB with PKCS#7 padding, its key RSA-encrypted to the
        // signing key.
        const int len = i2d_PrivateKey(m_encKey.get(), nullptr);
        if (len <= 0)
            return failure.set(SAR_FAIL, "cannot encode the encryption key");
        kSecureBytes pkcs1(static_cast<std::size_t>(len));
        unsigned char* p = pkcs1.data();
        kSecureBytes sym(kSymKeyLen);
        std::string encrypted;
        std::string wrapped(MAX_RSA_MODULUS_LEN, '\0');
        const bool ok = i2d_PrivateKey(m_encKey.get(), &p) == len
            && RAND_bytes(sym.data(), static_cast<int>(sym.size())) == 1 && blockEncrypt(sym.data(), pkcs1, true, encrypted);
        const std::size_t wrappedLen = ok ? kRsaCrypto::encrypt(m_signPub.get(), sym.data(), sym.size(),
                                                                reinterpret_cast<unsigned char*>(&wrapped[0]), wrapped.size())
                                          : 0;
        if (wrappedLen == 0)
            return failure.set(SAR_FAIL, "cannot wrap the encryption key pair");
        const ULONG rv = SKF_ImportRSAKeyPair(m_container, SGD_SM4_ECB, reinterpret_cast<BYTE*>(&wrapped[0]),
                                              static_cast<ULONG>(wrappedLen), reinterpret_cast<BYTE*>(&encrypted[0]),
                                              static_cast<ULONG>(encrypted.size()));
        return rv ? failure.set(rv, "the token did not take the encryption key pair") : true;
    }

    bool certificates()
    {
        kCertIssuer::Request sign = certRequest(m_signPub.get(), m_request, m_caCert.get(), true);
        kCertIssuer::Request enc = certRequest(m_encKey.get(), m_request, m_caCert.get(), false);
        if (m_caKey) {
            sign.signingKey = m_caKey.get();
            enc.signingKey = m_caKey.get();
        } else {
            // Self-signed: the encryption certificate by its own key before the key goes to the
            // token, the signing certificate by the token's key; the encryption key, of the same
            // type, only fixes the signing certificate's algorithm fields.
            enc.signingKey = m_encKey.get();
            sign.signingKey = m_encKey.get();
            const bool sm2 = m_request.sm2;
            sign.signer = [this, sm2](const std::string& tbs, std::string& signature) {
                return tokenSignature(m_session, m_container, sm2, m_signEcc, tbs, signature, failure);
            };
        }
        std::string signDer = kCertIssuer::issueDer(sign);
        if (signDer.empty())
            return failure.code ? false : failure.set(SAR_FAIL, "cannot sign the signing certificate");
        std::string encDer = kCertIssuer::issueDer(enc);
        if (encDer.empty())
            return failure.set(SAR_FAIL, "cannot sign the encryption certificate");
        if (const ULONG rv = SKF_ImportCertificate(m_container, TRUE, reinterpret_cast<BYTE*>(&signDer[0]),
                                                   static_cast<ULONG>(signDer.size())))
            return failure.set(rv, "the token did not take the signing certificate");
        if (const ULONG rv = SKF_ImportCertificate(m_container, FALSE, reinterpret_cast<BYTE*>(&encDer[0]),
                                                   static_cast<ULONG>(encDer.size())))
            return failure.set(rv, "the token did not take the encryption certificate");
        signCertDer = signDer;
        return true;
    }

    kTokenSession& m_session;
    const kTokenContainerMaker::Request& m_request;
    HCONTAINER m_container = nullptr;
    bool m_created = false;
    bool m_done = false;
    ECCPUBLICKEYBLOB m_signEcc{};
    kOssl<EVP_PKEY> m_signPub;
    kOssl<EVP_PKEY> m_encKey;
    kOssl<X509> m_caCert;
    kOssl<EVP_PKEY> m_caKey;
};

} // namespace

ULONG kTokenContainerMaker::make(kTokenSession& session, const Request& request, std::string& error,
                                 std::string* signCertDer)
{
    Maker maker(session, request);
    if (maker.run()) {
        if (signCertDer)
            *signCertDer = maker.signCertDer;
        return SAR_OK;
    }
    error = maker.failure.message;
    return maker.failure.code ? maker.failure.code : SAR_FAIL;
}
