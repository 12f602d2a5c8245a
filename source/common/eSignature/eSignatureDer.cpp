// Folder-private byte readers of the signature family.
#include "eSignatureDer_p.h"

#include <cstdint>
#include <cstring>

#include <QDate>
#include <QTime>

#include "kDerReader.h"

namespace {

const uint8_t* u8(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

int digitsAt(const std::string& t, std::size_t at, std::size_t count)
{
    if (t.size() < at + count)
        return -1;
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (t[i] < '0' || t[i] > '9')
            return -1;
        v = v * 10 + (t[i] - '0');
    }
    return v;
}

QDateTime utcFields(int year, const std::string& t, std::size_t at)
{
    const QDate date(year, digitsAt(t, at, 2), digitsAt(t, at + 2, 2));
    const QTime time(digitsAt(t, at + 4, 2), digitsAt(t, at + 6, 2), digitsAt(t, at + 8, 2));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC).toLocalTime();
}

std::size_t leadingDigits(const std::string& t)
{
    std::size_t n = 0;
    while (n < t.size() && t[n] >= '0' && t[n] <= '9')
        ++n;
    return n;
}

} // namespace

QByteArray eSignatureDer::elementAt(const QByteArray& der, std::initializer_list<int> path)
{
    const kDerRules rules = kDerRules::engine();
    kDerReader rest(u8(der), static_cast<size_t>(der.size()));
    const uint8_t* start = rest.data();
    kDerHeader h;
    kDerReader content;
    if (!rest.readAny(&h, &content, rules))
        return QByteArray();
    for (int index : path) {
        if (!(h.tag & 0x20) || index < 0)
            return QByteArray();
        kDerReader children = content;
        for (int i = 0; i <= index; ++i) {
            start = children.data();
            if (!children.readAny(&h, &content, rules))
                return QByteArray();
        }
    }
    return QByteArray(reinterpret_cast<const char*>(start), static_cast<int>(h.headerSize + h.length));
}

QByteArray eSignatureDer::sm2SignatureToRaw(const QByteArray& der)
{
    const kDerRules rules = kDerRules::engine();
    kDerReader in(u8(der), static_cast<size_t>(der.size()));
    kDerReader seq;
    if (!in.readElement(0x30, &seq, rules) || !in.empty())
        return QByteArray();
    QByteArray raw(64, '\0');
    for (int part = 0; part < 2; ++part) {
        kDerReader value;
        if (!seq.readElement(0x02, &value, rules) || value.empty())
            return QByteArray();
        // Read as an unsigned magnitude: the 00 pad and extra leading zeros go.
        while (!value.empty() && value.data()[0] == 0)
            (void)value.take(1, nullptr);
        const size_t magnitude = value.remaining();
        if (magnitude > 32)
            return QByteArray();
        std::memcpy(raw.data() + part * 32 + (32 - magnitude), value.data(), magnitude);
    }
    // The header promises nothing after s inside the SEQUENCE.
    return seq.empty() ? raw : QByteArray();
}

QDateTime eSignatureDer::timeFromText(const std::string& text)
{
    const std::size_t digits = leadingDigits(text);
    if (digits == 12) {
        const int yy = digitsAt(text, 0, 2);
        return utcFields(yy >= 60 ? 1900 + yy : 2000 + yy, text, 2);
    }
    if (digits >= 14)
        return utcFields(digitsAt(text, 0, 4), text, 4);
    return QDateTime();
}
