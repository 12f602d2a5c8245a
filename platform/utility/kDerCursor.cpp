// Bounded reader over DER bytes from outside.
#include "kDerCursor.h"

bool kDerCursor::take(std::size_t n, const unsigned char** bytes)
{
    if (n > m_len)
        return false;
    *bytes = m_data;
    m_data += n;
    m_len -= n;
    return true;
}

bool kDerCursor::readLength(std::uint64_t* len)
{
    const unsigned char* first = nullptr;
    if (!take(1, &first))
        return false;
    if (*first < 0x80) {
        *len = *first;
        return true;
    }
    // X.690 8.1.3.5: 0x80 is the indefinite form, never valid here; more than four
    // length octets cannot describe anything a 32-bit caller handed us.
    const std::size_t count = *first & 0x7Fu;
    const unsigned char* octets = nullptr;
    if (count == 0 || count > 4 || !take(count, &octets))
        return false;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = (value << 8) | octets[i];
    *len = value;
    return true;
}

bool kDerCursor::readElement(unsigned char tag, kDerCursor* content)
{
    kDerCursor probe = *this;
    const unsigned char* tagOctet = nullptr;
    std::uint64_t len = 0;
    if (!probe.take(1, &tagOctet) || *tagOctet != tag || !probe.readLength(&len))
        return false;
    if (len > probe.m_len)
        return false;
    const unsigned char* body = nullptr;
    if (!probe.take(static_cast<std::size_t>(len), &body))
        return false;
    *content = kDerCursor(body, static_cast<std::size_t>(len));
    *this = probe;
    return true;
}
