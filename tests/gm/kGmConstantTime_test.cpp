// The constant-time check, run under valgrind's memcheck (ctest runs it so): private keys,
// nonces, SM4 keys and plaintext (of SM4 and of SM2 encryption) are marked undefined, so that any branch or memory index that
// depends on them is reported and fails the run. What the library publishes on purpose (a retry
// bit) and what the check compares (public keys, signatures, ciphertext) is marked defined
// first. Valgrind 3.19 runs neither AVX-512, GFNI nor VAES: SM4 is checked on the AES-NI and
// AVX2 + AES-NI paths, SM2 on both field variants.
#include <cstdio>
#include <cstring>
#include <vector>

#include <openssl/rand.h>
#include <valgrind/memcheck.h>

#include "kGmCpu.h"
#include "kGmCtHooks.h"
#include "kSm2.h"
#include "kSm2Encryption.h"
#include "kSm2PrivateKey.h"
#include "kSm2PublicKey.h"
#include "kSm4.h"

namespace {

int g_failures = 0;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++g_failures;
    }
}

void secret(const void* p, std::size_t n)
{
    VALGRIND_MAKE_MEM_UNDEFINED(p, n);
}

void published(const void* p, std::size_t n)
{
    VALGRIND_MAKE_MEM_DEFINED(p, n);
}

template <typename T>
T random()
{
    T v{};
    RAND_bytes(v.data(), static_cast<int>(v.size()));
    return v;
}

void checkSm2()
{
    const kSm2Digest e = random<kSm2Digest>();
    kSm2Scalar d = random<kSm2Scalar>();
    d[0] &= 0x7F; // within 1..n-2
    d[31] |= 1;
    kSm2Point expected{};
    check(kSm2::publicFromPrivate(d, expected, kGmEngine::OpenSsl), "OpenSSL's public key");

    kSm2Scalar hidden = d;
    secret(hidden.data(), hidden.size());
    kSm2Point xy{};
    check(kSm2::publicFromPrivate(hidden, xy, kGmEngine::Ours), "public key from a secret d");
    published(xy.data(), xy.size());
    check(xy == expected, "public key value");

    kSm2PrivateKey key;
    check(key.assign(hidden, kGmEngine::Ours), "key from a secret d");
    kSm2Point pub = key.publicPoint();
    published(pub.data(), pub.size());
    check(pub == expected, "key's public point");

    kSm2Signature rs{};
    check(key.sign(e, rs), "sign with a secret nonce");
    published(rs.data(), rs.size());
    check(kSm2::verify(expected, e, rs, kGmEngine::OpenSsl), "signature verifies");

    kSm2Scalar k = random<kSm2Scalar>();
    k[0] &= 0x7F;
    k[31] |= 1;
    secret(k.data(), k.size());
    check(key.signWithNonce(e, k, rs), "sign with a given secret nonce");
    published(rs.data(), rs.size());
    check(kSm2::verify(expected, e, rs, kGmEngine::OpenSsl), "signature with a given nonce verifies");

    kSm2PrivateKey generated;
    check(generated.generate(kGmEngine::Ours), "key generation");
    kSm2Point genPub = generated.publicPoint();
    published(genPub.data(), genPub.size());
    check(kSm2::isOnCurve(genPub, kGmEngine::OpenSsl), "generated key on the curve");
    check(generated.sign(e, rs), "sign with a generated key");
    published(rs.data(), rs.size());
    check(kSm2::verify(genPub, e, rs, kGmEngine::OpenSsl), "generated key's signature verifies");
}

