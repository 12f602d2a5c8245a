// Base64 encoder and decoder on malloc'ed buffers.
#include "kBase64.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kLogging.h"

namespace {

// Digits 0..63, then the pad character at index 64. Set once for the whole module.
constexpr const char* g_pszBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr unsigned char kNotInAlphabet = 0xFF;

constexpr std::array<unsigned char, 256> makeReverseTable()
{
    std::array<unsigned char, 256> table{};
    for (auto& v : table)
        v = kNotInAlphabet;
    for (unsigned char i = 0; i <= 64; ++i)
        table[static_cast<unsigned char>(g_pszBase64Alphabet[i])] = i;
    return table;
}
constexpr std::array<unsigned char, 256> g_btReverse = makeReverseTable();

char digit(unsigned int index)
{
    return g_pszBase64Alphabet[index & 63u];
}

} // namespace

void Base64EncodeTo(const unsigned char* in, std::size_t n, char* out)
{
    char* pOut = out;
    std::size_t i = 0;
    for (; n - i >= 3; i += 3) {
        const unsigned int b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        *pOut++ = digit(b0 >> 2);
        *pOut++ = digit(((b0 & 3u) << 4) | (b1 >> 4));
        *pOut++ = digit(((b1 & 15u) << 2) | (b2 >> 6));
        *pOut++ = digit(b2 & 63u);
    }
    const std::size_t nRest = n - i;
    if (nRest == 2) {
        const unsigned int b0 = in[i], b1 = in[i + 1];
        *pOut++ = digit(b0 >> 2);
        *pOut++ = digit(((b0 & 3u) << 4) | (b1 >> 4));
        *pOut++ = digit((b1 & 15u) << 2);
        *pOut++ = '=';
    } else if (nRest == 1) {
        const unsigned int b0 = in[i];
        *pOut++ = digit(b0 >> 2);
        *pOut++ = digit((b0 & 3u) << 4);
        *pOut++ = '=';
        *pOut++ = '=';
    }
    *pOut = '\0';
}

char* Base64Encode(const unsigned char* pbtData, std::size_t nDataLen)
{
    if (pbtData == nullptr) {
        qCDebug(lcJson, "argument error...... pbtdata is null.");
        return nullptr;
    }
    if (nDataLen == 0)
        return nullptr;

    const std::size_t nGroups = nDataLen / 3 + (nDataLen % 3 != 0 ? 1 : 0);
    // ceil(n/3)*4 + 1 must not wrap; a size that would is as impossible to allocate as any other.
    if (nGroups > (SIZE_MAX - 1) / 4) {
        qCDebug(lcJson, "memory not enough...........");
        return nullptr;
    }
    auto* pszOut = static_cast<char*>(std::calloc(nGroups * 4 + 1, 1));
    if (pszOut == nullptr) {
        qCDebug(lcJson, "memory not enough...........");
        return nullptr;
    }

    Base64EncodeTo(pbtData, nDataLen, pszOut);
    return pszOut;
}

unsigned char* Base64Decode(const char* pszBase64Code, std::size_t* pnDataLen)
{
    if (pszBase64Code == nullptr) {
        qCDebug(lcJson, "[Base64Decode] pszBase64Code == NULL.");
        return nullptr;
    }
    const std::size_t nBase64Len = std::strlen(pszBase64Code);
    if (nBase64Len % 4 != 0) {
        qCDebug(lcJson).nospace() << "[Base64Decode] nBase64Len = [" << nBase64Len << "]";
        return nullptr;
    }

    const std::size_t nGroups = nBase64Len / 4;
    auto* pbtOut = static_cast<unsigned char*>(std::calloc(nGroups * 3 + 1, 1));
    if (pbtOut == nullptr) {
        qCDebug(lcJson, "[Base64Decode] malloc error.");
        return nullptr;
    }

    const auto* pIn = reinterpret_cast<const unsigned char*>(pszBase64Code);
    unsigned char* pOut = pbtOut;
    for (std::size_t g = 0; g < nGroups; ++g, pIn += 4) {
        unsigned int btValue[4];
        for (int k = 0; k < 4; ++k) {
            btValue[k] = g_btReverse[pIn[k]];
            if (btValue[k] == kNotInAlphabet) {
                std::free(pbtOut);
                qCDebug(lcJson, "[Base64Decode] btValue[0] == 0xFF.");
                return nullptr;
            }
        }
        // A pad has index 64, whose low six bits are zero: it contributes nothing.
        *pOut++ = static_cast<unsigned char>((btValue[0] << 2) | ((btValue[1] >> 4) & 3u));
        *pOut++ = static_cast<unsigned char>(((btValue[1] & 15u) << 4) | ((btValue[2] >> 2) & 15u));
        *pOut++ = static_cast<unsigned char>(((btValue[2] & 3u) << 6) | (btValue[3] & 63u));
    }

    std::size_t nDataLen = nGroups * 3;
    if (nGroups > 0) {
        const char* pszLast = pszBase64Code + nBase64Len - 4;
        if (pszLast[2] == '=')
            nDataLen -= 2;
        else if (pszLast[3] == '=')
            nDataLen -= 1;
    }
    // Pads may leave stray bits after the data; clear them so the data is always NUL-terminated.
    std::memset(pbtOut + nDataLen, 0, nGroups * 3 + 1 - nDataLen);
    if (pnDataLen != nullptr)
        *pnDataLen = nDataLen;
    return pbtOut;
}

