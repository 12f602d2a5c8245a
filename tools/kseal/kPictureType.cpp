// The real type of a seal picture, named from its leading bytes whatever the stored type text says.
#include "kPictureType.h"

#include <cstring>

#include <QFile>

namespace {

bool startsWith(const QByteArray& bytes, const char* magic, int length)
{
    return bytes.size() >= length && std::memcmp(bytes.constData(), magic, static_cast<size_t>(length)) == 0;
}

unsigned readLe(const QByteArray& bytes, int offset, int width)
{
    unsigned value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

// "BM" alone is too weak a mark (any text may start so): the 14-byte file header must be
// followed by the size field of one of the DIB headers Windows defines.
bool isBmp(const QByteArray& bytes)
{
    if (!startsWith(bytes, "BM", 2) || bytes.size() < 18)
        return false;
    switch (readLe(bytes, 14, 4)) {
    case 12:  // BITMAPCOREHEADER
    case 40:  // BITMAPINFOHEADER
    case 52:  // BITMAPV2INFOHEADER
    case 56:  // BITMAPV3INFOHEADER
    case 64:  // OS22XBITMAPHEADER
    case 108: // BITMAPV4HEADER
    case 124: // BITMAPV5HEADER
        return true;
    default:
        return false;
    }
}

// Local file header (APPNOTE 4.3.7): 30 fixed bytes, the name length at offset 26, the name at 30.
bool firstEntryIsOfd(const QByteArray& bytes)
{
    static const char kName[] = "OFD.xml";
    const int nameLength = static_cast<int>(sizeof kName) - 1;
    if (bytes.size() < 30 + nameLength)
        return false;
    if (readLe(bytes, 26, 2) != static_cast<unsigned>(nameLength))
        return false;
    return bytes.mid(30, nameLength).compare(QByteArray(kName), Qt::CaseInsensitive) == 0;
}

} // namespace

kPictureType::Type kPictureType::detect(const QByteArray& bytes)
{
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n", 8))
        return Png;
    if (startsWith(bytes, "GIF87a", 6) || startsWith(bytes, "GIF89a", 6))
        return Gif;
    if (startsWith(bytes, "\xff\xd8\xff", 3))
        return Jpeg;
    if (isBmp(bytes))
        return Bmp;
    // An empty archive is only its end record.
    if (startsWith(bytes, "PK\x03\x04", 4))
        return firstEntryIsOfd(bytes) ? Ofd : Zip;
    if (startsWith(bytes, "PK\x05\x06", 4))
        return Zip;
    return Unknown;
}

bool kPictureType::isPackage(const QByteArray& bytes)
{
    const Type type = detect(bytes);
    return type == Ofd || type == Zip;
}

QByteArray kPictureType::head(const QString& path)
{
    QFile file(path);
    // A local header with the name "OFD.xml" fits in 64 bytes.
    return file.open(QIODevice::ReadOnly) ? file.read(64) : QByteArray();
}

QString kPictureType::name(Type type)
{
    switch (type) {
    case Png: return QStringLiteral("png");
    case Gif: return QStringLiteral("gif");
    case Bmp: return QStringLiteral("bmp");
    case Jpeg: return QStringLiteral("jpeg");
    case Ofd: return QStringLiteral("ofd");
    case Zip: return QStringLiteral("zip");
    case Unknown: break;
    }
    return QStringLiteral("unknown");
}

QString kPictureType::suffix(Type type)
{
    switch (type) {
    case Jpeg: return QStringLiteral("jpg");
    case Unknown: return QStringLiteral("bin");
    default: return name(type);
    }
}
