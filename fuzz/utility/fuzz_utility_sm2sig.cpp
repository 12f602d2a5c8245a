// libFuzzer target for the SM2 signature readers: what the lenient one reads must survive the
// strict DER round trip, the strict one takes only the writer's form, and the whole verify path
// must refuse garbage without harm.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kSm2Crypto.h"
#include "kSm2SignatureReader.h"
#include "kUtilityPlugin.h"

namespace {

// The key block of the curve's generator point: any valid point lets the whole path run.
const unsigned char kBlock[132] = {
    0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99,
    0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94, 0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71,
    0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77,
    0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53, 0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A,
    0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 512)
        return 0;
    unsigned char rs[64];
    if (kSm2SignatureReader::read(data, size, rs)) {
        unsigned char der[kSm2Crypto::kMaxDerSignatureLen];
        unsigned char again[64];
        const std::size_t n = kSm2Crypto::signatureToDer(rs, der);
        if (!kSm2SignatureReader::read(der, n, again) || std::memcmp(rs, again, 64) != 0)
            std::abort();
        // The strict reader takes exactly what the writer writes.
        if (!kSm2Crypto::signatureFromDer(der, n, again) || std::memcmp(rs, again, 64) != 0)
            std::abort();
    }
    // Whatever the strict reader takes is the writer's one form of it.
    if (kSm2Crypto::signatureFromDer(data, size, rs)) {
        unsigned char der[kSm2Crypto::kMaxDerSignatureLen];
        if (kSm2Crypto::signatureToDer(rs, der) != size || std::memcmp(der, data, size) != 0)
            std::abort();
    }
    static kUtilityPlugin util;
    const unsigned char digest[32] = {1};
    util.sm2Verify(kBlock, 132, digest, 32, data, static_cast<int>(size));
    return 0;
}
