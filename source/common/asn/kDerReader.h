// Checked cursor over DER bytes from outside: the one element-header reader of the tree.
#pragma once

#include <cstddef>
#include <cstdint>

// How far a caller bends from strict DER (X.690 10.1, 8.1.3). Each leniency read is reported
// through kDerHeader::strict, so a caller can tell that the input was not DER.
struct kDerRules
{
    // 0x80 (the indefinite form, which DER forbids) read as a definite length 0.
    bool indefiniteAsZero;
    // Most long-form length octets accepted; more is refused (at most 8).
    unsigned maxLengthOctets;
    // Long forms DER forbids (below 0x80, or with a leading zero octet) accepted.
    bool nonMinimalLength;

    // X.690 DER only.
    static constexpr kDerRules strict() { return {false, 4, false}; }
    // What the DER engine has always read: 0x80 as 0, any long form of 1 to 4 octets.
    static constexpr kDerRules engine() { return {true, 4, true}; }
    // Definite lengths of 1 to 4 long-form octets, minimal or not; no indefinite length.
    static constexpr kDerRules definite() { return {false, 4, true}; }
};

// One element header. Multi-octet tags (low bits 11111) are never read.
struct kDerHeader
{
    uint8_t tag = 0;
    uint32_t headerSize = 0;
    uint32_t length = 0;
    // False when only a leniency of the rules let the header through.
    bool strict = true;
};

// Borrows the bytes, never reads past them and never moves on failure.
class kDerReader
{
public:
    kDerReader() = default;
    kDerReader(const uint8_t* data, size_t len) : m_data(data), m_left(data ? len : 0) {}

    const uint8_t* data() const { return m_data; }
    size_t remaining() const { return m_left; }
    bool empty() const { return m_left == 0; }

    // The next n bytes (out may be null) and moves past them; false when fewer remain.
    [[nodiscard]] bool take(size_t n, const uint8_t** out);
    [[nodiscard]] bool takeByte(uint8_t* b);

    // Header of the next element, whose content must fit in what remains; does not move.
    [[nodiscard]] bool peekHeader(kDerHeader* h, const kDerRules& rules) const;
    // Reads one element: its header into h (may be null), its content into content (may be
    // null), and moves past it.
    [[nodiscard]] bool readAny(kDerHeader* h, kDerReader* content, const kDerRules& rules);
    // The same for an element whose tag octet must be tag.
    [[nodiscard]] bool readElement(uint8_t tag, kDerReader* content, const kDerRules& rules,
                                   kDerHeader* h = nullptr);

private:
    const uint8_t* m_data = nullptr;
    size_t m_left = 0;
};
