// Picture types named from the bytes, at the exact length each mark needs.
#include <gtest/gtest.h>

#include "kPictureType.h"

namespace {

// Builds a byte string from int values, keeping the low byte of each, so marks with bytes above
// 0x7f such as 0x89 or 0xff can be written as numbers.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(static_cast<char>(v));
    return b;
}

// "BM", 12 bytes of file header rest, then the DIB header size (little-endian, 4 bytes).
QByteArray bmp(unsigned dibSize, int keep = 18)
{
    // 2 + 12 bytes put the size field at offset 14; bmp(40) appends 0x28 0x00 0x00 0x00 for 18
    // bytes in all, and keep = 17 drops the last of them.
    QByteArray b = "BM" + QByteArray(12, '\0');
    for (int i = 0; i < 4; ++i)
        b.append(static_cast<char>((dibSize >> (8 * i)) & 0xff));
    return b.left(keep);
}

// A local file header whose entry is named name (name length at offset 26).
QByteArray zipEntry(const QByteArray& name, int keep = -1)
{
    // Local file header signature plus 22 zero bytes reaches offset 26, where the name length
    // goes.
    QByteArray b = QByteArray("PK\x03\x04", 4) + QByteArray(22, '\0');
    // Name length low byte first: "OFD.xml" writes 0x07 0x00.
    b.append(static_cast<char>(name.size() & 0xff)).append(static_cast<char>(name.size() >> 8));
    // Two zero bytes of extra-field length, so the name starts at offset 30; a 7-byte name makes
    // 37 bytes, and keep = 36 cuts its last character.
    b.append(QByteArray(2, '\0')).append(name);
    return keep < 0 ? b : b.left(keep);
}

// Each mark must be present in full: one byte short or one byte wrong gives Unknown. A zip whose
// OFD.xml name is cut, or any other entry, is still Zip; the OFD name matches in any case.
TEST(PictureType, DetectsFromLeadingBytes)
{
    const QByteArray png = bytes({0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a});
    const struct
    {
        const char* name;
        QByteArray data;
        kPictureType::Type type;
    } cases[] = {
        {"empty", QByteArray(), kPictureType::Unknown},
        {"PNG mark exactly", png, kPictureType::Png},
        {"PNG mark one short", png.left(7), kPictureType::Unknown},
        {"PNG mark, last byte wrong", png.left(7) + "\x0b", kPictureType::Unknown},
        {"GIF87a", "GIF87a", kPictureType::Gif},
        {"GIF89a and data", "GIF89a\x01\x00", kPictureType::Gif},
        {"GIF88a", "GIF88a", kPictureType::Unknown},
        {"GIF8 one short", "GIF89", kPictureType::Unknown},
        {"JPEG mark exactly", bytes({0xff, 0xd8, 0xff}), kPictureType::Jpeg},
        {"JPEG mark one short", bytes({0xff, 0xd8}), kPictureType::Unknown},
        {"BMP info header", bmp(40), kPictureType::Bmp},
        {"BMP core header", bmp(12), kPictureType::Bmp},
        {"BMP v5 header", bmp(124), kPictureType::Bmp},
        {"BMP one byte short", bmp(40, 17), kPictureType::Unknown},
        {"BM and an unknown header size", bmp(41), kPictureType::Unknown},
        {"BM text", "BM is not a picture", kPictureType::Unknown},
        {"OFD package", zipEntry("OFD.xml"), kPictureType::Ofd},
        {"OFD name in other case", zipEntry("ofd.XML"), kPictureType::Ofd},
        {"OFD name one byte short", zipEntry("OFD.xml", 36), kPictureType::Zip},
        {"zip of something else", zipEntry("Doc_0/Page.xml"), kPictureType::Zip},
        {"zip local header only", QByteArray("PK\x03\x04", 4), kPictureType::Zip},
        {"empty zip", QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'), kPictureType::Zip},
        {"PK alone", "PK", kPictureType::Unknown},
        {"stored text says png", "png", kPictureType::Unknown},
    };
    // SCOPED_TRACE puts the case name on any failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kPictureType::detect(c.data), c.type);
    }
}

// Unknown still has a name and the suffix "bin", and a type's suffix may differ from its name, as
// jpeg and jpg do.
TEST(PictureType, NamesAndSuffixes)
{
    EXPECT_EQ(kPictureType::name(kPictureType::Jpeg), "jpeg");
    EXPECT_EQ(kPictureType::suffix(kPictureType::Jpeg), "jpg");
    EXPECT_EQ(kPictureType::name(kPictureType::Ofd), "ofd");
    EXPECT_EQ(kPictureType::name(kPictureType::Unknown), "unknown");
    EXPECT_EQ(kPictureType::suffix(kPictureType::Unknown), "bin");
}

} // namespace
