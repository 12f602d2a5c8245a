// "kseal session": one loaded plug-in driven call by call, one line in and one line out.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "kMethodCall.h"

class QIODevice;
class QObject;
class QTextStream;

class kSessionCommand
{
public:
    kSessionCommand() = delete;

    // Longest line read, without its line break; a longer one is answered as malformed and
    // skipped whole.
    static constexpr int kMaxLineBytes = 1 << 20;

    // Splits line into words as a POSIX shell does without expansions: blanks (space, tab)
    // separate words; '...' keeps everything literally; "..." keeps everything, a backslash
    // escaping only $ ` " \ and a line break; an unquoted backslash keeps the next byte. A line
    // break ends the line. False with a message for an unterminated quote or a trailing
    // backslash.
    static bool splitWords(const QByteArray& line, QList<QByteArray>& words, QString& error);

    // Reads calls "METHOD ARG..." from input until its end, skipping blank lines and lines
    // whose first non-blank byte is '#'. For each call writes exactly one line and flushes:
    // the JSON answer, the int answer in decimal, or "error: MESSAGE" for a line that cannot be
    // called; nothing in it can end the line early (kLineText::oneLine, arguments quoted in a
    // message escaped). Arguments expand as for "call" (up to maxArgumentBytes each), except
    // "@-": the input is the session's. Returns 0.
    static int run(QObject* plugin, QIODevice* input, QTextStream& out,
                   qint64 maxArgumentBytes = kMethodCall::kDefaultMaxArgumentBytes);

    // One answer line for line (without its line break), as run() writes it; empty for a
    // line that is skipped.
    static QByteArray answer(QObject* plugin, const QByteArray& line,
                             qint64 maxArgumentBytes = kMethodCall::kDefaultMaxArgumentBytes);
};
