// The real type of a seal picture, named from its leading bytes whatever the stored type text says.
#pragma once

#include <QByteArray>
#include <QString>

class kPictureType
{
public:
    enum Type {
        Unknown,
        Png,
        Gif,
        Bmp,
        Jpeg,
        Ofd, // a zip package whose first entry is OFD.xml
        Zip, // any other zip package
    };

    kPictureType() = delete;

    // Reads only the leading bytes; never fails (Unknown for anything unrecognised).
    static Type detect(const QByteArray& bytes);
    // True when bytes open a zip archive (an OFD document or any other), the leading bytes of
    // a file being enough.
    static bool isPackage(const QByteArray& bytes);
    // The leading bytes of the file at path (empty when it does not open).
    static QByteArray head(const QString& path);
    // "png", "gif", "bmp", "jpeg", "ofd", "zip" or "unknown".
    static QString name(Type type);
    // Usual file suffix without the dot ("jpg" for JPEG, "bin" for Unknown).
    static QString suffix(Type type);
};
