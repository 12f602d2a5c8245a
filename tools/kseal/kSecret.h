// A PIN or password held for one command, read from a file or standard input, wiped when done.
#pragma once

#include <string>

#include <QString>

class QIODevice;
class QTextStream;

struct kSecret
{
    // Longest secret read, in bytes; a longer line is cut there.
    static constexpr int kMaxLength = 255;
    // A PIN file is a line; anything much longer is not one.
    static constexpr qint64 kMaxFileBytes = 4096;

    std::string text;

    kSecret() = default;
    ~kSecret();
    kSecret(const kSecret&) = delete;
    kSecret& operator=(const kSecret&) = delete;

    // One line of input, its line break dropped. On a terminal (standard input is one) the
    // line is asked for with prompt on err and typed without echo. False when input is null or
    // the line is empty.
    bool readLine(QIODevice* input, const char* prompt, QTextStream& err);
    // The first line of the file at path, its line break dropped; false with why when the file
    // does not read, holds more than kMaxFileBytes or its first line is empty.
    bool readFile(const QString& path, QString& why);
};
