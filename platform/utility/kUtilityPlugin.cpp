// The crypto and Base64 peer on OpenSSL 3.
#include "kUtilityPlugin.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "kBase64.h"
#include "kGmEngine.h"
#include "kOsslHandles.h"
#include "kRsaCrypto.h"
#include "kSettings.h"
#include "kSm2.h"
#include "kSm2Cipher.h"
#include "kSm2Crypto.h"
#include "kSm2SignatureReader.h"
#include "kSm2Verifier.h"
#include "kSymCipher.h"
#include "kUtf16Text.h"

namespace {

char kName[] = "IUtilityPlugin";
char kDesc[] = "IUtilityPlugin supplies SM2, SM3, SM4, RSA, AES, random keys and Base64";
char kVersion[] = "1.0.0.0";
constexpr int kType = 1;

// Results may hold keys and plaintext: wipe before freeing.
struct kWipeDelete
{
    std::size_t size = 0;
    void operator()(unsigned char* p) const
    {
        OPENSSL_cleanse(p, size);
        delete[] p;
    }
};
using kHeld = std::unique_ptr<unsigned char[], kWipeDelete>;

kHeld fresh(std::size_t n)
{
    if (n == 0)
        n = 1;
    return kHeld(new (std::nothrow) unsigned char[n], kWipeDelete{n});
}

// No exception and no OpenSSL error of ours leaves an operation: the Host sees only the
// failure result, and other OpenSSL users in the process keep their error queue as it was.
template <typename R, typename F>
R guarded(R failure, F&& body) noexcept
{
    ERR_set_mark();
    R result = failure;
    try {
        result = body();
    } catch (...) {
        result = failure;
    }
    ERR_pop_to_mark();
    return result;
}

void clearLen(int* len)
{
    if (len)
        *len = 0;
}

} // namespace

struct kUtilityPlugin::Private
{
    kSymCipher sym;
    kSm2Verifier verifier;
    std::vector<kHeld> buffers;

    unsigned char* keep(kHeld buffer)
    {
        buffers.push_back(std::move(buffer));
        return buffers.back().get();
    }
};

kUtilityPlugin::Options kUtilityPlugin::optionsFrom(const kSettings& settings)
{
    Options o;
    o.cryptoEngine = settings.text("CryptoEngine");
    return o;
}

kUtilityPlugin::Options kUtilityPlugin::configuredOptions() { return optionsFrom(kSettings::current()); }

kUtilityPlugin::kUtilityPlugin(QObject* parent) : IUtilityPlugin(parent), d(new Private) {}

kUtilityPlugin::kUtilityPlugin(const Options& options, QObject* parent) : kUtilityPlugin(parent)
{
    // The table of settings has read the text already: a refused one arrives empty, ours.
    (void)kGmEngineChoice::applySetting(options.cryptoEngine);
}

kUtilityPlugin::~kUtilityPlugin() = default;

char* kUtilityPlugin::GetName() { return kName; }
char* kUtilityPlugin::GetDesc() { return kDesc; }
char* kUtilityPlugin::GetVersion() { return kVersion; }
int kUtilityPlugin::Type() { return kType; }

int kUtilityPlugin::Release()
{
    delete this;
    return 0;
}

int kUtilityPlugin::RecycleMemory()
{
    releaseBuffers();
    return 0;
}

int kUtilityPlugin::GetCapability() { return 0; }

std::size_t kUtilityPlugin::heldBuffers() const { return d->buffers.size(); }

void kUtilityPlugin::releaseBuffers() { d->buffers.clear(); }

int kUtilityPlugin::sm3_with_sm2(const unsigned char* data, int dataLen,
                                 const unsigned char* pubKeyBlock, int pubKeyBlockLen,
                                 const char* userId, int userIdLen, unsigned char* digest)
{
    return guarded(0, [&] {
        if (!data || dataLen < 0 || !pubKeyBlock
            || pubKeyBlockLen != static_cast<int>(kSm2Crypto::kKeyBlockLen) || !userId
            || userIdLen < 0 || static_cast<std::size_t>(userIdLen) > kSm2Crypto::kMaxUserIdLen
            || !digest)
            return 0;
        kSm2Point xy;
        kSm2Digest e;
        if (!kSm2Crypto::pointFromBlock(pubKeyBlock, xy.data())
            || !kSm2::digest(xy, reinterpret_cast<const unsigned char*>(userId),
                             static_cast<std::size_t>(userIdLen), data, static_cast<std::size_t>(dataLen), e))
            return 0;
        std::memcpy(digest, e.data(), e.size());
        return 1;
    });
}