namespace {

// Character classes of outside Base64 text: a digit value 0..63, or one of these.
constexpr unsigned char kBlank = 0xFE;
constexpr unsigned char kPad = 0xFD;
constexpr unsigned char kForeign = 0xFF;

constexpr std::array<unsigned char, 256> makeTextTable()
{
    std::array<unsigned char, 256> table{};
    for (auto& v : table)
        v = kForeign;
    for (unsigned char i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(g_pszBase64Alphabet[i])] = i;
    table['='] = kPad;
    // What base64(1) and PEM bodies put between digits.
    table[' '] = kBlank;
    table['\t'] = kBlank;
    table['\r'] = kBlank;
    table['\n'] = kBlank;
    return table;
}
constexpr std::array<unsigned char, 256> g_btTextClass = makeTextTable();

} // namespace

bool Base64DecodeText(const char* text, std::size_t len, unsigned char* out, std::size_t* written)
{
    if ((text == nullptr && len != 0) || (out == nullptr && len >= 4) || written == nullptr)
        return false;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    std::size_t o = 0;
    std::uint32_t quantum = 0;
    unsigned int digits = 0; // digits of the current quantum, pads included
    unsigned int pads = 0;   // pads seen; once one is, only pads and blanks may follow
    for (std::size_t i = 0; i < len; ++i) {
        // Whole quantums of four digits, the common case, go at once.
        if (digits == 0 && pads == 0) {
            while (len - i >= 4) {
                const unsigned char a = g_btTextClass[in[i]], b = g_btTextClass[in[i + 1]],
                                    c = g_btTextClass[in[i + 2]], d = g_btTextClass[in[i + 3]];
                if ((a | b | c | d) & 0xC0) // a blank, a pad or a foreign byte: one by one
                    break;
                const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12)
                    | (std::uint32_t{c} << 6) | d;
                out[o++] = static_cast<unsigned char>(v >> 16);
                out[o++] = static_cast<unsigned char>(v >> 8);
                out[o++] = static_cast<unsigned char>(v);
                i += 4;
            }
            if (i == len)
                break;
        }
        const unsigned char c = g_btTextClass[in[i]];
        if (c == kBlank)
            continue;
        if (c == kForeign)
            return false;
        if (c == kPad) {
            // Only the third or fourth place of a quantum may be a pad.
            if (digits < 2)
                return false;
            ++pads;
            quantum <<= 6;
        } else {
            if (pads != 0)
                return false;
            quantum = (quantum << 6) | c;
        }
        if (++digits < 4)
            continue;
        if (pads == 2 && (quantum & 0xFFFFu) != 0)
            return false;
        if (pads == 1 && (quantum & 0xFFu) != 0)
            return false;
        out[o++] = static_cast<unsigned char>(quantum >> 16);
        if (pads < 2)
            out[o++] = static_cast<unsigned char>(quantum >> 8);
        if (pads < 1)
            out[o++] = static_cast<unsigned char>(quantum);
        quantum = 0;
        digits = 0;
        if (pads != 0)
            pads = 3; // a finished padded quantum: any later digit or pad is refused
    }
    // A quantum cut short: a missing pad, or a pad where nothing may follow.
    if (digits != 0)
        return false;
    *written = o;
    return true;
}

bool Base64DecodeStrict(const std::string& text, QByteArray& out)
{
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    QByteArray decoded(static_cast<int>(Base64DecodedMaxLength(text.size())), Qt::Uninitialized);
    std::size_t written = 0;
    if (!Base64DecodeText(text.data(), text.size(), reinterpret_cast<unsigned char*>(decoded.data()),
                             &written))
        return false;
    decoded.truncate(static_cast<int>(written));
    out = decoded;
    return true;
}
