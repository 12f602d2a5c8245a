// Folder-private byte readers of the signature family.
#include "eSignatureDer_p.h"

#include <cstdint>
#include <cstring>

#include "kDerReader.h"
#include "kDerTime.h"

namespace {

const uint8_t* u8(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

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
    return kDerTime::read(text, kDerTimeRules::signatureText()).toLocalTime();
}
