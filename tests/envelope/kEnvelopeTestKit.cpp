// Helpers of the envelope tests.
#include "kEnvelopeTestKit.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QFile>
#include <QTemporaryFile>

#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "IUtilityPlugin.h"
#include "kDigtEnvelopeData.h"
#include "kOsslHandles.h"
#include "kRuntime.h"
#include "kTestDer.h"
#include "kUtilityBuffers.h"

namespace {

const unsigned char* bytes(const QByteArray& a)
{
    return reinterpret_cast<const unsigned char*>(a.constData());
}

kOssl<X509> readCert(const QByteArray& der)
{
    const unsigned char* p = bytes(der);
    return kOssl<X509>(d2i_X509(nullptr, &p, der.size()));
}

} // namespace

kEnvelopeTestKit::Sealed kEnvelopeTestKit::seal(const QByteArray& certDer, const QByteArray& data)
{
    Sealed s;
    IUtilityPlugin* u = kRuntime::utility();
    const QByteArray pub = publicKey(certDer);
    if (!u || pub.isEmpty())
        return s;
    kUtilityBuffers release(u);
    const unsigned char* key = u->generateContentKey();
    if (!key)
        return s;
    s.key = QByteArray(reinterpret_cast<const char*>(key), 16);
    const bool sm2 = pub.size() == 65 && pub.at(0) == 0x04;
    if (sm2) {
        const unsigned char* ct = u->sm2EncryptKey(key, 16, bytes(pub), pub.size());
        if (!ct)
            return s;
        s.wrapped = QByteArray(reinterpret_cast<const char*>(ct) + 1, 112);
    } else {
        QByteArray out(1024, '\0');
        int outLen = out.size();
        if (u->rsaEncryptKey(bytes(pub), pub.size(), key, 16,
                             reinterpret_cast<unsigned char*>(out.data()), &outLen) <= 0)
            return s;
        s.wrapped = out.left(outLen);
    }
    QByteArray content((data.size() / 16 + 1) * 16, '\0');
    int contentLen = content.size();
    auto* c = reinterpret_cast<unsigned char*>(content.data());
    const int ok = sm2 ? u->sm4EncryptContent(key, 16, bytes(data), data.size(), c, &contentLen)
                       : u->aesEncryptContent(key, 16, bytes(data), data.size(), c, &contentLen);
    if (!ok)
        return s;
    content.resize(contentLen);

    kDigtEnvelopeData env;
    if (!env.addRecipient(bytes(certDer), certDer.size(), bytes(s.wrapped), s.wrapped.size(),
                          sm2 ? "1.2.156.10197.1.301.3" : "1.2.840.113549.1.1.1"))
        return s;
    env.setContent(bytes(content), static_cast<uint32_t>(content.size()));
    s.envelope = env.buildEnvelope(sm2 ? "1.2.156.10197.1.104.1" : "2.16.840.1.101.3.4.1.1", sm2);
    return s;
}

QString kEnvelopeTestKit::fixturePath(const char* name)
{
    return QStringLiteral(KSEAL_SOURCE_DIR "/tests/fixtures/certs/") + QString::fromUtf8(name);
}

QByteArray kEnvelopeTestKit::fixture(const char* name) { return readFile(fixturePath(name)); }

QByteArray kEnvelopeTestKit::publicKey(const QByteArray& certDer)
{
    kOssl<X509> cert = readCert(certDer);
    if (!cert)
        return {};
    const unsigned char* key = nullptr;
    int keyLen = 0;
    // The BIT STRING content: RSAPublicKey DER, or the uncompressed EC point.
    if (!X509_PUBKEY_get0_param(nullptr, &key, &keyLen, nullptr, X509_get_X509_PUBKEY(cert.get())))
        return {};
    return QByteArray(reinterpret_cast<const char*>(key), keyLen);
}

QByteArray kEnvelopeTestKit::issuerDer(const QByteArray& certDer)
{
    kOssl<X509> cert = readCert(certDer);
    return cert ? QByteArray::fromStdString(kOsslDer(X509_get_issuer_name(cert.get()), i2d_X509_NAME)) : QByteArray();
}

