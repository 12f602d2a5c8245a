// What the DER layer takes from outside.
#include "kAsnHooks.h"

#include <cstdint>

Q_LOGGING_CATEGORY(lcAsn, "kseal.asn", QtWarningMsg)

namespace {

// Installed once at load; the Host calls in on one thread at a time.
kAsnHooks::BmpConverter g_bmp = &kAsnHooks::builtinBmp;

} // namespace

// A null converter puts the built-in one back instead of leaving g_bmp null, so bmpConvert always
// has a function to call.
void kAsnHooks::setBmpConverter(BmpConverter converter) { g_bmp = converter ? converter : &builtinBmp; }

QByteArray kAsnHooks::bmpConvert(const QByteArray& content, BmpForm form) { return g_bmp(content, form); }

QByteArray kAsnHooks::builtinBmp(const QByteArray& content, BmpForm)
{
    // Integer division drops an odd last byte, so content[2 * i + 1] never reads past the end.
    const int count = content.size() / 2;
    const auto unit = [&content](int i) {
        return static_cast<uint32_t>((static_cast<unsigned char>(content[2 * i]) << 8)
                                     | static_cast<unsigned char>(content[2 * i + 1]));
    };
    QByteArray out;
    // Each unit yields at most three UTF-8 bytes; a surrogate pair is two units giving four bytes,
    // so count * 3 always covers the output.
    out.reserve(count * 3);
    for (int i = 0; i < count; ++i) {
        uint32_t cp = unit(i);
        // A high surrogate followed by a low one joins into one code point above U+FFFF. For
        // example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and ++i skips the low
        // unit.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD; // a lone surrogate
        }
        // RFC 3629 section 3.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}
