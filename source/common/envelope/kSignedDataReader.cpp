// Reader of signed data (GM/T or PKCS#7 ContentInfo around SignedData) on the checked DER cursor.
#include "kSignedDataReader.h"

#include <cstdint>

#include "AsnNode.h"
#include "kDerReader.h"
#include "kDerTime.h"

namespace {

constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kUtcTime = 0x17;
constexpr uint8_t kGeneralizedTime = 0x18;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kContext0 = 0xA0;
constexpr uint8_t kContext1 = 0xA1;
constexpr uint8_t kImplicit0 = 0x80; // subjectKeyIdentifier sid (RFC 5652 5.3)

// Every peek and read in this file uses these rules, so lengths are handled the same way at each
// level of the structure.
constexpr kDerRules kRules = kDerRules::definite();

// QByteArray(const char*, int) copies the bytes, so the values stored in the reader stay valid
// after the input array is gone.
QByteArray asBytes(const uint8_t* p, size_t n)
{
    return QByteArray(reinterpret_cast<const char*>(p), static_cast<int>(n));
}

// One whole element (header and content) of the expected tag, and its content cursor.
bool takeWhole(kDerReader& r, uint8_t tag, QByteArray* whole, kDerReader* content)
{
    // The header is only peeked, so on a tag mismatch the cursor has not moved. The whole element
    // is then taken at once: for 30 82 01 00 ..., headerSize is 4 and length is 256, so 260 bytes
    // are consumed.
    kDerHeader h;
    if (!r.peekHeader(&h, kRules) || h.tag != tag)
        return false;
    const uint8_t* p = nullptr;
    const size_t size = static_cast<size_t>(h.headerSize) + h.length;
    if (!r.take(size, &p))
        return false;
    if (whole)
        *whole = asBytes(p, size);
    if (content)
        *content = kDerReader(p + h.headerSize, h.length);
    return true;
}

// Takes the cursor by const and never advances it, so optional elements can be tested before they
// are read. It is false at the end of input as well as on another tag.
bool nextIs(const kDerReader& r, uint8_t tag)
{
    kDerHeader h;
    return r.peekHeader(&h, kRules) && h.tag == tag;
}

bool readOid(kDerReader& r, std::string* out)
{
    kDerReader c;
    if (!r.readElement(kOid, &c, kRules))
        return false;
    // len carries the buffer capacity in and the text length out. A result that fills the whole
    // buffer is refused as well as a failed conversion. The UINT32_MAX check keeps the length cast
    // below from truncating.
    char text[100];
    int len = static_cast<int>(sizeof text);
    if (c.remaining() > UINT32_MAX || !asn_oid_to_text(c.data(), static_cast<uint32_t>(c.remaining()), text, &len) ||
        len <= 0 || len >= static_cast<int>(sizeof text))
        return false;
    *out = std::string(text, static_cast<size_t>(len));
    return true;
}

// Versions are small (1 to 5); anything wider than one octet or negative is refused.
bool readVersion(kDerReader& r, int* out)
{
    kDerReader c;
    uint8_t b = 0;
    // The content must be exactly one octet of at most 0x7F. For example, 02 01 03 gives 3; 02 01
    // 80 (negative) and 02 02 00 80 (128) are both refused.
    if (!r.readElement(kInteger, &c, kRules) || c.remaining() != 1 || !c.takeByte(&b) || b > 0x7F)
        return false;
    *out = b;
    return true;
}

// AlgorithmIdentifier: the OID; parameters, if any, are not read.
bool readAlgorithm(kDerReader& r, std::string* oid)
{
    kDerReader c;
    // Any parameters stay unread inside c, which is then dropped; r has already moved past the
    // whole SEQUENCE.
    return r.readElement(kSequence, &c, kRules) && readOid(c, oid);
}

// The one value of a single-valued attribute (RFC 5652 11: exactly one AttributeValue).
bool singleValue(kDerReader& values, uint8_t tag, kDerReader* content, uint8_t altTag = 0)
{
    kDerHeader h;
    // An altTag of 0 means there is no alternative tag. The empty() check after the read refuses a
    // SET holding more than one value.
    if (!values.peekHeader(&h, kRules) || (h.tag != tag && (altTag == 0 || h.tag != altTag)))
        return false;
    return values.readElement(h.tag, content, kRules, &h) && values.empty();
}

bool readAttributes(kDerReader attrs, kSignedDataReader::Signer* s)
{
    // attrs is a copy, so the caller's cursor is unaffected. The count is checked before each
    // attribute is parsed: with kMaxAttributes at 32, the 33rd attribute fails the whole read.
    bool sawDigest = false;
    std::size_t count = 0;
    while (!attrs.empty()) {
        if (++count > kSignedDataReader::kMaxAttributes)
            return false;
        kDerReader attr;
        kDerReader values;
        std::string type;
        if (!attrs.readElement(kSequence, &attr, kRules) || !readOid(attr, &type) ||
            !attr.readElement(kSet, &values, kRules) || !attr.empty())
            return false;
        kDerReader v;
        if (type == kSignedDataReader::kMessageDigestAttr) {
            // A second messageDigest attribute is refused rather than overwriting the first.
            if (sawDigest || !singleValue(values, kOctetString, &v))
                return false;
            sawDigest = true;
            s->messageDigest = asBytes(v.data(), v.remaining());
        } else if (type == kSignedDataReader::kContentTypeAttr) {
            // An empty value SET is accepted and leaves contentTypeAttr empty; more than one OID
            // is refused. Attribute types not named here are passed over, since attr was already
            // consumed whole.
            if (!values.empty() && (!readOid(values, &s->contentTypeAttr) || !values.empty()))
                return false;
        } else if (type == kSignedDataReader::kSigningTimeAttr) {
            // The header is peeked here because singleValue keeps its own copy; the tag is needed
            // below to choose the time rules.
            kDerHeader h;
            if (!values.peekHeader(&h, kRules) || !singleValue(values, kUtcTime, &v, kGeneralizedTime))
                return false;
            // Set before the text is converted, so it stays true even when kDerTime::read cannot
            // make a valid time.
            s->signingTimePresent = true;
            // RFC 5652 11.3: UTCTime years 50 to 99 are 19YY, as in certificates.
            const std::string text(reinterpret_cast<const char*>(v.data()), v.remaining());
            s->signingTime = kDerTime::read(text, h.tag == kUtcTime ? kDerTimeRules::certificateUtcTime()
                                                                     : kDerTimeRules::certificateGeneralizedTime());
        }
    }
    return true;
}

bool readSigner(kDerReader si, kSignedDataReader::Signer* s)
{
    if (!readVersion(si, &s->version))
        return false;
    kDerReader sid;
    // With a key-identifier sid, issuer and serial stay empty. signerCertificate then cannot match
    // this signer and falls back to the first certificate.
    if (nextIs(si, kImplicit0)) {
        // Named by key identifier: no issuer or serial to match a certificate with.
        if (!si.readElement(kImplicit0, nullptr, kRules))
            return false;
    } else {
        kDerReader serial;
        // The issuer is kept as whole DER, while the serial keeps only its content octets.
        // certificateIds extracts them the same way, so the two can be compared byte for byte.
        if (!si.readElement(kSequence, &sid, kRules) || !takeWhole(sid, kSequence, &s->issuer, nullptr) ||
            !sid.readElement(kInteger, &serial, kRules) || serial.empty() || !sid.empty())
            return false;
        s->serial = asBytes(serial.data(), serial.remaining());
    }
    if (!readAlgorithm(si, &s->digestAlgorithm))
        return false;
    if (nextIs(si, kContext0)) {
        QByteArray whole;
        kDerReader attrs;
        // An empty [0] is refused. The one-byte tag is what makes the in-place retag below
        // sufficient.
        if (!takeWhole(si, kContext0, &whole, &attrs) || attrs.empty() || !readAttributes(attrs, s))
            return false;
        // The signature covers the attributes with the SET OF tag, not the [0] that carries them.
        whole[0] = static_cast<char>(kSet);
        s->signedAttributes = whole;
    }
    kDerReader value;
    if (!readAlgorithm(si, &s->signatureAlgorithm) || !si.readElement(kOctetString, &value, kRules))
        return false;
    s->signature = asBytes(value.data(), value.remaining());
    // Unsigned attributes ([1]) are skipped without being read. Any bytes left after them make the
    // signer fail.
    if (nextIs(si, kContext1) && !si.readElement(kContext1, nullptr, kRules))
        return false;
    return si.empty();
}

// SET OF elements of one tag, at most max of them, each handed to take.
template <typename Take>
bool readList(kDerReader list, uint8_t tag, std::size_t max, Take take)
{
    // The count is checked before each element, and a false from take aborts the whole list.
    std::size_t count = 0;
    while (!list.empty()) {
        QByteArray whole;
        kDerReader content;
        if (++count > max || !takeWhole(list, tag, &whole, &content) || !take(whole, content))
            return false;
    }
    return true;
}

// Issuer Name (whole DER) and serial content of a certificate; false when they do not read.
bool certificateIds(const QByteArray& der, QByteArray* issuer, QByteArray* serial)
{
    // Walks Certificate, then tbsCertificate, then the optional [0] version and the serial. The
    // signature AlgorithmIdentifier SEQUENCE is skipped, and the issuer Name comes next.
    kDerReader r(reinterpret_cast<const uint8_t*>(der.constData()), static_cast<size_t>(der.size()));
    kDerReader cert;
    kDerReader tbs;
    kDerReader serialContent;
    if (!r.readElement(kSequence, &cert, kRules) || !cert.readElement(kSequence, &tbs, kRules))
        return false;
    if (nextIs(tbs, kContext0) && !tbs.readElement(kContext0, nullptr, kRules))
        return false;
    if (!tbs.readElement(kInteger, &serialContent, kRules) || !tbs.readElement(kSequence, nullptr, kRules))
        return false;
    *serial = asBytes(serialContent.data(), serialContent.remaining());
    return takeWhole(tbs, kSequence, issuer, nullptr);
}

} // namespace