// Encryption with a secret nonce and a secret message, decryption with a secret key; the
// ciphertext and the recovered message are published only to compare them.
void checkSm2Encryption()
{
    kSm2Scalar d = random<kSm2Scalar>();
    d[0] &= 0x7F;
    d[31] |= 1;
    kSm2Point xy{};
    check(kSm2::publicFromPrivate(d, xy, kGmEngine::OpenSsl), "OpenSSL's public key");
    std::vector<unsigned char> message(45);
    RAND_bytes(message.data(), static_cast<int>(message.size()));
    std::vector<unsigned char> hidden = message, cipher(message.size() + kSm2Encryption::kOverhead),
                               given(cipher.size()), back(message.size());
    secret(hidden.data(), hidden.size());
    check(kSm2Encryption::encrypt(xy, hidden.data(), hidden.size(), cipher.data()), "encryption");
    kSm2Scalar k = random<kSm2Scalar>();
    k[0] &= 0x7F;
    k[31] |= 1;
    secret(k.data(), k.size());
    check(kSm2Encryption::encryptWithNonce(xy, k, hidden.data(), hidden.size(), given.data()),
          "encryption with a given secret nonce");
    published(cipher.data(), cipher.size());
    published(given.data(), given.size());

    kSm2Scalar hiddenD = d;
    secret(hiddenD.data(), hiddenD.size());
    kSm2PrivateKey key;
    check(key.assign(hiddenD, kGmEngine::Ours), "key from a secret d");
    for (const auto* c : {&cipher, &given}) {
        check(kSm2Encryption::decrypt(key, c->data(), c->size(), back.data()), "decryption with a secret d");
        published(back.data(), back.size());
        check(back == message, "decrypted message");
    }
}

void checkSm4(kSm4::Path path)
{
    const kSm4::Key key = random<kSm4::Key>();
    kSm4 reference;
    check(reference.setKey(key, kSm4::Path::OpenSsl), "OpenSSL's SM4");
    for (std::size_t blocks : {1, 3, 4, 7, 8, 17, 40}) {
        std::vector<unsigned char> plain(blocks * 16);
        RAND_bytes(plain.data(), static_cast<int>(plain.size()));
        std::vector<unsigned char> expectEcb(plain.size()), expectCbc(plain.size()),
            expectCtr(plain.size() - 5);
        kSm4::Block iv = random<kSm4::Block>(), chain = iv, counter = iv;
        check(reference.encryptEcb(plain.data(), expectEcb.data(), blocks)
                  && reference.encryptCbc(chain, plain.data(), expectCbc.data(), blocks)
                  && reference.ctr(counter, plain.data(), expectCtr.data(), expectCtr.size()),
              "OpenSSL's SM4 output");

        kSm4::Key hiddenKey = key;
        std::vector<unsigned char> hiddenPlain = plain;
        secret(hiddenKey.data(), hiddenKey.size());
        secret(hiddenPlain.data(), hiddenPlain.size());
        kSm4 sm4;
        check(sm4.setKey(hiddenKey, path), "SM4 key schedule of a secret key");
        std::vector<unsigned char> ecb(plain.size()), cbc(plain.size()), ctr(expectCtr.size()),
            back(plain.size());
        chain = iv;
        counter = iv;
        check(sm4.encryptEcb(hiddenPlain.data(), ecb.data(), blocks)
                  && sm4.encryptCbc(chain, hiddenPlain.data(), cbc.data(), blocks)
                  && sm4.ctr(counter, hiddenPlain.data(), ctr.data(), ctr.size()),
              "SM4 encryption");
        // Decryption runs on secret ciphertext too: the data path is the same either way.
        chain = iv;
        check(sm4.decryptCbc(chain, cbc.data(), back.data(), blocks), "SM4-CBC decryption");
        published(ecb.data(), ecb.size());
        published(cbc.data(), cbc.size());
        published(ctr.data(), ctr.size());
        published(back.data(), back.size());
        check(ecb == expectEcb && cbc == expectCbc && ctr == expectCtr && back == plain,
              "SM4 output equals OpenSSL's");
    }
}

} // namespace

int main()
{
    kGmCtHooks::set(secret, published);
    for (kGmCpu::Field field : {kGmCpu::Field::Portable, kGmCpu::Field::Adx}) {
        kGmCpu::setField(field);
        checkSm2();
        checkSm2Encryption();
    }
    for (kSm4::Path path : {kSm4::Path::AesNi, kSm4::Path::Avx2AesNi})
        checkSm4(path);
    std::printf("%s: %d failures\n", RUNNING_ON_VALGRIND ? "under valgrind" : "not under valgrind",
                g_failures);
    return g_failures == 0 ? 0 : 1;
}
