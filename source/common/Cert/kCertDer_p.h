// Folder-private DER helpers of the certificate reader and its text formatting.
#pragma once

#include <string>

#include "AsnNode.h"
#include "kAsnBlock.h"

namespace kCertDer {

inline bool isLeaf(const kAsnBlock* b) { return b && b->node && !asn_has_children(b->node); }

// Content octets of a leaf; for a node the parser read as nested DER (an OCTET STRING whose
// content happened to parse), the re-encoded children, which are the original content.
inline std::string contentBytes(kAsnBlock* b)
{
    if (!b || !b->node)
        return {};
    if (!asn_has_children(b->node)) {
        int len = 0;
        const uint8_t* data = b->getData(&len);
        return data && len > 0 ? std::string(reinterpret_cast<const char*>(data), size_t(len))
                               : std::string();
    }
    std::string out;
    for (kAsnBlock* child : b->listChild) {
        const QByteArray der = child ? child->build() : QByteArray();
        out.append(der.constData(), size_t(der.size()));
    }
    return out;
}

// Big-endian unsigned value of a small INTEGER; false when it is negative or does not fit.
inline bool smallUnsigned(kAsnBlock* integer, long long& value)
{
    const std::string bytes = contentBytes(integer);
    if (bytes.empty() || bytes.size() > 5 || (static_cast<unsigned char>(bytes[0]) & 0x80))
        return false;
    value = 0;
    for (const char c : bytes)
        value = (value << 8) | static_cast<unsigned char>(c);
    return true;
}

} // namespace kCertDer