void kSignedDataReader::reset()
{
    *this = kSignedDataReader();
}

bool kSignedDataReader::read(const QByteArray& der)
{
    reset();
    // All results go into found and are moved into *this only on success. Any early return
    // therefore leaves the object in its reset state.
    kSignedDataReader found;
    kDerReader input(reinterpret_cast<const uint8_t*>(der.constData()), static_cast<size_t>(der.size()));
    kDerReader ci;
    kDerReader explicitSd;
    kDerReader sd;
    // The ContentInfo must be the whole input, and the explicit [0] must hold exactly one
    // SEQUENCE.
    if (!input.readElement(kSequence, &ci, kRules) || !input.empty() || !readOid(ci, &found.m_contentType) ||
        (found.m_contentType != kGmSignedType && found.m_contentType != kPkcs7SignedType) ||
        !ci.readElement(kContext0, &explicitSd, kRules) || !ci.empty() ||
        !explicitSd.readElement(kSequence, &sd, kRules) || !explicitSd.empty())
        return false;

    kDerReader digests;
    if (!readVersion(sd, &found.m_version) || !sd.readElement(kSet, &digests, kRules) ||
        !readList(digests, kSequence, kMaxDigestAlgorithms, [&](const QByteArray&, kDerReader alg) {
            std::string oid;
            if (!readOid(alg, &oid))
                return false;
            found.m_digestAlgorithms.push_back(oid);
            return true;
        }))
        return false;

    kDerReader encap;
    if (!sd.readElement(kSequence, &encap, kRules) || !readOid(encap, &found.m_encapsulatedType))
        return false;
    // Nothing after the type OID means detached: m_attached stays false and the content stays
    // empty.
    if (!encap.empty()) {
        kDerReader wrapper;
        kDerReader octets;
        if (!encap.readElement(kContext0, &wrapper, kRules) || !encap.empty() ||
            !wrapper.readElement(kOctetString, &octets, kRules) || !wrapper.empty())
            return false;
        found.m_attached = true;
        found.m_content = asBytes(octets.data(), octets.remaining());
    }

    if (nextIs(sd, kContext0)) {
        kDerReader certs;
        if (!sd.readElement(kContext0, &certs, kRules) ||
            !readList(certs, kSequence, kMaxCertificates, [&](const QByteArray& whole, kDerReader) {
                found.m_certificates << whole;
                return true;
            }))
            return false;
    }
    // CRLs ([1]) are skipped unread.
    if (nextIs(sd, kContext1) && !sd.readElement(kContext1, nullptr, kRules))
        return false;

    kDerReader signers;
    // signerInfos must be the last element, and at least one signer is required.
    if (!sd.readElement(kSet, &signers, kRules) || !sd.empty() ||
        !readList(signers, kSequence, kMaxSigners, [&](const QByteArray&, kDerReader si) {
            Signer s;
            if (!readSigner(si, &s))
                return false;
            found.m_signers.push_back(std::move(s));
            return true;
        }) ||
        found.m_signers.empty())
        return false;
    *this = std::move(found);
    return true;
}

QByteArray kSignedDataReader::signerCertificate(std::size_t index) const
{
    if (index >= m_signers.size() || m_certificates.isEmpty())
        return {};
    const Signer& s = m_signers[index];
    for (const QByteArray& cert : m_certificates) {
        QByteArray issuer;
        QByteArray serial;
        // Signers with an empty issuer never match. Certificates whose issuer and serial cannot be
        // read are passed over.
        if (!s.issuer.isEmpty() && certificateIds(cert, &issuer, &serial) && issuer == s.issuer &&
            serial == s.serial)
            return cert;
    }
    return m_certificates.first();
}
