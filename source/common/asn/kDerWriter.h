// The one DER builder: appends children to node-layer structures with a sticky error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QByteArray>

#include "AsnNode.h"

// Owns a node tree under construction; asn_free on destruction.
struct AsnNodeDeleter
{
    void operator()(AsnNode* node) const { asn_free(node); }
};
using AsnNodePtr = std::unique_ptr<AsnNode, AsnNodeDeleter>;

// Every call appends to parent (owned by the tree) and returns the new node where there is one.
// The first failure (null parent, refused tag, allocation, content that does not convert) is
// remembered and every later call does nothing, so a build is complete or refused as a whole:
// check ok() once, or use encode(), which answers empty after any failure.
class kDerWriter
{
public:
    bool ok() const { return m_ok; }

    AsnNode* structure(AsnNode* parent, uint8_t tag);
    // Primitive with a copy of value as content, exactly as given.
    AsnNode* bytes(AsnNode* parent, uint8_t tag, const QByteArray& value);
    AsnNode* text(AsnNode* parent, uint8_t tag, const std::string& value);
    // Primitive whose content stays in the caller's bytes, which must outlive the tree.
    AsnNode* bytesRef(AsnNode* parent, uint8_t tag, const uint8_t* data, uint32_t len);
    AsnNode* null(AsnNode* parent) { return bytes(parent, ASN_TAG_TYPE_NULL, QByteArray()); }
    // INTEGER of an unsigned big-endian magnitude: a 00 octet is put in front of a first octet
    // of 0x80 or above, so that no reader sees a negative number (X.690 8.3.2).
    AsnNode* unsignedInt(AsnNode* parent, const QByteArray& magnitude);
    // A small non-negative INTEGER in its minimal positive form: 200 is written 00 C8.
    AsnNode* smallInt(AsnNode* parent, unsigned value);
    // OBJECT IDENTIFIER from dotted text; refuses text that does not convert.
    AsnNode* oid(AsnNode* parent, const std::string& dotted);
    // BIT STRING with 0 unused bits.
    AsnNode* bits(AsnNode* parent, const QByteArray& value);
    // Parses one DER element (copied) as the last child of parent. exact: only an element that
    // encodes back to its own bytes is taken (the engine drops what it cannot read and writes
    // lengths in the shortest form, either of which would change signed bytes); otherwise the
    // element is re-encoded.
    AsnNode* parsed(AsnNode* parent, const QByteArray& der, bool exact = true);

    // asn_update + asn_encode of root; empty when any step failed.
    QByteArray encode(AsnNode* root);

private:
    AsnNode* check(AsnNode* node);
    bool m_ok = true;
};
