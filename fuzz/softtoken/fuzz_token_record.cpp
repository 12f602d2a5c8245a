// Reads arbitrary bytes as each kind of token record; whatever reads must write back to the
// very same bytes (the format has one encoding), so a reader that accepts more than the
// writer produces, or reads a field wrongly, aborts.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    check<kTokenDevice>(bytes);
    check<kTokenIndex>(bytes);
    check<kTokenPins>(bytes);
    check<kTokenContainer>(bytes);
    return 0;
}
