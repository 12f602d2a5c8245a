// The toolkit's SM2 encryption on our engine against OpenSSL's on the same fuzzed inputs; any
// disagreement aborts. Input: a private scalar (32 bytes), a mode byte, then the rest:
//   0: the rest is a raw ciphertext (C1 || C3 || C2): both engines decrypt it alike or refuse it;
//   1: the rest is a message: each engine's ciphertext decrypts to it on the other;
//   2: the rest is a message, its last byte a position: OpenSSL's ciphertext of the message with
//      that byte flipped (unflipped when the position is 0) decrypts alike on both or on neither.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kGmEngine.h"
#include "kSm2.h"
#include "kSm2Cipher.h"
#include "kSm2Crypto.h"

namespace {

using Bytes = std::vector<unsigned char>;

void require(bool ok)
{
    if (!ok)
        std::abort();
}

// The plaintext on the engine given; empty when it does not decrypt.
Bytes decrypt(kGmEngine engine, EVP_PKEY* key, const Bytes& raw)
{
    kGmEngineChoice::set(engine);
    kSecureBytes plain;
    if (!kSm2Cipher::decrypt(key, raw.data(), raw.size(), plain))
        return {};
    require(!plain.empty());
    return Bytes(plain.data(), plain.data() + plain.size());
}

Bytes encrypt(kGmEngine engine, EVP_PKEY* key, const Bytes& message)
{
    kGmEngineChoice::set(engine);
    Bytes raw(message.size() + kSm2Cipher::kOverhead);
    require(kSm2Cipher::encrypt(key, message.data(), message.size(), raw.data()));
    return raw;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 34 || size > 33 + kSm2Cipher::kOverhead + kSm2Cipher::kMaxPlainLen)
        return 0;
    kSm2Scalar d;
    std::copy(data, data + 32, d.begin());
    kSm2Point xy;
    if (!kSm2::publicFromPrivate(d, xy, kGmEngine::OpenSsl))
        return 0;
    const kOssl<EVP_PKEY> key = kSm2Crypto::keyPair(d.data(), xy.data());
    if (!key)
        return 0; // d = n - 1: no SM2 key pair
    const unsigned mode = data[32] % 3;
    Bytes rest(data + 33, data + size);
    if (mode == 0) {
        require(decrypt(kGmEngine::Ours, key.get(), rest) == decrypt(kGmEngine::OpenSsl, key.get(), rest));
        return 0;
    }
    if (rest.size() > kSm2Cipher::kMaxPlainLen)
        return 0;
    if (mode == 1) {
        require(decrypt(kGmEngine::OpenSsl, key.get(), encrypt(kGmEngine::Ours, key.get(), rest)) == rest);
        require(decrypt(kGmEngine::Ours, key.get(), encrypt(kGmEngine::OpenSsl, key.get(), rest)) == rest);
        return 0;
    }
    const std::size_t position = rest.back();
    Bytes raw = encrypt(kGmEngine::OpenSsl, key.get(), rest);
    if (position)
        raw[position % raw.size()] ^= static_cast<unsigned char>(position | 1);
    const Bytes ours = decrypt(kGmEngine::Ours, key.get(), raw);
    require(ours == decrypt(kGmEngine::OpenSsl, key.get(), raw));
    require(!position ? ours == rest : ours.empty());
    return 0;
}
