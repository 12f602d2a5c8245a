// Texts of the codes table.
#include "kCodes.h"

namespace {

constexpr kCodes::Entry kEntries[] = {
#define K_CODE(name, value, text) {#name, (value), text},
#define K_ALIAS(name, code)
#include "kCodes.def"
#undef K_CODE
#undef K_ALIAS
};

} // namespace

const kCodes::Entry* kCodes::begin() { return kEntries; }
const kCodes::Entry* kCodes::end() { return kEntries + count(); }
std::size_t kCodes::count() { return sizeof(kEntries) / sizeof(kEntries[0]); }

const char* kCodes::find(long code)
{
    for (const Entry& e : kEntries)
        if (e.value == code)
            return e.text;
    return nullptr;
}

std::string kCodes::text(long code)
{
    if (const char* t = find(code))
        return t;
    // Seal-server requests hand HTTP statuses through unchanged.
    if (code >= 100 && code <= 599)
        return "the seal server answered HTTP status " + std::to_string(code);
    return "unknown error " + std::to_string(code);
}
