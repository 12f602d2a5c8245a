// A seal or signature file as users hand it over: DER, or the Base64 of it (wrapped or PEM-armoured).
#pragma once

#include <QByteArray>
#include <QString>

class kSealFile
{
public:
    // Larger files are refused before reading: no seal or signature comes near this.
    static constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

    kSealFile() = delete;

    // Reads path and returns its DER bytes in der. Content starting with a SEQUENCE tag is
    // taken as DER; anything else must be Base64 text (see decodeText). False with a one-line
    // reason in error when the file cannot be read, is empty, too large, or neither form.
    [[nodiscard]] static bool read(const QString& path, QByteArray& der, QString& error);

    // The DER form of content (see read); false with a reason otherwise.
    [[nodiscard]] static bool decode(const QByteArray& content, QByteArray& der, QString& error);

    // Base64 as the base64 tool and PEM bodies write it: the standard alphabet with its
    // padding, blanks and line breaks anywhere ignored, lines starting with "-----" (PEM
    // armour) skipped. Anything else (other characters, padding inside, a length that is
    // not a multiple of 4 once blanks are dropped, nothing at all) gives false.
    [[nodiscard]] static bool decodeText(const QByteArray& text, QByteArray& bytes);
};