QByteArray kEnvelopeTestKit::serialDer(const QByteArray& certDer)
{
    kOssl<X509> cert = readCert(certDer);
    return cert ? QByteArray::fromStdString(kOsslDer(X509_get0_serialNumber(cert.get()), i2d_ASN1_INTEGER))
                : QByteArray();
}

QByteArray kEnvelopeTestKit::privateDecrypt(const QByteArray& pemKey, const QByteArray& ciphertext)
{
    kOssl<BIO> bio(BIO_new_mem_buf(pemKey.constData(), pemKey.size()));
    kOssl<EVP_PKEY> key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    kOssl<EVP_PKEY_CTX> ctx(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0)
        return {};
    if (EVP_PKEY_is_a(key.get(), "RSA") &&
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return {};
    size_t outLen = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &outLen, bytes(ciphertext),
                         static_cast<size_t>(ciphertext.size())) <= 0)
        return {};
    QByteArray out(static_cast<int>(outLen), '\0');
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen,
                         bytes(ciphertext), static_cast<size_t>(ciphertext.size())) <= 0)
        return {};
    out.resize(static_cast<int>(outLen));
    return out;
}

QByteArray kEnvelopeTestKit::sm2Encrypt(const QByteArray& certDer, const QByteArray& data)
{
    kOssl<X509> cert = readCert(certDer);
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
    kOssl<EVP_PKEY_CTX> ctx(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr);
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0)
        return {};
    size_t outLen = 0;
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, bytes(data),
                         static_cast<size_t>(data.size())) <= 0)
        return {};
    QByteArray out(static_cast<int>(outLen), '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen,
                         bytes(data), static_cast<size_t>(data.size())) <= 0)
        return {};
    out.resize(static_cast<int>(outLen));
    return out;
}

QByteArray kEnvelopeTestKit::ecbDecrypt(const char* cipherName, const QByteArray& key,
                                        const QByteArray& data)
{
    kOssl<EVP_CIPHER> cipher(EVP_CIPHER_fetch(nullptr, cipherName, nullptr));
    kOssl<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx ||
        !EVP_DecryptInit_ex2(ctx.get(), cipher.get(), bytes(key), nullptr, nullptr))
        return {};
    QByteArray out(data.size() + 16, '\0');
    int len = 0;
    int last = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!EVP_DecryptUpdate(ctx.get(), o, &len, bytes(data), data.size()) ||
        !EVP_DecryptFinal_ex(ctx.get(), o + len, &last))
        return {};
    out.resize(len + last);
    return out;
}

QByteArray kEnvelopeTestKit::sha256(const QByteArray& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(data.constData(), static_cast<size_t>(data.size()), md, &len, EVP_sha256(),
                    nullptr))
        return {};
    return QByteArray(reinterpret_cast<const char*>(md), static_cast<int>(len));
}

QByteArray kEnvelopeTestKit::tlv(int tag, const QByteArray& content)
{
    return kTestDer::tlv(static_cast<unsigned char>(tag), content);
}

QByteArray kEnvelopeTestKit::oid(const char* dotted)
{
    const kOssl<ASN1_OBJECT> o(OBJ_txt2obj(dotted, 1));
    return QByteArray::fromStdString(kOsslDer(o.get(), i2d_ASN1_OBJECT));
}

int kEnvelopeTestKit::run(const QString& command, QByteArray* output)
{
    QTemporaryFile capture;
    if (!capture.open())
        return -1;
    capture.close();
    const QString line = command + " >" + quote(capture.fileName()) + " 2>&1";
    const int status = std::system(line.toLocal8Bit().constData());
    if (output)
        *output = readFile(capture.fileName());
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

QString kEnvelopeTestKit::quote(const QString& path)
{
    QString q = path;
    q.replace('\'', "'\\''");
    return '\'' + q + '\'';
}

bool kEnvelopeTestKit::writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray kEnvelopeTestKit::readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
