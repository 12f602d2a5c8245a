// Text for one line of output: quoted arguments in messages, and the session's answer lines.
#pragma once

#include <QByteArray>
#include <QString>

// A reader of kseal's output takes a line break, or anything a line reader may take for one
// (vertical tab, form feed, the separators 0x1C to 0x1E, and U+0085, U+2028, U+2029, which
// Python's splitlines honours), as the end of a line. Text that came from outside never brings
// one along: a hostile argument quoted in a message cannot make the message look like two lines,
// the second a forged answer.
class kLineText
{
public:
    kLineText() = delete;

    // bytes in single quotes, escaped so that the quote shows exactly what was given: backslash
    // and quote as \\ and \', line feed, carriage return and tab as \n, \r and \t, any other
    // control byte, DEL and each byte that is not part of a UTF-8 character as \xHH, and U+0085,
    // U+2028 and U+2029 as \u0085, \u2028 and \u2029.
    static QString quoted(const QByteArray& bytes);

    // text as one line: line feed and carriage return become blanks (the line breaks of an
    // indented JSON answer), the other control bytes but tab, DEL and U+0085, U+2028 and U+2029
    // become JSON escapes (\u00XX, \u2028), which inside a JSON string mean the same character.
    static QByteArray oneLine(const QByteArray& text);
};
