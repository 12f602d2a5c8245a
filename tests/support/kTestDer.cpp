// Test-side DER writer.
#include "kTestDer.h"

#include <QList>

QByteArray kTestDer::tlv(unsigned char tag, const QByteArray& content)
{
    QByteArray out(1, static_cast<char>(tag));
    const int n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        QByteArray len;
        for (int v = n; v > 0; v >>= 8)
            len.prepend(static_cast<char>(v & 0xFF));
        out += static_cast<char>(0x80 | len.size());
        out += len;
    }
    return out + content;
}

QByteArray kTestDer::tlvLongLength(unsigned char tag, const QByteArray& content, int lengthOctets)
{
    QByteArray out(1, static_cast<char>(tag));
    out += static_cast<char>(0x80 | lengthOctets);
    for (int i = lengthOctets - 1; i >= 0; --i)
        out += static_cast<char>((content.size() >> (8 * i)) & 0xFF);
    return out + content;
}

QByteArray kTestDer::sequence(std::initializer_list<QByteArray> items)
{
    QByteArray content;
    for (const QByteArray& item : items)
        content += item;
    return tlv(0x30, content);
}

QByteArray kTestDer::sequenceOf(const QList<QByteArray>& items)
{
    QByteArray content;
    for (const QByteArray& item : items)
        content += item;
    return tlv(0x30, content);
}

QByteArray kTestDer::integer(long long value)
{
    QByteArray content;
    do {
        content.prepend(static_cast<char>(value & 0xFF));
        value >>= 8;
    } while (value > 0);
    if (static_cast<unsigned char>(content.at(0)) & 0x80)
        content.prepend('\0');
    return tlv(0x02, content);
}

QByteArray kTestDer::oid(const std::string& dotted)
{
    QList<unsigned long long> arcs;
    for (const QByteArray& part : QByteArray::fromStdString(dotted).split('.'))
        arcs << part.toULongLong();
    QByteArray content;
    if (arcs.size() >= 2) {
        content += static_cast<char>(arcs[0] * 40 + arcs[1]);
        for (int i = 2; i < arcs.size(); ++i) {
            QByteArray groups;
            unsigned long long v = arcs[i];
            groups.prepend(static_cast<char>(v & 0x7F));
            while (v >>= 7)
                groups.prepend(static_cast<char>(0x80 | (v & 0x7F)));
            content += groups;
        }
    }
    return tlv(0x06, content);
}

QByteArray kTestDer::octets(const QByteArray& content) { return tlv(0x04, content); }
QByteArray kTestDer::bits(const QByteArray& content) { return tlv(0x03, QByteArray(1, '\0') + content); }
QByteArray kTestDer::ia5(const QByteArray& text) { return tlv(0x16, text); }
QByteArray kTestDer::utf8(const QByteArray& text) { return tlv(0x0C, text); }
QByteArray kTestDer::printable(const QByteArray& text) { return tlv(0x13, text); }

QByteArray kTestDer::utcTime(const QDateTime& t)
{
    return tlv(0x17, t.toUTC().toString(QStringLiteral("yyMMddHHmmss'Z'")).toLatin1());
}

QByteArray kTestDer::generalizedTime(const QDateTime& t)
{
    return tlv(0x18, t.toUTC().toString(QStringLiteral("yyyyMMddHHmmss'Z'")).toLatin1());
}
