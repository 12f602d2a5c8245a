// "kseal token add-container": key pairs and certificates on a software token.
#include "kTokenContainerMaker.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "kTokenSession.h"

namespace {

// GM/T 0009 default signer ID: what X.509 SM2 certificates are signed with (GM/T 0015).
constexpr char kCertId[] = "1234567812345678";
constexpr unsigned kRsaBits = 2048;

template <typename T, void (*F)(T*)>
struct Free
{
    void operator()(T* p) const { F(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX, EVP_MD_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Free<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Cert = std::unique_ptr<X509, Free<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;
using Bn = std::unique_ptr<BIGNUM, Free<BIGNUM, BN_free>>;
using Bld = std::unique_ptr<OSSL_PARAM_BLD, Free<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Free<OSSL_PARAM, OSSL_PARAM_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Free<ECDSA_SIG, ECDSA_SIG_free>>;

// Secret bytes wiped when they go out of scope.
struct Secret
{
    std::string bytes;
    ~Secret() { OPENSSL_cleanse(&bytes[0], bytes.size()); }
};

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

Pkey publicFromEccBlob(const ECCPUBLICKEYBLOB& blob)
{
    unsigned char point[65];
    point[0] = 0x04;
    std::memcpy(point + 1, blob.XCoordinate + 32, 32);
    std::memcpy(point + 33, blob.YCoordinate + 32, 32);
    Bld bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1
        || OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point) != 1)
        return nullptr;
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return Pkey(key);
}

Pkey publicFromRsaBlob(const RSAPUBLICKEYBLOB& blob)
{
    Bn n(BN_bin2bn(blob.Modulus, MAX_RSA_MODULUS_LEN, nullptr));
    Bn e(BN_bin2bn(blob.PublicExponent, MAX_RSA_EXPONENT_LEN, nullptr));
    Bld bld(OSSL_PARAM_BLD_new());
    if (!n || !e || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1
        || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return nullptr;
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return Pkey(key);
}

bool blockEncrypt(const unsigned char key[16], const std::string& in, bool padding, std::string& out)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    out.assign(in.size() + 16, '\0');
    int len = 0;
    int tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(&out[0]);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key, nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1
        || EVP_EncryptUpdate(ctx.get(), o, &len, u8(in), static_cast<int>(in.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), o + len, &tail) != 1)
        return false;
    out.resize(static_cast<std::size_t>(len + tail));
    return true;
}

bool publicEncrypt(EVP_PKEY* key, const unsigned char* in, std::size_t n, std::string& out)
{
    PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1
        || (EVP_PKEY_is_a(key, "RSA") && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        || EVP_PKEY_encrypt(ctx.get(), nullptr, &len, in, n) != 1)
        return false;
    out.assign(len, '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &len, in, n) != 1)
        return false;
    out.resize(len);
    return true;
}

// The SM2 ciphertext SEQUENCE { x, y, hash, cipher } of GM/T 0009 into an ECCCIPHERBLOB.
bool fillCipherBlob(const std::string& der, ECCCIPHERBLOB& blob, std::size_t cipherRoom)
{
    const unsigned char* p = u8(der);
    std::unique_ptr<STACK_OF(ASN1_TYPE), void (*)(STACK_OF(ASN1_TYPE)*)> seq(
        d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size())),
        [](STACK_OF(ASN1_TYPE)* s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); });
    if (!seq || sk_ASN1_TYPE_num(seq.get()) != 4)
        return false;
    const ASN1_TYPE* x = sk_ASN1_TYPE_value(seq.get(), 0);
    const ASN1_TYPE* y = sk_ASN1_TYPE_value(seq.get(), 1);
    const ASN1_TYPE* hash = sk_ASN1_TYPE_value(seq.get(), 2);
    const ASN1_TYPE* cipher = sk_ASN1_TYPE_value(seq.get(), 3);
    if (x->type != V_ASN1_INTEGER || y->type != V_ASN1_INTEGER || hash->type != V_ASN1_OCTET_STRING
        || cipher->type != V_ASN1_OCTET_STRING || hash->value.octet_string->length != 32
        || static_cast<std::size_t>(cipher->value.octet_string->length) > cipherRoom)
        return false;
    Bn bx(ASN1_INTEGER_to_BN(x->value.integer, nullptr));
    Bn by(ASN1_INTEGER_to_BN(y->value.integer, nullptr));
    if (!bx || !by || BN_bn2binpad(bx.get(), blob.XCoordinate + 32, 32) != 32
        || BN_bn2binpad(by.get(), blob.YCoordinate + 32, 32) != 32)
        return false;
    std::memcpy(blob.HASH, hash->value.octet_string->data, 32);
    blob.CipherLen = static_cast<ULONG>(cipher->value.octet_string->length);
    std::memcpy(blob.Cipher, cipher->value.octet_string->data, blob.CipherLen);
    return true;
}

