// Helpers of the certificate tests.
#include "kCertTestKit.h"

#include <cstdlib>
#include <ctime>
#include <map>

#include <QFile>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "kOsslHandles.h"
#include "kTestDer.h"

// KSEAL_SOURCE_DIR is pasted into the path at compile time; a file that cannot be opened gives an
// empty QByteArray.
QByteArray readFixture(const char* name)
{
    QFile f(QStringLiteral(KSEAL_SOURCE_DIR "/tests/fixtures/certs/") + QString::fromUtf8(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TzGuard::TzGuard(const char* zone)
{
    // The value getenv returns is copied into m_old before setenv changes the environment.
    if (const char* old = std::getenv("TZ")) {
        m_had = true;
        m_old = old;
    }
    setenv("TZ", zone, 1);
    // tzset makes the C library reread TZ, so later local-time conversions use the new zone.
    tzset();
}

TzGuard::~TzGuard()
{
    // Restores the saved TZ, or removes it if none was set, then rereads it.
    if (m_had)
        setenv("TZ", m_old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Splits consecutive top-level TLVs, taking each tag as a single octet. A long-form length adds n
// big-endian octets, so "30 82 01 0A" gives a header of 4 and a length of 266.
std::vector<Tlv> splitDer(const QByteArray& der)
{
    std::vector<Tlv> out;
    int pos = 0;
    // Stops once fewer than two bytes are left for a tag and a length.
    while (pos + 2 <= der.size()) {
        Tlv e;
        e.tag = uint8_t(der[pos]);
        int len = uint8_t(der[pos + 1]);
        int header = 2;
        if (len & 0x80) {
            const int n = len & 0x7F;
            len = 0;
            for (int i = 0; i < n; ++i)
                len = (len << 8) | uint8_t(der[pos + 2 + i]);
            header += n;
        }
        // mid returns only the bytes that exist when the content is cut short.
        e.content = der.mid(pos + header, len);
        out.push_back(e);
        pos += header + len;
    }
    return out;
}

QByteArray tlv(uint8_t tag, const QByteArray& content)
{
    return kTestDer::tlv(tag, content);
}

// Re-encodes each element through tlv, so lengths are computed from the contents again after a
// test edits them.
QByteArray joinDer(const std::vector<Tlv>& elements)
{
    QByteArray out;
    for (const Tlv& e : elements)
        out += tlv(e.tag, e.content);
    return out;
}

// Maps attribute OIDs to the short names expected in a DN; any other OID is written as "OID."
// followed by its dotted form.
std::string expectedAttributeName(const std::string& oid)
{
    static const std::map<std::string, std::string> names = {
        {"2.5.4.6", "C"},   {"2.5.4.8", "S"},  {"2.5.4.7", "L"},
        {"2.5.4.10", "O"},  {"2.5.4.11", "OU"}, {"2.5.4.3", "CN"},
        {"2.5.4.13", "Description"}, {"1.2.840.113549.1.9.1", "E"}, {"2.5.4.12", "T"},
        {"2.5.4.4", "SN"},  {"2.5.4.42", "G"},
    };
    const auto it = names.find(oid);
    return it == names.end() ? "OID." + oid : it->second;
}

// An OID missing from the table is returned unchanged as the expected name.
std::string expectedSignatureName(const std::string& oid)
{
    static const std::map<std::string, std::string> names = {
        {"1.2.840.113549.1.1.11", "sha256RSA"},
        {"1.2.840.113549.1.1.5", "sha1-with-rsa-signature"},
        {"1.3.14.3.2.29", "sha1RSA"},
        {"1.2.156.10197.1.501", "SM3WithSM2"},
        {"1.2.840.113549.1.1.1", "RSA"},
        {"1.2.840.10045.2.1", "ECC"},
    };
    const auto it = names.find(oid);
    return it == names.end() ? oid : it->second;
}

namespace {

std::string dotted(const ASN1_OBJECT* obj)
{
    char buf[128] = {};
    // The last argument 1 asks for numeric dotted form, never a registered name. A non-positive
    // result gives an empty string.
    const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string entryValue(const ASN1_STRING* s)
{
    // Only BMP and Universal strings are converted to UTF-8; every other type is returned as its
    // raw bytes.
    if (ASN1_STRING_type(s) == V_ASN1_BMPSTRING || ASN1_STRING_type(s) == V_ASN1_UNIVERSALSTRING) {
        unsigned char* raw = nullptr;
        const int n = ASN1_STRING_to_UTF8(&raw, s);
        // kOssl takes ownership of the buffer ASN1_STRING_to_UTF8 allocated.
        const kOssl<unsigned char> utf8(raw);
        return n > 0 ? std::string(reinterpret_cast<char*>(utf8.get()), size_t(n)) : "";
    }
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       size_t(ASN1_STRING_length(s)));
}

// Joins entries as "name=value" in certificate order with commas. cn keeps the last CN seen, which
// is why the fixture with two CNs expects "Second Name".
void readName(const X509_NAME* name, std::string& dn, std::string& cn)
{
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        const std::string oid = dotted(X509_NAME_ENTRY_get_object(e));
        const std::string value = entryValue(X509_NAME_ENTRY_get_data(e));
        if (!dn.empty())
            dn += ',';
        dn += expectedAttributeName(oid) + "=" + value;
        if (oid == "2.5.4.3")
            cn = value;
    }
}

QDateTime instant(const ASN1_TIME* t)
{
    std::tm tm{};
    if (ASN1_TIME_to_tm(t, &tm) != 1)
        return {};
    // timegm reads the broken-down time as UTC. A conversion failure returns an invalid QDateTime.
    return QDateTime::fromSecsSinceEpoch(qint64(timegm(&tm)), Qt::UTC);
}

} // namespace

OpenSslView readWithOpenSsl(const QByteArray& der)
{
    OpenSslView v;
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    // d2i_X509 advances p; a parse failure returns the view with ok left false and every field at
    // its default.
    const kOssl<X509> owned(d2i_X509(nullptr, &p, der.size()));
    X509* x = owned.get();
    if (!x)
        return v;
    v.ok = true;
    // X509_get_version is zero-based, so a v3 certificate gives 2.
    v.version = int(X509_get_version(x));

    const std::string serialDer = kOsslDer(X509_get_serialNumber(x), i2d_ASN1_INTEGER);
    std::string content;
    // Takes the serial's content octets, keeping any leading 00; a serial with content A1 and a
    // leading 00 prints as "00a1".
    if (serialDer.size() > 2) {
        // Skip tag and length octets.
        std::size_t header = 2;
        if (serialDer[1] & 0x80)
            header += static_cast<unsigned char>(serialDer[1]) & 0x7F;
        content = serialDer.substr(header);
    }
    v.serialHex = QByteArray::fromStdString(content).toHex().toStdString();

    // The signature algorithm is taken from inside the TBSCertificate.
    const X509_ALGOR* sigalg = X509_get0_tbs_sigalg(x);
    const ASN1_OBJECT* sigObj = nullptr;
    X509_ALGOR_get0(&sigObj, nullptr, nullptr, sigalg);
    v.signatureOid = dotted(sigObj);

    ASN1_OBJECT* keyObj = nullptr;
    X509_PUBKEY_get0_param(&keyObj, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(x));
    v.keyAlgorithmOid = dotted(keyObj);
    // The raw bytes of the subjectPublicKey BIT STRING content.
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x);
    v.publicKeyBits.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(bits)),
                           size_t(ASN1_STRING_length(bits)));

    readName(X509_get_issuer_name(x), v.issuerDN, v.issuerCN);
    readName(X509_get_subject_name(x), v.subjectDN, v.subjectCN);
    v.notBeforeUtc = instant(X509_get0_notBefore(x));
    v.notAfterUtc = instant(X509_get0_notAfter(x));

    // Stays empty when the certificate has no subject key identifier.
    if (const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x))
        v.subjectKeyId.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ski)),
                              size_t(ASN1_STRING_length(ski)));
    return v;
}

QDateTime shifted(const QDateTime& utc, int hours)
{
    // Adds the hours but keeps the UTC label, so text() prints the wall clock of that zone; 16:00
    // UTC shifted by 8 prints as 00:00 on the next day.
    return utc.toUTC().addSecs(qint64(hours) * 3600);
}

QString text(const QDateTime& dt) { return dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }
