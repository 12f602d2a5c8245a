// Strict Base64.
#include "kBase64Codec.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable()
{
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t)
        v = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}

constexpr std::array<std::uint8_t, 256> kDecode = makeDecodeTable();

std::uint8_t sextet(char c) { return kDecode[static_cast<unsigned char>(c)]; }

} // namespace

void kBase64Codec::encode(const unsigned char* in, std::size_t n, char* out)
{
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8)
            | in[i + 2];
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t{in[i]} << 16;
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (n - i == 2) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = '=';
    }
    *out = '\0';
}

bool kBase64Codec::decode(const char* text, std::size_t len, unsigned char* out,
                          std::size_t* written)
{
    if (len == 0 || len % 4 != 0)
        return false;
    std::size_t o = 0;
    const std::size_t last = len - 4;
    for (std::size_t i = 0; i < last; i += 4) {
        const std::uint8_t a = sextet(text[i]), b = sextet(text[i + 1]),
                           c = sextet(text[i + 2]), d = sextet(text[i + 3]);
        // Valid sextets are below 64; kInvalid sets the top bits.
        if ((a | b | c | d) & 0xC0)
            return false;
        const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12)
            | (std::uint32_t{c} << 6) | d;
        out[o++] = static_cast<unsigned char>(v >> 16);
        out[o++] = static_cast<unsigned char>(v >> 8);
        out[o++] = static_cast<unsigned char>(v);
    }
    // Final quantum: "xxxx", "xxx=" or "xx==".
    const char* q = text + last;
    const std::uint8_t a = sextet(q[0]), b = sextet(q[1]);
    if (a == kInvalid || b == kInvalid)
        return false;
    const std::uint32_t ab = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12);
    if (q[2] == '=' && q[3] == '=') {
        if (ab & 0xFFFF)
            return false;
        out[o++] = static_cast<unsigned char>(ab >> 16);
    } else if (q[3] == '=') {
        const std::uint8_t c = sextet(q[2]);
        if (c == kInvalid)
            return false;
        const std::uint32_t v = ab | (std::uint32_t{c} << 6);
        if (v & 0xFF)
            return false;
        out[o++] = static_cast<unsigned char>(v >> 16);
        out[o++] = static_cast<unsigned char>(v >> 8);
    } else {
        const std::uint8_t c = sextet(q[2]), d = sextet(q[3]);
        if (c == kInvalid || d == kInvalid)
            return false;
        const std::uint32_t v = ab | (std::uint32_t{c} << 6) | d;
        out[o++] = static_cast<unsigned char>(v >> 16);
        out[o++] = static_cast<unsigned char>(v >> 8);
        out[o++] = static_cast<unsigned char>(v);
    }
    *written = o;
    return true;
}
