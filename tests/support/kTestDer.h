// Test-side DER writer: elements assembled by hand, independent of the system's own engine.
#pragma once

#include <initializer_list>
#include <string>

#include <QByteArray>
#include <QDateTime>

class kTestDer
{
public:
    kTestDer() = delete;

    // tag || shortest definite length || content.
    static QByteArray tlv(unsigned char tag, const QByteArray& content);
    // The same with the length in exactly lengthOctets long-form octets (1 to 4), as some
    // writers emit; X.690 DER would use the shortest form.
    static QByteArray tlvLongLength(unsigned char tag, const QByteArray& content, int lengthOctets);

    static QByteArray sequence(std::initializer_list<QByteArray> items);
    static QByteArray sequenceOf(const QList<QByteArray>& items);
    // INTEGER of a small non-negative value, minimal two's complement.
    static QByteArray integer(long long value);
    static QByteArray oid(const std::string& dotted);
    static QByteArray octets(const QByteArray& content);
    // BIT STRING with no unused bits.
    static QByteArray bits(const QByteArray& content);
    static QByteArray ia5(const QByteArray& text);
    static QByteArray utf8(const QByteArray& text);
    static QByteArray printable(const QByteArray& text);
    // UTCTime "YYMMDDhhmmssZ" and GeneralizedTime "YYYYMMDDhhmmssZ" of t (taken as UTC).
    static QByteArray utcTime(const QDateTime& t);
    static QByteArray generalizedTime(const QDateTime& t);
};
