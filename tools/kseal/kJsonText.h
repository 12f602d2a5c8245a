// JSON answers as text: re-indenting them and reading their "code".
#pragma once

#include <QByteArray>

class kJsonText
{
public:
    kJsonText() = delete;

    // Indents an object or array by two spaces per level, keeping member order and the
    // exact number and string texts. Text that does not open with '{' or '[' comes back as is.
    static QByteArray indent(const QByteArray& json);
    // The integer "code" member of an answer object; false when there is none.
    static bool envelopeCode(const QByteArray& json, long long& code);
};