int kUtilityPlugin::sm2Verify(const unsigned char* pubKeyBlock, int pubKeyBlockLen,
                              const unsigned char* digest, int digestLen,
                              const unsigned char* signature, int signatureLen)
{
    return guarded(-1, [&] {
        unsigned char xy[kSm2Crypto::kPointLen];
        unsigned char rs[kSm2Crypto::kRawSignatureLen];
        if (!pubKeyBlock || pubKeyBlockLen != static_cast<int>(kSm2Crypto::kKeyBlockLen)
            || !digest || digestLen != static_cast<int>(kSm2Crypto::kDigestLen) || !signature
            || signatureLen <= 0 || !kSm2Crypto::pointFromBlock(pubKeyBlock, xy)
            || !kSm2SignatureReader::read(signature, static_cast<std::size_t>(signatureLen), rs))
            return -1;
        const int rc = d->verifier.verify(xy, digest, rs);
        return rc == 1 ? 0 : (rc == 0 ? 1 : -1);
    });
}

unsigned char* kUtilityPlugin::sm2SignatureToDer(const unsigned char* rs, int rsLen, int* derLen)
{
    clearLen(derLen);
    return guarded<unsigned char*>(nullptr, [&]() -> unsigned char* {
        if (!rs || rsLen != static_cast<int>(kSm2Crypto::kRawSignatureLen) || !derLen)
            return nullptr;
        kHeld out = fresh(kSm2Crypto::kMaxDerSignatureLen);
        if (!out)
            return nullptr;
        *derLen = static_cast<int>(kSm2Crypto::signatureToDer(rs, out.get()));
        return d->keep(std::move(out));
    });
}

int kUtilityPlugin::rsaVerify(const unsigned char* cert, int certLen, const unsigned char* data,
                              int dataLen, const unsigned char* signature, int signatureLen)
{
    return guarded(0, [&] {
        if (!cert || certLen <= 0 || !data || dataLen < 0 || !signature || signatureLen <= 0)
            return 0;
        return kRsaCrypto::verify(cert, static_cast<std::size_t>(certLen), data,
                                  static_cast<std::size_t>(dataLen), signature,
                                  static_cast<std::size_t>(signatureLen))
            ? 1
            : 0;
    });
}

int kUtilityPlugin::bmpToBytes(const unsigned short* text, int count, char* out, int capacity)
{
    return guarded(0, [&] {
        if (!text || count <= 0 || !out || capacity <= 0)
            return 0;
        // The units arrive in DER byte order whatever the host's; read them as bytes.
        const auto* be = reinterpret_cast<const unsigned char*>(text);
        return static_cast<int>(kUtf16Text::toUtf8(be, static_cast<std::size_t>(count), out,
                                                    static_cast<std::size_t>(capacity)));
    });
}

int kUtilityPlugin::bmpToString(const unsigned short* text, int count, char* out, int capacity)
{
    return bmpToBytes(text, count, out, capacity);
}

char* kUtilityPlugin::base64Encode(const unsigned char* data, int len)
{
    return guarded<char*>(nullptr, [&]() -> char* {
        if (!data || len < 0)
            return nullptr;
        const std::size_t n = static_cast<std::size_t>(len);
        kHeld out = fresh(Base64EncodedLength(n) + 1);
        if (!out)
            return nullptr;
        Base64EncodeTo(data, n, reinterpret_cast<char*>(out.get()));
        return reinterpret_cast<char*>(d->keep(std::move(out)));
    });
}

unsigned char* kUtilityPlugin::base64Decode(const char* text, int len, int* outLen)
{
    clearLen(outLen);
    return guarded<unsigned char*>(nullptr, [&]() -> unsigned char* {
        if (!text || len <= 0 || !outLen)
            return nullptr;
        const std::size_t n = static_cast<std::size_t>(len);
        kHeld out = fresh(Base64DecodedMaxLength(n));
        std::size_t written = 0;
        // The one reading of outside Base64; a text without a digit gives nothing to hand back.
        if (!out || !Base64DecodeText(text, n, out.get(), &written) || written == 0)
            return nullptr;
        *outLen = static_cast<int>(written);
        return d->keep(std::move(out));
    });
}

unsigned char* kUtilityPlugin::symEncrypt(const unsigned char* key, int keyLen,
                                          const unsigned char* data, int len, int* outLen)
{
    clearLen(outLen);
    return guarded<unsigned char*>(nullptr, [&]() -> unsigned char* {
        if (!key || keyLen != static_cast<int>(kSymCipher::kKeyLen) || !data || len < 0
            || !outLen
            || static_cast<std::size_t>(len) > INT_MAX - kSymCipher::kSealOverhead)
            return nullptr;
        const std::size_t n = static_cast<std::size_t>(len);
        kHeld out = fresh(n + kSymCipher::kSealOverhead);
        if (!out || !d->sym.seal(key, data, n, out.get()))
            return nullptr;
        *outLen = static_cast<int>(n + kSymCipher::kSealOverhead);
        return d->keep(std::move(out));
    });
}

