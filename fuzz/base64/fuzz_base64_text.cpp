// Reads arbitrary text as outside Base64: what is read fits the room asked for, and re-encoding
// gives back the text without its blanks (the reading is one-to-one apart from them).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kBase64.h"

namespace {
struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    std::vector<unsigned char> out(Base64DecodedMaxLength(size) + 1);
    std::size_t written = 0;
    if (!Base64DecodeText(text, size, out.data(), &written))
        return 0;
    if (written > Base64DecodedMaxLength(size))
        std::abort();
    std::string digits;
    for (size_t i = 0; i < size; ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
            digits += text[i];
    if (written == 0) {
        if (!digits.empty())
            std::abort();
        return 0;
    }
    std::unique_ptr<char, FreeDeleter> again(Base64Encode(out.data(), written));
    if (!again || digits != again.get())
        std::abort();
    return 0;
}
