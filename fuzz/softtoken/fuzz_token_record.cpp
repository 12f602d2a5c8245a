// Reads arbitrary bytes as each kind of token record; whatever reads must write back to the
// very same bytes (the format has one encoding per version), so a reader that accepts more than
// the writer produces, or reads a field wrongly, aborts. PIN records of version 1 (written before
// scrypt) are written back as version 2, so they are compared field by field with the version 1
// layout instead.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kTokenRecord.h"

namespace {

template <typename Record>
void check(const std::string& bytes)
{
    Record record;
    if (kTokenRecord::decode(bytes, record) && kTokenRecord::encode(record) != bytes)
        std::abort();
}

void u32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(v >> shift));
}

// The version 1 layout of what was read: only PBKDF2 and no r or p fit in it.
std::string versionOne(const kTokenPins& pins)
{
    std::string out("KSTP\x01", 5);
    for (const kTokenPin* pin : {&pins.admin, &pins.user}) {
        if (pin->kdf != kTokenPin::Kdf::Pbkdf2HmacSha256 || pin->blockSize || pin->parallelism)
            std::abort();
        u32(out, pin->maxRetries);
        u32(out, pin->remaining);
        u32(out, pin->cost);
        u32(out, static_cast<std::uint32_t>(pin->salt.size()));
        out += pin->salt;
        u32(out, static_cast<std::uint32_t>(pin->wrappedKey.size()));
        out += pin->wrappedKey;
    }
    return out;
}

void checkPins(const std::string& bytes)
{
    kTokenPins pins;
    if (!kTokenRecord::decode(bytes, pins))
        return;
    const std::string written = kTokenRecord::encode(pins);
    if (bytes[4] == 2 ? written != bytes : versionOne(pins) != bytes)
        std::abort();
    kTokenPins again;
    if (!kTokenRecord::decode(written, again) || kTokenRecord::encode(again) != written)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    check<kTokenDevice>(bytes);
    check<kTokenIndex>(bytes);
    checkPins(bytes);
    check<kTokenContainer>(bytes);
    return 0;
}
