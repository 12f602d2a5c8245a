// "kseal session": one loaded plug-in driven call by call.
#include "kSessionCommand.h"

#include <QIODevice>
#include <QTextStream>

#include "kLineText.h"
#include "kMethodCall.h"

namespace {

// Only space and tab separate words; a line break ends the line.
bool blank(char c) { return c == ' ' || c == '\t'; }

// Error answers are squeezed into one line, so that each call's answer stays one line.
QByteArray failure(const QString& message) { return kLineText::oneLine("error: " + message.toUtf8()); }

} // namespace

bool kSessionCommand::splitWords(const QByteArray& line, QList<QByteArray>& words, QString& error)
{
    // words is cleared first; after a failure it may still hold the words split before the error.
    words.clear();
    QByteArray word;
    bool inWord = false;
    const int size = line.size();
    for (int i = 0; i < size; ++i) {
        const char c = line[i];
        // Scanning stops at the first line break, and anything after it is ignored.
        if (c == '\n' || c == '\r')
            break;
        if (blank(c)) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        // Outside quotes, a backslash takes the next byte literally, but it cannot escape a line
        // break or the end of the line.
        if (c == '\\') {
            if (i + 1 >= size || line[i + 1] == '\n' || line[i + 1] == '\r') {
                error = QStringLiteral("line ends with a backslash");
                return false;
            }
            word += line[++i];
        } else if (c == '\'') {
            // Single quotes keep everything up to the next ', backslashes included.
            const int end = line.indexOf('\'', i + 1);
            if (end < 0) {
                error = QStringLiteral("unterminated single quote");
                return false;
            }
            word += line.mid(i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            bool closed = false;
            for (++i; i < size; ++i) {
                const char d = line[i];
                if (d == '"') {
                    closed = true;
                    break;
                }
                // Inside double quotes a backslash escapes only these (POSIX 2.2.3).
                if (d == '\\' && i + 1 < size
                    && (line[i + 1] == '$' || line[i + 1] == '`' || line[i + 1] == '"' || line[i + 1] == '\\'))
                    word += line[++i];
                else
                    word += d;
            }
            if (!closed) {
                error = QStringLiteral("unterminated double quote");
                return false;
            }
        } else {
            word += c;
        }
    }
    if (inWord)
        words << word;
    return true;
}

QByteArray kSessionCommand::answer(QObject* plugin, const QByteArray& line, qint64 maxArgumentBytes)
{
    const QByteArray trimmed = line.trimmed();
    // Blank lines and # lines give an empty answer. run skips them before calling, so this check
    // serves other callers.
    if (trimmed.isEmpty() || trimmed.startsWith('#'))
        return QByteArray();
    QList<QByteArray> words;
    QString error;
    // The untrimmed line is split; splitWords skips leading blanks itself.
    if (!splitWords(line, words, error))
        return failure(error);
    if (words.isEmpty())
        return failure(QStringLiteral("no method named"));
    // The line is parsed before the plug-in is checked, so a malformed line is reported even with
    // no plug-in.
    if (!plugin)
        return failure(QStringLiteral("no plug-in loaded"));
    kMethodCall call;
    call.setMaxArgumentBytes(maxArgumentBytes);
    const QByteArray method = words.takeFirst();
    // Standard input carries the calls themselves, so no argument may swallow it.
    for (const QByteArray& word : words)
        if (word == "@-")
            return failure(QStringLiteral("@- is not available in a session"));
    // prepare gets no input device here either, and any failure becomes a single error line.
    if (!call.prepare(plugin, method, words, nullptr, error) || !call.invoke(error))
        return failure(error);
    // An int answer is printed in decimal; status methods are not judged in a session.
    if (!call.returnsText())
        return QByteArray::number(call.number());
    return kLineText::oneLine(call.text());
}

int kSessionCommand::run(QObject* plugin, QIODevice* input, QTextStream& out, qint64 maxArgumentBytes)
{
    // With no input there are no calls, and the status is 0.
    if (!input)
        return 0;
    for (;;) {
        // One byte more than a full line with its line break tells an overlong line apart.
        QByteArray line = input->readLine(qint64(kMaxLineBytes) + 2);
        if (line.isEmpty())
            break;
        // Only a trailing \n is left out of the length; a \r before it counts toward it.
        const int content = line.size() - (line.endsWith('\n') ? 1 : 0);
        if (content > kMaxLineBytes) {
            // Drop the rest of the overlong line so that its tail is not read as a call.
            while (!line.endsWith('\n')) {
                line = input->readLine(qint64(kMaxLineBytes) + 2);
                if (line.isEmpty())
                    break;
            }
            // One error line answers the whole overlong line.
            out << failure(QStringLiteral("line longer than %1 bytes").arg(kMaxLineBytes)) << Qt::endl;
            continue;
        }
        const QByteArray trimmed = line.trimmed();
        // Skipped lines produce no output line at all.
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        out << QString::fromUtf8(answer(plugin, line, maxArgumentBytes)) << Qt::endl;
    }
    // Failures appear only in the output lines; both returns give 0.
    return 0;
}
