// JSON string escaping.
#include "kJsonString.h"

std::string kJsonString::escape(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\u00";
            out += hex[(c >> 4) & 0x0F];
            out += hex[c & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}