Pkey readKey(const std::string& bytes)
{
    Bio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        const unsigned char* p = u8(bytes);
        key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(bytes.size())));
    }
    return key;
}

Cert readCert(const std::string& bytes)
{
    Bio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    Cert cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) {
        const unsigned char* p = u8(bytes);
        cert.reset(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
    }
    return cert;
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    const bool ok = ext && X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// An X.509 v3 certificate body for subject key and CN; issued by issuer (null: self-issued).
Cert newCert(EVP_PKEY* subjectKey, const std::string& cn, int days, X509* issuer, bool signing)
{
    Cert cert(X509_new());
    unsigned char serial[16];
    Bn bn(RAND_bytes(serial, sizeof serial) == 1 ? BN_bin2bn(serial, sizeof serial, nullptr) : nullptr);
    if (!cert || !bn || X509_set_version(cert.get(), 2) != 1
        || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))
        || !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600)
        || !X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr))
        return nullptr;
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, u8(cn), static_cast<int>(cn.size()), -1, 0) != 1
        || X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) != 1
        || X509_set_pubkey(cert.get(), subjectKey) != 1)
        return nullptr;
    X509* authority = issuer ? issuer : cert.get();
    if (!addExtension(cert.get(), authority, NID_basic_constraints, "critical,CA:FALSE")
        || !addExtension(cert.get(), authority, NID_key_usage,
                         signing ? "critical,digitalSignature,nonRepudiation"
                                 : "critical,keyEncipherment,dataEncipherment,keyAgreement")
        || !addExtension(cert.get(), authority, NID_subject_key_identifier, "hash"))
        return nullptr;
    if (issuer && !addExtension(cert.get(), authority, NID_authority_key_identifier, "keyid"))
        return nullptr;
    return cert;
}

// Signs with an OpenSSL key: SM3 with the default ID for SM2, SHA-256 for RSA.
bool signCert(X509* cert, EVP_PKEY* key)
{
    MdCtx md(EVP_MD_CTX_new());
    const bool sm2 = EVP_PKEY_is_a(key, "SM2");
    PkeyCtx pctx(sm2 ? EVP_PKEY_CTX_new(key, nullptr) : nullptr);
    if (!md || (sm2 && (!pctx || EVP_PKEY_CTX_set1_id(pctx.get(), kCertId, sizeof kCertId - 1) != 1)))
        return false;
    if (sm2)
        EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    return EVP_DigestSignInit(md.get(), nullptr, sm2 ? EVP_sm3() : EVP_sha256(), nullptr, key) == 1
        && X509_sign_ctx(cert, md.get()) > 0;
}

std::string der(X509* cert)
{
    unsigned char* p = nullptr;
    const int len = i2d_X509(cert, &p);
    std::string out = len > 0 ? std::string(reinterpret_cast<char*>(p), static_cast<std::size_t>(len)) : std::string();
    OPENSSL_free(p);
    return out;
}

std::string tlvHeader(int tag, std::size_t length, bool constructed)
{
    const int total = ASN1_object_size(constructed ? 1 : 0, static_cast<int>(length), tag);
    std::string out(static_cast<std::size_t>(total) - length, '\0');
    auto* p = reinterpret_cast<unsigned char*>(&out[0]);
    ASN1_put_object(&p, constructed ? 1 : 0, static_cast<int>(length), tag, V_ASN1_UNIVERSAL);
    return out;
}

