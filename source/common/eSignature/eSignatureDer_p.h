// Folder-private byte readers of the signature family: exact element slices, SM2 signature
// values and lenient signing-time texts.
#pragma once

#include <initializer_list>
#include <string>

#include <QByteArray>
#include <QDateTime>

class eSignatureDer
{
public:
    eSignatureDer() = delete;

    // The exact bytes (header included) of the element reached from the outermost element of
    // der by the child indices in path, read with the same length rules as the DER engine
    // (single-octet tags, length octets 0x80 to 0x84, 0x80 meaning 0; see kDerRules::engine). Every step is checked
    // against what remains; empty when an element is missing or does not fit.
    static QByteArray elementAt(const QByteArray& der, std::initializer_list<int> path);

    // r || s (64 bytes) from SEQUENCE { INTEGER r, INTEGER s }. INTEGERs are read as unsigned
    // magnitudes, so values written without the 00 pad and extra leading zeros are accepted.
    // Empty for anything else (a magnitude above 32 bytes, an empty INTEGER, trailing bytes).
    static QByteArray sm2SignatureToRaw(const QByteArray& der);

    // A signing time given as text: "YYMMDDhhmmss" (two-digit year, pivot 60) or at least
    // "YYYYMMDDhhmmss", each optionally followed by a fraction, "Z" or an offset, which are not
    // read. The fields are UTC; the result is in local time. Null for anything else.
    static QDateTime timeFromText(const std::string& text);
};
