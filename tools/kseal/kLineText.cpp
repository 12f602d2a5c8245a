// Text for one line of output.
#include "kLineText.h"

namespace {

const char kHex[] = "0123456789abcdef";

void appendHex(QByteArray& out, const char* prefix, unsigned value, int digits)
{
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 0xf];
}

// The length of the UTF-8 character at text[i] (RFC 3629: shortest forms, no surrogates, at most
// U+10FFFF), its code point into cp; 0 when the bytes there are not one.
int utf8At(const QByteArray& text, int i, unsigned& cp)
{
    const auto byte = [&](int k) { return static_cast<unsigned char>(text[k]); };
    const unsigned b0 = byte(i);
    int n = 0;
    unsigned min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if (b0 >= 0xc2 && b0 <= 0xdf) {
        n = 2, cp = b0 & 0x1f, min = 0x80;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        n = 3, cp = b0 & 0x0f, min = 0x800;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > text.size())
        return 0;
    for (int k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}

bool lineSeparator(unsigned cp) { return cp == 0x85 || cp == 0x2028 || cp == 0x2029; }

} // namespace

QString kLineText::quoted(const QByteArray& bytes)
{
    QByteArray out = "'";
    for (int i = 0; i < bytes.size();) {
        unsigned cp = 0;
        const int n = utf8At(bytes, i, cp);
        const char c = bytes[i];
        if (n == 0) {
            appendHex(out, "\\x", static_cast<unsigned char>(c), 2);
            ++i;
            continue;
        }
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (cp < 0x20 || cp == 0x7f) {
            appendHex(out, "\\x", cp, 2);
        } else if (lineSeparator(cp)) {
            appendHex(out, "\\u", cp, 4);
        } else {
            out += bytes.mid(i, n);
        }
        i += n;
    }
    out += '\'';
    return QString::fromUtf8(out);
}

QByteArray kLineText::oneLine(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (int i = 0; i < text.size();) {
        unsigned cp = 0;
        const int n = utf8At(text, i, cp);
        const char c = text[i];
        if (n == 0) {
            // Not UTF-8: no reader decodes it to a separator; kept as it is.
            out += c;
            ++i;
            continue;
        }
        if (c == '\n' || c == '\r')
            out += ' ';
        else if ((cp < 0x20 && c != '\t') || cp == 0x7f || lineSeparator(cp))
            appendHex(out, "\\u", cp, 4);
        else
            out += text.mid(i, n);
        i += n;
    }
    return out;
}
