// SM2 public-key encryption: ours on the GM primitives, or OpenSSL's.
#include "kSm2Cipher.h"

#include <cstring>

#include "kSm2Crypto.h"
#include "kSm2PrivateKey.h"

namespace {

constexpr int kCoord = static_cast<int>(kSm2Crypto::kCoordLen);

bool coordinate(const ASN1_TYPE* t, unsigned char* out)
{
    if (ASN1_TYPE_get(t) != V_ASN1_INTEGER)
        return false;
    kOssl<BIGNUM> v(ASN1_INTEGER_to_BN(t->value.integer, nullptr));
    return v && !BN_is_negative(v.get()) && BN_num_bytes(v.get()) <= kCoord
        && BN_bn2binpad(v.get(), out, kCoord) == kCoord;
}

bool octets(const ASN1_TYPE* t, std::size_t expected, unsigned char* out)
{
    if (ASN1_TYPE_get(t) != V_ASN1_OCTET_STRING
        || static_cast<std::size_t>(ASN1_STRING_length(t->value.octet_string)) != expected)
        return false;
    if (expected)
        std::memcpy(out, ASN1_STRING_get0_data(t->value.octet_string), expected);
    return true;
}

// Appends one element to seq; the stack owns it from then on.
bool push(STACK_OF(ASN1_TYPE) * seq, int type, ASN1_STRING* value)
{
    kOssl<ASN1_STRING> owned(value);
    kOssl<ASN1_TYPE> t(ASN1_TYPE_new());
    if (!owned || !t)
        return false;
    ASN1_TYPE_set(t.get(), type, owned.release());
    if (sk_ASN1_TYPE_push(seq, t.get()) <= 0)
        return false;
    t.release();
    return true;
}

ASN1_STRING* integer(const unsigned char* v)
{
    kOssl<BIGNUM> bn(BN_bin2bn(v, kCoord, nullptr));
    return bn ? BN_to_ASN1_INTEGER(bn.get(), nullptr) : nullptr;
}

ASN1_STRING* octetString(const unsigned char* p, std::size_t n)
{
    kOssl<ASN1_STRING> s(ASN1_OCTET_STRING_new());
    if (!s || ASN1_OCTET_STRING_set(s.get(), p, static_cast<int>(n)) != 1)
        return nullptr;
    return s.release();
}

} // namespace

bool kSm2Cipher::encrypt(EVP_PKEY* recipient, const unsigned char* plain, std::size_t n,
                         unsigned char* out)
{
    if (!recipient || !EVP_PKEY_is_a(recipient, "SM2") || !plain || n == 0 || n > kMaxPlainLen)
        return false;
    if (kGmEngineChoice::current() == kGmEngine::Ours) {
        kSm2Point xy;
        return kSm2Crypto::pointOf(recipient, xy.data()) && kSm2Encryption::encrypt(xy, plain, n, out);
    }
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, recipient, nullptr));
    std::string der(n + 3 * kOverhead, '\0');
    std::size_t derLen = der.size();
    auto* d = reinterpret_cast<unsigned char*>(&der[0]);
    return ctx && EVP_PKEY_encrypt_init(ctx.get()) > 0
        && EVP_PKEY_encrypt(ctx.get(), d, &derLen, plain, n) > 0
        && rawFromDer(d, derLen, n, out);
}

bool kSm2Cipher::decrypt(EVP_PKEY* key, const unsigned char* raw, std::size_t n,
                         kSecureBytes& plain)
{
    plain.wipe();
    if (!key || !EVP_PKEY_is_a(key, "SM2") || !raw || n <= kOverhead
        || n > kOverhead + kMaxPlainLen)
        return false;
    if (kGmEngineChoice::current() == kGmEngine::Ours) {
        kSm2Scalar d{};
        kSm2PrivateKey opened;
        const bool ready = kSm2Crypto::privateScalar(key, d.data()) && opened.assign(d, kGmEngine::Ours);
        OPENSSL_cleanse(d.data(), d.size());
        kSecureBytes out(n - kOverhead);
        if (!ready || !kSm2Encryption::decrypt(opened, raw, n, out.data()))
            return false;
        plain = std::move(out);
        return true;
    }
    const std::string der = derFromRaw(raw, n);
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    std::size_t len = 0;
    if (der.empty() || !ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1
        || EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in, der.size()) != 1)
        return false;
    kSecureBytes out(len);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, in, der.size()) != 1)
        return false;
    out.truncate(len);
    plain = std::move(out);
    return true;
}

bool kSm2Cipher::rawFromDer(const unsigned char* der, std::size_t len, std::size_t plainLen,
                            unsigned char* out)
{
    if (!der || len == 0 || len > 0x7FFFFFFF)
        return false;
    const unsigned char* p = der;
    kOssl<STACK_OF(ASN1_TYPE)> seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(len)));
    if (!seq || p != der + len || sk_ASN1_TYPE_num(seq.get()) != 4)
        return false;
    out[0] = 0x04;
    return coordinate(sk_ASN1_TYPE_value(seq.get(), 0), out + 1)
        && coordinate(sk_ASN1_TYPE_value(seq.get(), 1), out + 1 + kSm2Crypto::kCoordLen)
        && octets(sk_ASN1_TYPE_value(seq.get(), 2), kC3Len, out + kC1Len)
        && octets(sk_ASN1_TYPE_value(seq.get(), 3), plainLen, out + kOverhead);
}

std::string kSm2Cipher::derFromRaw(const unsigned char* raw, std::size_t n)
{
    if (!raw || n <= kOverhead || n > kOverhead + kMaxPlainLen || raw[0] != 0x04)
        return std::string();
    kOssl<STACK_OF(ASN1_TYPE)> seq(sk_ASN1_TYPE_new_null());
    if (!seq || !push(seq.get(), V_ASN1_INTEGER, integer(raw + 1))
        || !push(seq.get(), V_ASN1_INTEGER, integer(raw + 1 + kSm2Crypto::kCoordLen))
        || !push(seq.get(), V_ASN1_OCTET_STRING, octetString(raw + kC1Len, kC3Len))
        || !push(seq.get(), V_ASN1_OCTET_STRING, octetString(raw + kOverhead, n - kOverhead)))
        return std::string();
    return kOsslDer(seq.get(), i2d_ASN1_SEQUENCE_ANY);
}
