// Folder-private byte readers of the signature family.
#include "eSignatureDer_p.h"

#include <cstdint>

#include <QDate>
#include <QTime>

namespace {

// One element header at a cursor: tag, header size and content length.
struct Header
{
    uint8_t tag = 0;
    qint64 headerLen = 0;
    qint64 contentLen = 0;
};

// Reads the header at pos; the whole element must fit before end.
bool readHeader(const QByteArray& der, qint64 pos, qint64 end, Header* h)
{
    if (pos < 0 || end > der.size() || end - pos < 2)
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(der.constData()) + pos;
    h->tag = p[0];
    // Multi-octet tags (low bits 11111) are not part of what the engine reads.
    if ((h->tag & 0x1F) == 0x1F)
        return false;
    const uint8_t first = p[1];
    if (first < 0x80) {
        h->headerLen = 2;
        h->contentLen = first;
    } else if (first == 0x80) {
        // The engine reads the indefinite marker as length 0.
        h->headerLen = 2;
        h->contentLen = 0;
    } else {
        const int n = first & 0x7F;
        if (n > 4 || end - pos < 2 + n)
            return false;
        qint64 len = 0;
        for (int i = 0; i < n; ++i)
            len = (len << 8) | p[2 + i];
        h->headerLen = 2 + n;
        h->contentLen = len;
    }
    return h->contentLen <= end - pos - h->headerLen;
}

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
    Header h;
    qint64 pos = 0;
    if (!readHeader(der, pos, der.size(), &h))
        return QByteArray();
    for (int index : path) {
        if (!(h.tag & 0x20) || index < 0)
            return QByteArray();
        const qint64 end = pos + h.headerLen + h.contentLen;
        pos += h.headerLen;
        for (int i = 0;; ++i) {
            if (!readHeader(der, pos, end, &h))
                return QByteArray();
            if (i == index)
                break;
            pos += h.headerLen + h.contentLen;
        }
    }
    return der.mid(static_cast<int>(pos), static_cast<int>(h.headerLen + h.contentLen));
}

QByteArray eSignatureDer::sm2SignatureToRaw(const QByteArray& der)
{
    Header seq;
    if (!readHeader(der, 0, der.size(), &seq) || seq.tag != 0x30)
        return QByteArray();
    const qint64 end = seq.headerLen + seq.contentLen;
    if (end != der.size())
        return QByteArray();
    QByteArray raw(64, '\0');
    qint64 pos = seq.headerLen;
    for (int part = 0; part < 2; ++part) {
        Header in;
        if (!readHeader(der, pos, end, &in) || in.tag != 0x02 || in.contentLen < 1)
            return QByteArray();
        qint64 from = pos + in.headerLen;
        const qint64 to = from + in.contentLen;
        while (from < to && der.at(static_cast<int>(from)) == '\0')
            ++from;
        const qint64 magnitude = to - from;
        if (magnitude > 32)
            return QByteArray();
        for (qint64 i = 0; i < magnitude; ++i)
            raw[static_cast<int>(part * 32 + 32 - magnitude + i)] = der.at(static_cast<int>(from + i));
        pos = to;
    }
    return pos == end ? raw : QByteArray();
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