// The certificate signed by the token's signing key: the body is signed first with the
// encryption key of the same type, which sets both algorithm fields, then that signature
// is replaced by the token's over the same body (RFC 5280, 4.1).
bool tokenSignCert(kTokenSession& session, HCONTAINER container, X509* cert, EVP_PKEY* stand, bool sm2,
                   const ECCPUBLICKEYBLOB& signPub, std::string& out, Failure& failure)
{
    if (!signCert(cert, stand))
        return failure.set(SAR_FAIL, "cannot sign the certificate body");
    unsigned char* tbsRaw = nullptr;
    const int tbsLen = i2d_re_X509_tbs(cert, &tbsRaw);
    std::string tbs = tbsLen > 0 ? std::string(reinterpret_cast<char*>(tbsRaw), static_cast<std::size_t>(tbsLen)) : "";
    OPENSSL_free(tbsRaw);
    const ASN1_BIT_STRING* oldSig = nullptr;
    const X509_ALGOR* alg = nullptr;
    X509_get0_signature(&oldSig, &alg, cert);
    unsigned char* algRaw = nullptr;
    const int algLen = i2d_X509_ALGOR(alg, &algRaw);
    const std::string algDer = algLen > 0 ? std::string(reinterpret_cast<char*>(algRaw), static_cast<std::size_t>(algLen)) : "";
    OPENSSL_free(algRaw);
    if (tbs.empty() || algDer.empty())
        return failure.set(SAR_FAIL, "cannot encode the certificate body");

    std::string signature;
    if (sm2) {
        HANDLE hash = nullptr;
        std::string id = kCertId;
        unsigned char digest[32];
        ULONG digestLen = sizeof digest;
        ECCPUBLICKEYBLOB pub = signPub;
        ULONG rv = SKF_DigestInit(session.dev(), SGD_SM3, &pub, reinterpret_cast<unsigned char*>(&id[0]),
                                  static_cast<ULONG>(id.size()), &hash);
        if (!rv) {
            rv = SKF_Digest(hash, reinterpret_cast<BYTE*>(&tbs[0]), static_cast<ULONG>(tbs.size()), digest, &digestLen);
            SKF_CloseHandle(hash);
        }
        ECCSIGNATUREBLOB blob{};
        if (!rv)
            rv = SKF_ECCSignData(container, digest, sizeof digest, &blob);
        if (rv)
            return failure.set(rv, "the token did not sign the certificate");
        Sig sig(ECDSA_SIG_new());
        BIGNUM* r = BN_bin2bn(blob.r + 32, 32, nullptr);
        BIGNUM* s = BN_bin2bn(blob.s + 32, 32, nullptr);
        if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
            BN_free(r);
            BN_free(s);
            return failure.set(SAR_FAIL, "cannot encode the signature");
        }
        unsigned char* sigRaw = nullptr;
        const int sigLen = i2d_ECDSA_SIG(sig.get(), &sigRaw);
        signature = sigLen > 0 ? std::string(reinterpret_cast<char*>(sigRaw), static_cast<std::size_t>(sigLen)) : "";
        OPENSSL_free(sigRaw);
    } else {
        // DigestInfo of SHA-256 (RFC 8017, 9.2 note 1) ahead of the hash.
        static const unsigned char prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                                               0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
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
    }
    if (signature.empty())
        return failure.set(SAR_FAIL, "cannot encode the signature");
    const std::string bits = tlvHeader(V_ASN1_BIT_STRING, signature.size() + 1, false) + std::string(1, '\0') + signature;
    const std::string body = tbs + algDer + bits;
    out = tlvHeader(V_ASN1_SEQUENCE, body.size(), true) + body;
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
        m_encKey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
        if (!m_signPub || !m_encKey)
            return failure.set(SAR_FAIL, "cannot make the encryption key pair");
        // The envelope of GM/T 0016: the private key in a 64-byte field under SM4-ECB, its
        // key SM2-encrypted to the signing key, the public key beside it.
        Secret field;
        field.bytes.assign(64, '\0');
        BIGNUM* d = nullptr;
        unsigned char sym[16];
        std::string encField;
        std::string cipherDer;
        const bool ok = EVP_PKEY_get_bn_param(m_encKey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1
            && BN_bn2binpad(d, reinterpret_cast<unsigned char*>(&field.bytes[32]), 32) == 32
            && RAND_bytes(sym, sizeof sym) == 1 && blockEncrypt(sym, field.bytes, false, encField)
            && encField.size() == 64 && publicEncrypt(m_signPub.get(), sym, sizeof sym, cipherDer);
        BN_clear_free(d);
        OPENSSL_cleanse(sym, sizeof sym);
        // Cipher[1] of the standard's struct: the 16-byte cipher needs 15 more bytes behind it.
        std::string room(sizeof(ENVELOPEDKEYBLOB) + 15, '\0');
        auto* blob = reinterpret_cast<ENVELOPEDKEYBLOB*>(&room[0]);
        blob->Version = 1;
        blob->ulSymmAlgID = SGD_SM4_ECB;
        blob->ulBits = 256;
        if (!ok || !fillCipherBlob(cipherDer, blob->ECCCipherBlob, 16)
            || !publicBlob(m_encKey.get(), blob->PubKey))
            return failure.set(SAR_FAIL, "cannot wrap the encryption key pair");
        std::memcpy(blob->cbEncryptedPriKey, encField.data(), 64);
        const ULONG rv = SKF_ImportECCKeyPair(m_container, blob);
        OPENSSL_cleanse(&room[0], room.size());
        return rv ? failure.set(rv, "the token did not take the encryption key pair") : true;
    }

    static bool publicBlob(EVP_PKEY* key, ECCPUBLICKEYBLOB& out)
    {
        std::memset(&out, 0, sizeof out);
        out.BitLen = 256;
        BIGNUM* x = nullptr;
        BIGNUM* y = nullptr;
        const bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1
            && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1
            && BN_bn2binpad(x, out.XCoordinate + 32, 32) == 32 && BN_bn2binpad(y, out.YCoordinate + 32, 32) == 32;
        BN_free(x);
        BN_free(y);
        return ok;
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
        Secret pkcs1;
        const int len = i2d_PrivateKey(m_encKey.get(), nullptr);
        if (len <= 0)
            return failure.set(SAR_FAIL, "cannot encode the encryption key");
        pkcs1.bytes.assign(static_cast<std::size_t>(len), '\0');
        auto* p = reinterpret_cast<unsigned char*>(&pkcs1.bytes[0]);
        unsigned char sym[16];
        std::string encrypted;
        std::string wrapped;
        const bool ok = i2d_PrivateKey(m_encKey.get(), &p) == len && RAND_bytes(sym, sizeof sym) == 1
            && blockEncrypt(sym, pkcs1.bytes, true, encrypted) && publicEncrypt(m_signPub.get(), sym, sizeof sym, wrapped);
        OPENSSL_cleanse(sym, sizeof sym);
        if (!ok)
            return failure.set(SAR_FAIL, "cannot wrap the encryption key pair");
        const ULONG rv = SKF_ImportRSAKeyPair(m_container, SGD_SM4_ECB, reinterpret_cast<BYTE*>(&wrapped[0]),
                                              static_cast<ULONG>(wrapped.size()), reinterpret_cast<BYTE*>(&encrypted[0]),
                                              static_cast<ULONG>(encrypted.size()));
        return rv ? failure.set(rv, "the token did not take the encryption key pair") : true;
    }

    bool certificates()
    {
        const std::string& cn = m_request.commonName;
        Cert signCert_ = newCert(m_signPub.get(), cn, m_request.days, m_caCert.get(), true);
        Cert encCert = newCert(m_encKey.get(), cn, m_request.days, m_caCert.get(), false);
        if (!signCert_ || !encCert)
            return failure.set(SAR_FAIL, "cannot build the certificates");
        std::string signDer;
        if (m_caKey) {
            if (!signCert(signCert_.get(), m_caKey.get()) || !signCert(encCert.get(), m_caKey.get()))
                return failure.set(SAR_FAIL, "the CA key did not sign the certificates");
            signDer = der(signCert_.get());
        } else {
            if (!tokenSignCert(m_session, m_container, signCert_.get(), m_encKey.get(), m_request.sm2, m_signEcc,
                               signDer, failure))
                return false;
            if (!signCert(encCert.get(), m_encKey.get()))
                return failure.set(SAR_FAIL, "cannot sign the encryption certificate");
        }
        std::string encDer = der(encCert.get());
        if (signDer.empty() || encDer.empty())
            return failure.set(SAR_FAIL, "cannot encode the certificates");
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
    Pkey m_signPub;
    Pkey m_encKey;
    Cert m_caCert;
    Pkey m_caKey;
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