unsigned char* kUtilityPlugin::symDecrypt(const unsigned char* key, int keyLen,
                                          const unsigned char* data, int len, int* outLen)
{
    clearLen(outLen);
    return guarded<unsigned char*>(nullptr, [&]() -> unsigned char* {
        if (!key || keyLen != static_cast<int>(kSymCipher::kKeyLen) || !data || !outLen
            || len < static_cast<int>(kSymCipher::kSealOverhead))
            return nullptr;
        const std::size_t plainLen = static_cast<std::size_t>(len) - kSymCipher::kSealOverhead;
        kHeld out = fresh(plainLen);
        if (!out || !d->sym.open(key, data, static_cast<std::size_t>(len), out.get()))
            return nullptr;
        *outLen = static_cast<int>(plainLen);
        return d->keep(std::move(out));
    });
}

unsigned char* kUtilityPlugin::generateContentKey()
{
    return guarded<unsigned char*>(nullptr, [&]() -> unsigned char* {
        kHeld out = fresh(kSymCipher::kKeyLen);
        if (!out || RAND_priv_bytes(out.get(), kSymCipher::kKeyLen) <= 0)
            return nullptr;
        return d->keep(std::move(out));
    });
}

unsigned char* kUtilityPlugin::sm2EncryptKey(const unsigned char* key, int keyLen,
                                             const unsigned char* pubKey, int pubKeyLen)
{
    return guarded<unsigned char*>(nullptr, [&]() -> unsigned char* {
        unsigned char xy[kSm2Crypto::kPointLen];
        if (!key || keyLen != static_cast<int>(kSymCipher::kKeyLen) || !pubKey
            || pubKeyLen <= 0
            || !kSm2Crypto::pointFromRecipientKey(pubKey, static_cast<std::size_t>(pubKeyLen),
                                                  xy))
            return nullptr;
        kOssl<EVP_PKEY> recipient = kSm2Crypto::publicKey(xy);
        kHeld out = fresh(kSymCipher::kKeyLen + kSm2Cipher::kOverhead);
        if (!recipient || !out
            || !kSm2Cipher::encrypt(recipient.get(), key, kSymCipher::kKeyLen, out.get()))
            return nullptr;
        return d->keep(std::move(out));
    });
}

int kUtilityPlugin::encryptContent(bool sm4, const unsigned char* key, int keyLen,
                                   const unsigned char* in, int inLen, unsigned char* out,
                                   int* outLen)
{
    const int capacity = outLen ? *outLen : 0;
    clearLen(outLen);
    return guarded(0, [&] {
        if (!key || keyLen != static_cast<int>(kSymCipher::kKeyLen) || !in || inLen < 0 || !out
            || !outLen)
            return 0;
        const std::size_t n = static_cast<std::size_t>(inLen);
        const std::size_t needed = kSymCipher::paddedLength(n);
        if (capacity < 0 || needed > static_cast<std::size_t>(capacity))
            return 0;
        std::size_t written = 0;
        const auto alg = sm4 ? kSymCipher::Block::Sm4Ecb : kSymCipher::Block::Aes128Ecb;
        if (!d->sym.encryptBlocks(alg, key, nullptr, true, in, n, out, &written))
            return 0;
        *outLen = static_cast<int>(written);
        return 1;
    });
}

int kUtilityPlugin::sm4EncryptContent(const unsigned char* key, int keyLen,
                                      const unsigned char* in, int inLen, unsigned char* out,
                                      int* outLen)
{
    return encryptContent(true, key, keyLen, in, inLen, out, outLen);
}

int kUtilityPlugin::aesEncryptContent(const unsigned char* key, int keyLen,
                                      const unsigned char* in, int inLen, unsigned char* out,
                                      int* outLen)
{
    return encryptContent(false, key, keyLen, in, inLen, out, outLen);
}

int kUtilityPlugin::rsaEncryptKey(const unsigned char* pubKey, int pubKeyLen,
                                  const unsigned char* key, int keyLen, unsigned char* out,
                                  int* outLen)
{
    const int capacity = outLen ? *outLen : 0;
    clearLen(outLen);
    return guarded(0, [&] {
        if (!pubKey || pubKeyLen <= 0 || !key
            || keyLen != static_cast<int>(kSymCipher::kKeyLen) || !out || !outLen
            || capacity <= 0)
            return 0;
        const std::size_t written = kRsaCrypto::encrypt(
            pubKey, static_cast<std::size_t>(pubKeyLen), key, kSymCipher::kKeyLen, out,
            static_cast<std::size_t>(capacity));
        *outLen = static_cast<int>(written);
        return static_cast<int>(written);
    });
}
