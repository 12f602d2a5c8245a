// The "kseal picture" subcommand: the picture of a seal (or of a signature's seal) written to a file.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTextStream>

class kPictureCommand
{
public:
    kPictureCommand() = delete;

    // args: everything after "picture": FILE -o OUT. FILE holds a seal (DER, its Base64, or a
    // general seal's JSON) or an electronic signature. Writes the picture bytes unchanged to
    // OUT and one line naming the real type (from the bytes) beside the stored type text.
    // Returns 0 written, 1 no picture or the file does not read or OUT cannot be written,
    // 2 usage error.
    static int run(const QStringList& args, QTextStream& out, QTextStream& err);

    // The picture held by content (as FILE above) and the stored type text; false with a
    // reason when content holds no seal or the seal no picture.
    [[nodiscard]] static bool extract(const QByteArray& content, QByteArray& picture, QByteArray& storedType,
                                      QString& error);

    static QString usage();
};
