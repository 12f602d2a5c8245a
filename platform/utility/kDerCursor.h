// Bounded reader over DER bytes from outside: one cursor, one checked take.
#pragma once

#include <cstddef>
#include <cstdint>

// Borrows the bytes; never reads past them. Definite lengths only (short or long form,
// at most four length octets, non-minimal forms accepted); no indefinite length.
class kDerCursor
{
public:
    kDerCursor() = default;
    kDerCursor(const unsigned char* data, std::size_t len) : m_data(data), m_len(data ? len : 0) {}

    const unsigned char* data() const { return m_data; }
    std::size_t remaining() const { return m_len; }
    bool empty() const { return m_len == 0; }

    // Hands out the next n bytes and moves past them; false (cursor unchanged) when fewer remain.
    [[nodiscard]] bool take(std::size_t n, const unsigned char** bytes);
    // Reads one element whose single tag octet is tag; content gets a cursor over its content.
    // False (cursor unchanged) on another tag, a broken length, or content beyond what remains.
    [[nodiscard]] bool readElement(unsigned char tag, kDerCursor* content);

private:
    const unsigned char* m_data = nullptr;
    std::size_t m_len = 0;
};
