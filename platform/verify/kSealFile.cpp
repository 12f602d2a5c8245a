// A seal or signature file as users hand it over: DER, or the Base64 of it (wrapped or PEM-armoured).
#include "kSealFile.h"

#include <QFile>

#include "kBase64.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isDigit64(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The text with PEM armour lines and blanks removed.
QByteArray compact(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    int lineStart = 0;
    while (lineStart < text.size()) {
        int lineEnd = text.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        int first = lineStart;
        while (first < lineEnd && isBlank(text.at(first)))
            ++first;
        if (!text.mid(first, 5).startsWith("-----")) {
            for (int i = first; i < lineEnd; ++i)
                if (!isBlank(text.at(i)))
                    out.append(text.at(i));
        }
        lineStart = lineEnd + 1;
    }
    return out;
}

} // namespace

bool kSealFile::decodeText(const QByteArray& text, QByteArray& bytes)
{
    const QByteArray digits = compact(text);
    if (digits.isEmpty() || digits.size() % 4 != 0)
        return false;
    int pads = 0;
    while (pads < 2 && digits.at(digits.size() - 1 - pads) == '=')
        ++pads;
    for (int i = 0; i < digits.size() - pads; ++i)
        if (!isDigit64(digits.at(i)))
            return false;
    // Padding is required here (the length check above); the shared decoder does the rest.
    return Base64DecodeStrict(digits.toStdString(), bytes);
}

bool kSealFile::decode(const QByteArray& content, QByteArray& der, QString& error)
{
    if (content.isEmpty()) {
        error = QStringLiteral("the file is empty");
        return false;
    }
    if (static_cast<unsigned char>(content.at(0)) == 0x30) {
        der = content;
        return true;
    }
    QByteArray bytes;
    if (!decodeText(content, bytes) || bytes.isEmpty()) {
        error = QStringLiteral("neither DER nor Base64 text");
        return false;
    }
    der = bytes;
    return true;
}

bool kSealFile::read(const QString& path, QByteArray& der, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read: %1").arg(file.errorString());
        return false;
    }
    if (file.size() > kMaxFileSize) {
        error = QStringLiteral("larger than %1 bytes").arg(kMaxFileSize);
        return false;
    }
    // The size check above does not hold for pipes and special files: cap the read too.
    const QByteArray content = file.read(kMaxFileSize + 1);
    if (content.size() > kMaxFileSize) {
        error = QStringLiteral("larger than %1 bytes").arg(kMaxFileSize);
        return false;
    }
    return decode(content, der, error);
}
