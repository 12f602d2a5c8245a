// What the DER layer takes from outside: the BMPString converter and its diagnostic category.
#pragma once

#include <QByteArray>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcAsn)

class kAsnHooks
{
public:
    kAsnHooks() = delete;

    enum class BmpForm { Bytes, String };

    // BMPString content (big-endian UTF-16, X.690 8.23.8) to text. The plug-in installs one that
    // asks the utility peer when it loads; until then the built-in conversion below is used.
    using BmpConverter = QByteArray (*)(const QByteArray& content, BmpForm form);
    static void setBmpConverter(BmpConverter converter);
    static QByteArray bmpConvert(const QByteArray& content, BmpForm form);

    // Built-in: UTF-8 of the UTF-16BE units; a lone surrogate becomes U+FFFD, an odd last byte
    // is dropped. The same for both forms.
    static QByteArray builtinBmp(const QByteArray& content, BmpForm form);
};
