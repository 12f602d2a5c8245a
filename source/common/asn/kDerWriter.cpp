// The one DER builder, with a sticky error.
#include "kDerWriter.h"

#include "kAsnHooks.h"

// Every builder returns through here, so one null result clears m_ok for good and all later calls
// return null without building.
AsnNode* kDerWriter::check(AsnNode* node)
{
    if (!node)
        m_ok = false;
    return node;
}

AsnNode* kDerWriter::structure(AsnNode* parent, uint8_t tag)
{
    // Once m_ok is false, or without a parent, nothing is created.
    if (!m_ok || !parent)
        return check(nullptr);
    return check(asn_new_struct(tag, parent));
}

AsnNode* kDerWriter::bytes(AsnNode* parent, uint8_t tag, const QByteArray& value)
{
    if (!m_ok || !parent)
        return check(nullptr);
    AsnNode* node = check(asn_new_sample(tag, parent));
    if (node && !asn_set_data(node, reinterpret_cast<const uint8_t*>(value.constData()),
                              static_cast<uint32_t>(value.size())))
        return check(nullptr);
    return node;
}

AsnNode* kDerWriter::text(AsnNode* parent, uint8_t tag, const std::string& value)
{
    // The text's bytes are stored as they are, with no character conversion.
    return bytes(parent, tag, QByteArray(value.data(), static_cast<int>(value.size())));
}

AsnNode* kDerWriter::bytesRef(AsnNode* parent, uint8_t tag, const uint8_t* data, uint32_t len)
{
    // A null data pointer is accepted only together with length 0.
    if (!m_ok || !parent || (!data && len))
        return check(nullptr);
    AsnNode* node = check(asn_new_sample(tag, parent));
    if (node && !asn_set_data_ref(node, data, len))
        return check(nullptr);
    return node;
}

AsnNode* kDerWriter::unsignedInt(AsnNode* parent, const QByteArray& magnitude)
{
    QByteArray content = magnitude;
    // A leading 0x00 keeps a set top bit from reading as negative; for example, 80 01 becomes 00
    // 80 01. An empty magnitude is passed on empty.
    if (!content.isEmpty() && (static_cast<uint8_t>(content.at(0)) & 0x80))
        content.prepend('\0');
    return bytes(parent, ASN_TAG_TYPE_INTEGER, content);
}

AsnNode* kDerWriter::smallInt(AsnNode* parent, unsigned value)
{
    QByteArray content;
    // The do-while makes 0 give one 0x00 octet; for example, 300 gives 01 2C, most significant
    // octet first.
    do {
        content.prepend(static_cast<char>(value & 0xFF));
        value >>= 8;
    } while (value);
    return unsignedInt(parent, content);
}

AsnNode* kDerWriter::oid(AsnNode* parent, const std::string& dotted)
{
    uint8_t buffer[128];
    int len = sizeof buffer;
    // len goes in as the buffer's capacity. A failed conversion, a non-positive length or one
    // beyond the buffer is refused.
    if (!m_ok || !asn_oid_from_text(dotted.c_str(), buffer, &len) || len <= 0
        || len > static_cast<int>(sizeof buffer)) {
        qCDebug(lcAsn) << "OID text does not convert:" << dotted.c_str();
        return check(nullptr);
    }
    return bytes(parent, ASN_TAG_TYPE_OID, QByteArray(reinterpret_cast<const char*>(buffer), len));
}

AsnNode* kDerWriter::bits(AsnNode* parent, const QByteArray& value)
{
    if (!m_ok || !parent)
        return check(nullptr);
    AsnNode* node = check(asn_new_sample(ASN_TAG_TYPE_BIT_STRING, parent));
    if (node && !asn_set_bits(node, reinterpret_cast<const uint8_t*>(value.constData()),
                              static_cast<uint32_t>(value.size()), 0))
        return check(nullptr);
    return node;
}

AsnNode* kDerWriter::parsed(AsnNode* parent, const QByteArray& der, bool exact)
{
    if (!m_ok || !parent || der.isEmpty())
        return check(nullptr);
    AsnNode* node = check(asn_parse(parent, reinterpret_cast<const uint8_t*>(der.constData()),
                                    static_cast<uint32_t>(der.size())));
    // With exact set, the recomputed size must equal the input size, so der must be one element
    // with nothing after it.
    if (node && (!asn_update(node) || (exact && asn_size(node) != static_cast<uint32_t>(der.size()))))
        return check(nullptr);
    return node;
}

QByteArray kDerWriter::encode(AsnNode* root)
{
    // Lengths are recomputed before encoding, so stale length octets are never written. Any
    // failure, a cleared m_ok included, gives an empty result.
    if (!m_ok || !root || !asn_update(root))
        return {};
    QByteArray out(static_cast<int>(asn_size(root)), '\0');
    // A zero size is also treated as failure.
    if (out.isEmpty()
        || !asn_encode(root, reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(out.size())))
        return {};
    return out;
}
