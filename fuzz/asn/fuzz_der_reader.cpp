// Walks arbitrary bytes with the header reader under each set of rules, and reads them as a time
// text under each caller's rules. Checks what the reader promises: it never moves on failure,
// every element it hands out lies inside the input, a strict header is also read by the lenient
// rules, and a time read is a valid instant.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kDerReader.h"
#include "kDerTime.h"

namespace {

void walk(kDerReader r, const kDerRules& rules, const uint8_t* begin, const uint8_t* end, int depth)
{
    while (!r.empty() && depth < 32) {
        // Offsets, not addresses, are compared: addresses change from run to run, and the
        // fuzzer learns from compared values, so comparing them would make a seeded run vary.
        const auto at = [begin](const uint8_t* p) { return static_cast<size_t>(p - begin); };
        const uint8_t* before = r.data();
        const size_t start = at(before);
        const size_t left = r.remaining();
        kDerHeader h;
        kDerReader content;
        if (!r.readAny(&h, &content, rules)) {
            if (at(r.data()) != start || r.remaining() != left)
                std::abort();
            return;
        }
        const size_t total = at(end);
        if (at(content.data()) > total || at(content.data()) + content.remaining() > total
            || r.remaining() + h.headerSize + h.length != left)
            std::abort();
        if (h.strict) {
            kDerHeader lenient;
            if (!kDerReader(before, left).peekHeader(&lenient, kDerRules::engine())
                || lenient.length != h.length)
                std::abort();
        }
        if (h.tag & 0x20)
            walk(content, rules, begin, end, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    for (const kDerRules& rules : {kDerRules::strict(), kDerRules::engine(), kDerRules::definite()})
        walk(kDerReader(data, size), rules, data, data + size, 0);

    if (size <= 64) {
        const std::string text(reinterpret_cast<const char*>(data), size);
        for (const kDerTimeRules& rules :
             {kDerTimeRules::engineUtcTime(), kDerTimeRules::engineGeneralizedTime(),
              kDerTimeRules::certificateUtcTime(), kDerTimeRules::sealTime(),
              kDerTimeRules::signatureText()}) {
            const QDateTime t = kDerTime::read(text, rules, -8 * 3600);
            if (t.isValid() && kDerTime::generalizedTimeText(t).empty() && t.date().year() <= 9999)
                std::abort();
        }
    }
    return 0;
}
