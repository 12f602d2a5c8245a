// UTF-16BE to UTF-8.
#include "kUtf16Text.h"

#include <cstdint>

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

std::uint32_t unitAt(const unsigned char* be, std::size_t i)
{
    return (std::uint32_t{be[2 * i]} << 8) | be[2 * i + 1];
}

bool isHigh(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::size_t encodeUtf8(std::uint32_t cp, unsigned char* seq)
{
    if (cp < 0x80) {
        seq[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        seq[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        seq[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        seq[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        seq[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        seq[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    seq[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    seq[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    seq[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    seq[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

} // namespace

std::size_t kUtf16Text::toUtf8(const unsigned char* be, std::size_t units, char* out,
                               std::size_t capacity)
{
    std::size_t written = 0;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t cp = unitAt(be, i);
        if (isHigh(cp) && i + 1 < units && isLow(unitAt(be, i + 1))) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unitAt(be, i + 1) - 0xDC00);
            ++i;
        } else if (isHigh(cp) || isLow(cp)) {
            cp = kReplacement;
        }
        unsigned char seq[4];
        const std::size_t n = encodeUtf8(cp, seq);
        if (n > capacity - written)
            break;
        for (std::size_t k = 0; k < n; ++k)
            out[written++] = static_cast<char>(seq[k]);
    }
    return written;
}
