// Shared pieces of the seal tests.
#include "kSealTestKit.h"

#include <QFile>
#include <QLoggingCategory>

#include "kRuntime.h"
#include "kTestDer.h"

namespace sealtest {

QByteArray certFixture(const char* name)
{
    // KSEAL_SOURCE_DIR joins the path as a string literal; a missing or unreadable file gives an
    // empty array instead of an error, so tests see empty data.
    QFile f(QStringLiteral(KSEAL_SOURCE_DIR "/tests/fixtures/certs/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray dataFile(const char* name)
{
    QFile f(QStringLiteral(KSEAL_SOURCE_DIR "/tests/seal/data/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

PeerHost::PeerHost()
{
    // Adds the utility plugin, then installs the host.
    host.add(&utility);
    host.install();
}

PeerHost::~PeerHost() = default;

namespace {

// Kept at file level because a Qt message handler is a plain function with no context; every
// SealLog shares them.
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Lines from kseal.seal are captured and not forwarded; other lines go to the previous
    // handler, except debug lines, which are dropped.
    if (context.category && QLatin1String(context.category) == QLatin1String("kseal.seal"))
        g_lines << message;
    else if (g_previous && type != QtDebugMsg)
        g_previous(type, context, message);
}

} // namespace

SealLog::SealLog()
{
    // Cleared so each SealLog starts with only its own lines.
    g_lines.clear();
    g_previous = qInstallMessageHandler(collect);
    // Debug output of the category is off unless switched on, so without this rule the debug lines
    // would never reach collect.
    QLoggingCategory::setFilterRules(QStringLiteral("kseal.seal.debug=true"));
}

SealLog::~SealLog()
{
    // An empty rule text resets the filter rules before the earlier handler comes back.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(g_previous);
}

QStringList SealLog::lines() const { return g_lines; }

bool SealLog::contains(const QString& text) const
{
    for (const QString& line : g_lines)
        if (line.contains(text))
            return true;
    return false;
}

QByteArray tlv(unsigned char tag, const QByteArray& content)
{
    return kTestDer::tlv(tag, content);
}

QByteArray derInt(unsigned value)
{
    QByteArray content;
    // do-while gives zero one content byte; prepending builds big-endian order, so 0x1234 becomes
    // 12 34.
    do {
        content.prepend(static_cast<char>(value & 0xFF));
        value >>= 8;
    } while (value);
    // DER integers are signed, so a high bit needs a zero byte in front: 128 becomes 02 02 00 80
    // rather than a negative value.
    if (static_cast<unsigned char>(content.at(0)) & 0x80)
        content.prepend('\0');
    return tlv(0x02, content);
}

QByteArray oid(const char* dotted)
{
    return kTestDer::oid(dotted);
}

// The leading zero byte is the bit string's unused-bits count.
QByteArray bitString(const QByteArray& bytes) { return tlv(0x03, QByteArray(1, '\0') + bytes); }

std::string genTime(const QDateTime& utc)
{
    // Both helpers convert to UTC first; genTime writes a four-digit year, utcTime a two-digit
    // one.
    return utc.toUTC().toString(QStringLiteral("yyyyMMddhhmmss")).toStdString() + "Z";
}

std::string utcTime(const QDateTime& utc)
{
    return utc.toUTC().toString(QStringLiteral("yyMMddhhmmss")).toStdString() + "Z";
}

// key is declared before cert in Maker, so it is built first and can sign the certificate.
Maker::Maker() : cert(key.selfSignedCert(QStringLiteral("Seal Maker"))) {}

SealBuildInfo buildInfo(const Maker& maker, bool v4)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Both helpers share one signature, so the conditional yields a single function pointer.
    const auto time = v4 ? genTime : utcTime;
    SealBuildInfo info;
    info.esID = "11010800000001";
    info.sealType = 1;
    info.sealName = "\xE6\xB5\x8B\xE8\xAF\x95\xE5\x8D\xB0\xE7\xAB\xA0"; // a Chinese name, UTF-8
    info.certs = {certFixture("sm2_ee.der"), certFixture("rsa_ee_sha256.der"), certFixture("sm2_ca.der")};
    info.createDate = time(now.addSecs(-3600));
    info.validStart = time(now.addDays(-1));
    info.validEnd = time(now.addDays(365));
    info.imageType = "png";
    // The explicit length keeps the first 8 bytes exact; with 300 filler bytes the picture is 308
    // bytes.
    info.imageData = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, 'p');
    info.imageWidth = 200;
    info.imageHeight = 100;
    info.signerCert = maker.cert;
    info.signAlgID = kSm2WithSm3;
    return info;
}

QByteArray V4Parts::sealInfo() const
{
    // The five parts are joined in this order inside one SEQUENCE, which is the content the maker
    // signs.
    return tlv(0x30, header + esID + property + picture + extension);
}

QByteArray v4Property(int listType, const QByteArray& listContent, const QByteArray& created,
                      const QByteArray& validStart, const QByteArray& validEnd)
{
    // Version 1, a UTF8String name, the list type, the list wrapped in its own SEQUENCE, then the
    // three time elements already encoded by the caller.
    return tlv(0x30, derInt(1) + tlv(0x0C, "Test Seal") + derInt(static_cast<unsigned>(listType))
                         + tlv(0x30, listContent) + created + validStart + validEnd);
}

V4Parts v4Parts(const Maker& maker)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Tag 0x18 is a GeneralizedTime element.
    const auto gen = [](const QDateTime& t) { return tlv(0x18, QByteArray::fromStdString(genTime(t))); };
    V4Parts p;
    p.header = tlv(0x30, tlv(0x16, "ES") + derInt(4) + tlv(0x16, "other-vendor"));
    p.esID = tlv(0x16, "44030000000001");
    p.property = v4Property(1, tlv(0x04, certFixture("sm2_ee.der")), gen(now.addSecs(-60)),
                            gen(now.addDays(-1)), gen(now.addDays(30)));
    // Picture type as IA5String, data as OCTET STRING, then width and height of 40.
    p.picture = tlv(0x30, tlv(0x16, "gif") + tlv(0x04, "GIF89a....") + derInt(40) + derInt(40));
    // An empty SEQUENCE encodes as the two bytes 30 00.
    p.extension = tlv(0x30, QByteArray());
    p.signerCert = maker.cert;
    p.algorithm = oid(kSm2WithSm3);
    return p;
}

QByteArray assembleV4(const V4Parts& parts, const Maker& maker)
{
    const QByteArray info = parts.sealInfo();
    // A non-empty signature is used as it is, unchecked against info; only an empty one is
    // computed by signing info.
    const QByteArray signature = parts.signature.isEmpty() ? maker.key.sign(info) : parts.signature;
    // The outer SEQUENCE holds info, the signer certificate as an OCTET STRING, the algorithm OID
    // and the signature as a BIT STRING.
    return tlv(0x30, info + tlv(0x04, parts.signerCert) + parts.algorithm + bitString(signature));
}

} // namespace sealtest
