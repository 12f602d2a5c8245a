// kseal session reads its calls from whatever a program writes: any line must split safely, and
// words written back in single quotes must split to the same words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kSessionCommand.h"

namespace {

QByteArray quoted(const QByteArray& word)
{
    QByteArray out = "'";
    for (const char c : word)
        out += c == '\'' ? QByteArray("'\\''") : QByteArray(1, c);
    return out + "'";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArray line(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QList<QByteArray> words;
    QString error;
    if (!kSessionCommand::splitWords(line, words, error))
        return 0;
    QByteArray again;
    for (const QByteArray& word : words) {
        // A line break ends a line, so a word holding one cannot be written back on one line.
        if (word.contains('\n') || word.contains('\r'))
            return 0;
        again += quoted(word) + ' ';
    }
    QList<QByteArray> back;
    if (!kSessionCommand::splitWords(again, back, error) || back != words)
        std::abort();
    return 0;
}
