// Checked cursor over DER bytes from outside.
#include "kDerReader.h"

bool kDerReader::take(size_t n, const uint8_t** out)
{
    if (n > m_left)
        return false;
    if (out)
        *out = m_data;
    m_data += n;
    m_left -= n;
    return true;
}

bool kDerReader::takeByte(uint8_t* b)
{
    const uint8_t* at = nullptr;
    if (!take(1, &at))
        return false;
    *b = *at;
    return true;
}

bool kDerReader::peekHeader(kDerHeader* h, const kDerRules& rules) const
{
    kDerReader c = *this;
    kDerHeader out;
    uint8_t first = 0;
    if (!c.takeByte(&out.tag) || (out.tag & 0x1F) == 0x1F || !c.takeByte(&first))
        return false;
    uint64_t length = 0;
    if (first < 0x80) {
        length = first;
    } else if (first == 0x80) {
        // X.690 8.1.3.6: the indefinite form; DER (10.1) never uses it.
        if (!rules.indefiniteAsZero)
            return false;
        out.strict = false;
    } else {
        const unsigned count = first & 0x7Fu;
        const uint8_t* octets = nullptr;
        if (count > rules.maxLengthOctets || count > 8 || !c.take(count, &octets))
            return false;
        for (unsigned i = 0; i < count; ++i)
            length = (length << 8) | octets[i];
        // X.690 10.1: the shortest form; a long form of a value below 0x80 or with a leading
        // zero octet is BER only.
        if (length < 0x80 || octets[0] == 0) {
            if (!rules.nonMinimalLength)
                return false;
            out.strict = false;
        }
    }
    // 64-bit: header plus a huge length must not wrap before the comparison.
    if (length > c.m_left || length > UINT32_MAX)
        return false;
    out.headerSize = static_cast<uint32_t>(m_left - c.m_left);
    out.length = static_cast<uint32_t>(length);
    if (h)
        *h = out;
    return true;
}

bool kDerReader::readAny(kDerHeader* h, kDerReader* content, const kDerRules& rules)
{
    kDerHeader hd;
    if (!peekHeader(&hd, rules))
        return false;
    const uint8_t* start = m_data + hd.headerSize;
    if (!take(static_cast<size_t>(hd.headerSize) + hd.length, nullptr))
        return false;
    if (content)
        *content = kDerReader(start, hd.length);
    if (h)
        *h = hd;
    return true;
}

bool kDerReader::readElement(uint8_t tag, kDerReader* content, const kDerRules& rules, kDerHeader* h)
{
    kDerHeader hd;
    if (!peekHeader(&hd, rules) || hd.tag != tag)
        return false;
    return readAny(h, content, rules);
}
