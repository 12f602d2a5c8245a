// The lenient reader of SM2 signatures from outside, on the tree's one DER header reader.
#include "kSm2SignatureReader.h"

#include <cstring>

#include "kDerCursor.h"
#include "kSm2Crypto.h"

namespace {

constexpr unsigned char kTagInteger = 0x02;
constexpr unsigned char kTagSequence = 0x30;

// One INTEGER read as an unsigned magnitude, right-aligned into 32 bytes.
bool readMagnitude(kDerCursor* seq, unsigned char* out)
{
    kDerCursor content;
    if (!seq->readElement(kTagInteger, &content) || content.empty())
        return false;
    const std::size_t n = content.remaining();
    const unsigned char* bytes = nullptr;
    if (!content.take(n, &bytes))
        return false;
    std::size_t skip = 0;
    while (skip < n && bytes[skip] == 0)
        ++skip;
    const std::size_t mag = n - skip;
    if (mag > kSm2Crypto::kCoordLen)
        return false;
    std::memset(out, 0, kSm2Crypto::kCoordLen - mag);
    if (mag)
        std::memcpy(out + kSm2Crypto::kCoordLen - mag, bytes + skip, mag);
    return true;
}

} // namespace

bool kSm2SignatureReader::read(const unsigned char* der, std::size_t len, unsigned char* rs)
{
    kDerCursor input(der, len);
    kDerCursor seq;
    return input.readElement(kTagSequence, &seq) && input.empty() && readMagnitude(&seq, rs)
        && readMagnitude(&seq, rs + kSm2Crypto::kCoordLen) && seq.empty();
}
