// Test-side OpenSSL helpers for the utility peer's tests.
#include "kUtilityTestKit.h"

#include <cstring>
#include <stdexcept>

#include <ctime>

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "kCertIssuer.h"
#include "kSm2Crypto.h"
#include "kSm2TestSigner.h"

namespace kUtilityTestKit {

namespace {

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

Bytes tlv(unsigned char tag, const Bytes& content)
{
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes derUnsigned(const unsigned char* v, std::size_t n)
{
    std::size_t skip = 0;
    while (skip + 1 < n && v[skip] == 0)
        ++skip;
    Bytes content;
    if (v[skip] & 0x80)
        content.push_back(0);
    content.insert(content.end(), v + skip, v + n);
    return tlv(0x02, content);
}

kOssl<EVP_PKEY> makeRsa(unsigned int bits)
{
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    check(ctx && EVP_PKEY_keygen_init(ctx.get()) > 0
              && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) > 0
              && EVP_PKEY_generate(ctx.get(), &key) > 0,
          "RSA keygen");
    return kOssl<EVP_PKEY>(key);
}

} // namespace

Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

kOssl<EVP_PKEY> makeSm2Key()
{
    kOssl<EVP_PKEY> key = kSm2Crypto::generate();
    check(key != nullptr, "SM2 keygen");
    return key;
}

Bytes sm2Point(EVP_PKEY* key)
{
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    check(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x)
              && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y),
          "SM2 point");
    kOssl<BIGNUM> ox(x), oy(y);
    Bytes xy(64);
    check(BN_bn2binpad(x, xy.data(), 32) == 32 && BN_bn2binpad(y, xy.data() + 32, 32) == 32,
          "SM2 point size");
    return xy;
}

Bytes sm2KeyBlock(EVP_PKEY* key)
{
    const Bytes xy = sm2Point(key);
    Bytes block(132, 0);
    block[1] = 0x01; // 256 as a little-endian 32-bit word
    std::memcpy(block.data() + 4 + 32, xy.data(), 32);
    std::memcpy(block.data() + 4 + 64 + 32, xy.data() + 32, 32);
    return block;
}

Bytes spki(EVP_PKEY* key)
{
    const std::string der = kOsslDer(key, i2d_PUBKEY);
    check(!der.empty(), "i2d_PUBKEY");
    return Bytes(der.begin(), der.end());
}

Bytes sm2Sign(EVP_PKEY* key, const Bytes& data, const std::string& id)
{
    const QByteArray der = kSm2TestSigner::sign(
        key, QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size())),
        QByteArray::fromStdString(id));
    check(!der.isEmpty(), "SM2 sign");
    return Bytes(der.begin(), der.end());
}

Bytes rawRs(const Bytes& der)
{
    const QByteArray rs = kSm2TestSigner::derToRaw(
        QByteArray(reinterpret_cast<const char*>(der.data()), static_cast<int>(der.size())));
    check(rs.size() == 64, "d2i_ECDSA_SIG");
    return Bytes(rs.begin(), rs.end());
}

Bytes sm2CipherToDer(const Bytes& raw)
{
    check(raw.size() > 97 && raw[0] == 0x04, "raw SM2 cipher");
    Bytes content = derUnsigned(raw.data() + 1, 32);
    const Bytes y = derUnsigned(raw.data() + 33, 32);
    const Bytes c3 = tlv(0x04, Bytes(raw.begin() + 65, raw.begin() + 97));
    const Bytes c2 = tlv(0x04, Bytes(raw.begin() + 97, raw.end()));
    content.insert(content.end(), y.begin(), y.end());
    content.insert(content.end(), c3.begin(), c3.end());
    content.insert(content.end(), c2.begin(), c2.end());
    return tlv(0x30, content);
}

Bytes sm2Decrypt(EVP_PKEY* key, const Bytes& der)
{
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    Bytes out(der.size());
    std::size_t len = out.size();
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0
        || EVP_PKEY_decrypt(ctx.get(), out.data(), &len, der.data(), der.size()) <= 0)
        return {};
    out.resize(len);
    return out;
}

std::string privatePem(EVP_PKEY* key)
{
    const kOssl<BIO> bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) > 0,
          "PEM");
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

EVP_PKEY* rsaKey()
{
    static kOssl<EVP_PKEY> key = makeRsa(2048);
    return key.get();
}

EVP_PKEY* otherRsaKey()
{
    static kOssl<EVP_PKEY> key = makeRsa(1024);
    return key.get();
}

Bytes selfSignedCert(EVP_PKEY* key)
{
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    kCertIssuer::Request r;
    r.subjectKey = key;
    r.signingKey = key;
    r.commonName = "utility test";
    r.serial = std::string("\x12\x34", 2);
    r.notBefore = now - 3600;
    r.notAfter = now + 86400;
    const std::string der = kCertIssuer::issueDer(r);
    check(!der.empty(), "self-signed certificate");
    return Bytes(der.begin(), der.end());
}

Bytes rsaSign(EVP_PKEY* key, const Bytes& data, const char* digest)
{
    kOssl<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    Bytes sig(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
    std::size_t len = sig.size();
    check(ctx && EVP_DigestSignInit_ex(ctx.get(), nullptr, digest, nullptr, nullptr, key, nullptr) > 0
              && EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) > 0,
          "RSA sign");
    sig.resize(len);
    return sig;
}

Bytes rsaSignRaw(EVP_PKEY* key, const Bytes& block)
{
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    Bytes sig(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
    std::size_t len = sig.size();
    check(ctx && EVP_PKEY_sign_init(ctx.get()) > 0
              && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0
              && EVP_PKEY_sign(ctx.get(), sig.data(), &len, block.data(), block.size()) > 0,
          "RSA raw sign");
    sig.resize(len);
    return sig;
}

Bytes rsaPublicKeyDer(EVP_PKEY* key)
{
    const std::string der = kOsslDer(key, i2d_PublicKey);
    check(!der.empty(), "i2d_PublicKey");
    return Bytes(der.begin(), der.end());
}

Bytes rsaDecrypt(EVP_PKEY* key, const Bytes& cipher)
{
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    Bytes out(cipher.size());
    std::size_t len = out.size();
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0
        || EVP_PKEY_decrypt(ctx.get(), out.data(), &len, cipher.data(), cipher.size()) <= 0)
        return {};
    out.resize(len);
    return out;
}

} // namespace kUtilityTestKit
