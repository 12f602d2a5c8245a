// Seals and electronic signatures assembled by hand and signed with OpenSSL.
#include "kTestSignatureMaker.h"

#include "kTestDer.h"

namespace {
using D = kTestDer;
}

kTestSignatureMaker::kTestSignatureMaker()
    : m_signerCert(m_signer.selfSignedCert(QStringLiteral("Document Signer"))),
      m_makerCert(m_maker.selfSignedCert(QStringLiteral("Seal Maker")))
{
}

QDateTime kTestSignatureMaker::fixedTime()
{
    return QDateTime(QDate(2031, 3, 2), QTime(4, 5, 6), Qt::UTC);
}

QByteArray kTestSignatureMaker::bitStringTime(const QDateTime& t)
{
    return D::bits(t.toUTC().toString(QStringLiteral("yyMMddHHmmss'Z'")).toLatin1());
}

QByteArray kTestSignatureMaker::makeSeal(int version) const
{
    SealParts parts;
    parts.version = version;
    return makeSeal(parts);
}

QByteArray kTestSignatureMaker::makeSeal(const SealParts& p) const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime created = p.createDate.isNull() ? now.addDays(-1) : p.createDate;
    const QDateTime start = p.validStart.isNull() ? now.addDays(-1) : p.validStart;
    const QDateTime end = p.validEnd.isNull() ? now.addDays(365) : p.validEnd;
    QList<QByteArray> certs;
    for (const QByteArray& c : (p.certs.isEmpty() ? QList<QByteArray>{m_signerCert} : p.certs))
        certs << D::octets(c);
    QList<QByteArray> digests;
    for (const auto& d : p.certDigests)
        digests << D::sequence({D::printable(d.first), D::octets(d.second)});
    const QByteArray picture = D::sequence({D::ia5(p.imageType), D::octets(p.image),
                                            D::integer(p.width), D::integer(p.height)});
    const std::string algo = "1.2.156.10197.1.501";
    const QByteArray makerCert = p.makerCert.isEmpty() ? m_makerCert : p.makerCert;
    const int headerVersion = p.headerVersion >= 0 ? p.headerVersion : p.version;
    if (p.version == 2) {
        const QByteArray info = D::sequence(
            {D::sequence({D::ia5("ES"), D::integer(headerVersion), D::ia5("tester")}), D::ia5(p.esID),
             D::sequence({D::integer(p.sealType), D::utf8(p.name), D::sequenceOf(certs),
                          D::utcTime(created), D::utcTime(start), D::utcTime(end)}),
             picture});
        const QByteArray signedPart = D::sequence({info, D::octets(makerCert), D::oid(algo)});
        return D::sequence({info, D::sequence({D::octets(makerCert), D::oid(algo),
                                               D::bits(makerValue(signedPart, p))})});
    }
    const QByteArray info = D::sequence(
        {D::sequence({D::ia5("ES"), D::integer(headerVersion), D::ia5("tester")}), D::ia5(p.esID),
         D::sequence({D::integer(p.sealType), D::utf8(p.name),
                      D::integer(p.certListType >= 0 ? p.certListType : p.certDigests.isEmpty() ? 1 : 2),
                      p.certDigests.isEmpty() ? D::sequenceOf(certs) : D::sequenceOf(digests),
                      D::generalizedTime(created), D::generalizedTime(start),
                      D::generalizedTime(end)}),
         picture, D::sequence({})});
    return D::sequence({info, D::octets(makerCert), D::oid(algo), D::bits(makerValue(info, p))});
}

QByteArray kTestSignatureMaker::makerValue(const QByteArray& data, const SealParts& p) const
{
    return p.form == ValueForm::Raw ? m_maker.signRaw(data, p.userId) : m_maker.sign(data, p.userId);
}

QByteArray kTestSignatureMaker::signValue(const QByteArray& data, const SignatureParts& p) const
{
    if (!p.rsaKeyPem.isEmpty())
        return kSm2TestSigner::rsaSign(p.rsaKeyPem, data, "SHA1");
    switch (p.form) {
    case ValueForm::Raw:
        return m_signer.signRaw(data, p.userId);
    case ValueForm::UnpaddedDer:
        // Only a value with a high first bit shows the missing pad; SM2 is randomised.
        for (;;) {
            const QByteArray raw = m_signer.signRaw(data, p.userId);
            if ((static_cast<unsigned char>(raw.at(0)) & 0x80)
                || (static_cast<unsigned char>(raw.at(32)) & 0x80))
                return kSm2TestSigner::rawToUnpaddedDer(raw);
        }
    case ValueForm::Der:
        break;
    }
    return m_signer.sign(data, p.userId);
}

kTestSignatureMaker::Signature kTestSignatureMaker::make(const SignatureParts& p) const
{
    const QByteArray seal = p.seal.isEmpty() ? makeSeal(p.layout == 2 ? 2 : 4) : p.seal;
    QByteArray time = p.timeInfo;
    if (time.isEmpty())
        time = p.layout == 2 ? bitStringTime(fixedTime()) : D::generalizedTime(fixedTime());
    const QByteArray cert = p.signCert.isEmpty() ? m_signerCert : p.signCert;
    const int version = p.version >= 0 ? p.version : p.layout;

    Signature s;
    QByteArray head = D::integer(version) + seal + time + D::bits(p.dataHash)
        + (p.propertyInfoUtf8 ? D::utf8(p.propertyInfo) : D::ia5(p.propertyInfo));
    if (p.layout == 2) {
        s.toSign = D::tlv(0x30, head + D::octets(cert) + D::oid(p.algorithm));
        s.value = signValue(s.toSign, p);
        s.der = D::sequence({s.toSign, D::bits(s.value)});
    } else {
        s.toSign = D::tlv(0x30, head);
        s.value = signValue(s.toSign, p);
        s.der = D::sequence({s.toSign, D::octets(cert), D::oid(p.algorithm), D::bits(s.value)});
    }
    return s;
}
