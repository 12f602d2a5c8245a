// Answers carry texts taken from seals and certificates: any bytes must indent and parse safely.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kJsonText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArray answer(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QByteArray pretty = kJsonText::indent(answer);
    long long code = 0;
    const bool found = kJsonText::envelopeCode(answer, code);
    // Indenting only moves blanks around outside strings: the code must read the same.
    long long again = 0;
    if (found && (!kJsonText::envelopeCode(pretty, again) || again != code) && answer.trimmed().startsWith('{'))
        std::abort();
    return 0;
}
