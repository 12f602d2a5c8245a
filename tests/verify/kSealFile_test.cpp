// Seal and signature files: DER taken as it is, Base64 in the forms the base64 tool and PEM write.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "kSealFile.h"

namespace {

// 120 bytes starting with a SEQUENCE tag, so that its Base64 wraps at 76 columns.
QByteArray sample()
{
    QByteArray b(120, '\0');
    for (int i = 0; i < b.size(); ++i)
        b[i] = static_cast<char>(0x30 + i);
    return b;
}

QByteArray wrapped(const QByteArray& text, int columns, const char* eol)
{
    QByteArray out;
    for (int i = 0; i < text.size(); i += columns)
        out += text.mid(i, columns) + eol;
    return out;
}

TEST(SealFile, DecodesDerAndBase64Forms)
{
    const QByteArray der = sample();
    const QByteArray b64 = der.toBase64();
    const struct
    {
        const char* name;
        QByteArray content;
        bool ok;
    } cases[] = {
        {"DER as it is", der, true},
        {"one line", b64, true},
        {"one line and a line feed", b64 + "\n", true},
        {"wrapped at 76 (base64 tool)", wrapped(b64, 76, "\n"), true},
        {"wrapped at 64 with CRLF", wrapped(b64, 64, "\r\n"), true},
        {"PEM armour", "-----BEGIN SIGNATURE-----\n" + wrapped(b64, 64, "\n") + "-----END SIGNATURE-----\n", true},
        {"blanks between characters", b64.left(8) + " \t " + b64.mid(8), true},
        {"empty", QByteArray(), false},
        {"only blanks", QByteArray(" \n\t\r\n"), false},
        {"only armour", QByteArray("-----BEGIN X-----\n-----END X-----\n"), false},
        {"junk character", b64.left(8) + "!" + b64.mid(8), false},
        {"URL-safe alphabet", QByteArray(b64).replace('+', '-').replace('/', '_') + "A-__", false},
        {"pad inside", b64.left(4) + "AA==" + b64.mid(4), false},
        {"three pads", QByteArray("M==="), false},
        {"missing padding (length not a multiple of 4)", QByteArray("MAE"), false},
        {"one character short", b64.left(b64.size() - 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray out;
        QString error;
        EXPECT_EQ(kSealFile::decode(c.content, out, error), c.ok) << error.toStdString();
        if (c.ok) {
            EXPECT_EQ(out, der);
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

TEST(SealFile, ReadsUpToTheSizeLimitExactly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct
    {
        const char* name;
        qint64 size;
        bool ok;
    } cases[] = {
        {"at the limit", kSealFile::kMaxFileSize, true},
        {"one byte over", kSealFile::kMaxFileSize + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(dir.filePath(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x30", 1);
        ASSERT_TRUE(f.resize(c.size)); // sparse: cheap on disk
        f.close();
        QByteArray der;
        QString error;
        EXPECT_EQ(kSealFile::read(f.fileName(), der, error), c.ok) << error.toStdString();
        EXPECT_EQ(der.size(), c.ok ? c.size : 0);
    }
    QByteArray der;
    QString error;
    EXPECT_FALSE(kSealFile::read(dir.filePath("missing"), der, error));
    EXPECT_TRUE(error.startsWith("cannot read")) << error.toStdString();
}

} // namespace
