// JSON answers as text: re-indenting them and reading their "code".
#include "kJsonText.h"

#include <algorithm>
#include <memory>

#include <QRegularExpression>
#include <cjson/cJSON.h>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Deeper levels stay at this indent, so hostile nesting cannot square the output size.
constexpr int kMaxIndentDepth = 32;

void newLine(QByteArray& out, int depth)
{
    out += '\n';
    out += QByteArray(2 * std::min(depth, kMaxIndentDepth), ' ');
}

bool isStructural(char c) { return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':'; }

// Index of the next non-blank character at or after i, or size.
int skipSpace(const QByteArray& text, int i)
{
    while (i < text.size() && isSpace(text[i]))
        ++i;
    return i;
}

} // namespace

QByteArray kJsonText::indent(const QByteArray& json)
{
    const int start = skipSpace(json, 0);
    if (start == json.size() || (json[start] != '{' && json[start] != '['))
        return json;
    QByteArray out;
    int depth = 0;
    bool inString = false;
    // Blanks between two tokens (as in broken "1 2") are kept so that no tokens merge.
    bool blank = false;
    for (int i = start; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < json.size())
                out += json[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        if (isSpace(c)) {
            blank = true;
            continue;
        }
        if (blank && !out.isEmpty() && !isStructural(out.back()) && !isSpace(out.back()) && !isStructural(c))
            out += ' ';
        blank = false;
        switch (c) {
        case '"':
            inString = true;
            out += c;
            break;
        case '{':
        case '[': {
            out += c;
            const int next = skipSpace(json, i + 1);
            // Keep empty containers on one line.
            if (next < json.size() && json[next] == (c == '{' ? '}' : ']')) {
                out += json[next];
                i = next;
            } else {
                newLine(out, ++depth);
            }
            break;
        }
        case '}':
        case ']':
            if (depth > 0)
                --depth;
            newLine(out, depth);
            out += c;
            break;
        case ',':
            out += c;
            newLine(out, depth);
            break;
        case ':':
            out += ": ";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool kJsonText::envelopeCode(const QByteArray& json, long long& code)
{
    // cJSON rather than Qt's reader, which leaks when a key repeats with an object for a value
    // (found by fuzzing). With a key repeated, the first counts, as for the leading code below.
    const char* end = nullptr;
    const std::unique_ptr<cJSON, void (*)(cJSON*)> doc(
        cJSON_ParseWithLengthOpts(json.constData(), static_cast<std::size_t>(json.size()), &end, false), cJSON_Delete);
    const QByteArray rest = doc && end ? json.mid(static_cast<int>(end - json.constData())).trimmed() : QByteArray("-");
    if (cJSON_IsObject(doc.get()) && rest.isEmpty()) {
        const cJSON* value = cJSON_GetObjectItemCaseSensitive(doc.get(), "code");
        // A number outside long long's range has no code: converting it would be undefined.
        if (!cJSON_IsNumber(value) || !(value->valuedouble >= -9.0e18 && value->valuedouble <= 9.0e18))
            return false;
        code = static_cast<long long>(value->valuedouble);
        return true;
    }
    // Answers are built by concatenation and may hold unescaped texts that no JSON parser
    // accepts; the code always leads them.
    static const QRegularExpression lead(QStringLiteral("^\\s*\\{\\s*\"code\"\\s*:\\s*(-?\\d{1,18})"));
    const QRegularExpressionMatch m = lead.match(QString::fromUtf8(json));
    if (!m.hasMatch())
        return false;
    code = m.captured(1).toLongLong();
    return true;
}
