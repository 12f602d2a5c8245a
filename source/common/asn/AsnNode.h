// DER node layer: malloc'ed element records linked into a tree, and the asn_* operations on them.
#pragma once

#include <cstdint>

// Tag octets (class and constructed bits included). Only single-octet tags exist here.
enum : uint8_t {
    ASN_TAG_TYPE_BOOLEAN = 0x01,
    ASN_TAG_TYPE_INTEGER = 0x02,
    ASN_TAG_TYPE_BIT_STRING = 0x03,
    ASN_TAG_TYPE_OCTET_STRING = 0x04,
    ASN_TAG_TYPE_NULL = 0x05,
    ASN_TAG_TYPE_OID = 0x06,
    ASN_TAG_TYPE_UTF8_STRING = 0x0C,
    ASN_TAG_TYPE_PRINTABLE_STRING = 0x13,
    ASN_TAG_TYPE_IA5_STRING = 0x16,
    ASN_TAG_TYPE_UTC_TIME = 0x17,
    ASN_TAG_TYPE_GENERALIZED_TIME = 0x18,
    ASN_TAG_TYPE_BMP_STRING = 0x1E,
    ASN_TAG_TYPE_SEQUENCE = 0x30,
    ASN_TAG_TYPE_SET = 0x31,
};

// Constructed bit of the tag octet (X.690 8.1.2.5).
#define ASN_TAG_IS_STRUCT_TYPE(tag) ((static_cast<uint8_t>(tag) & 0x20) != 0)

// Limits of one parse. An element nested deeper than ASN_MAX_DEPTH (the outermost element is at
// depth 1), or one that would make the parse hold more than ASN_MAX_NODES nodes, is malformed:
// it fails like any other malformed element (it ends its parent's child list).
enum : uint32_t {
    ASN_MAX_DEPTH = 64,
    ASN_MAX_NODES = 100000,
};

struct AsnNode;

// One link of a node's child chain; children keep document order.
struct AsnLink
{
    AsnNode* child;
    AsnLink* next;
};

// One element. Allocate only with asn_new_struct / asn_new_sample / asn_parse*; free the root of a
// tree with asn_free (never free() or delete).
struct AsnNode
{
    uint8_t tag;
    // 1: encoded from data/dataLen. 0: constructed, or an OCTET STRING encapsulating children.
    uint8_t primitive;
    // Length octets exactly as asn_encode writes them (valid after asn_update).
    uint8_t lenBytes[5];
    uint8_t lenSize;
    // 1 + lenSize + content length, as of the last asn_update.
    uint32_t size;
    // Content of a primitive node. Freed by the node unless borrowed is 1.
    const uint8_t* data;
    uint32_t dataLen;
    uint32_t borrowed;
    // Children of a constructed or encapsulating node.
    AsnLink* head;
    AsnLink* tail;
};

// True for nodes that may hold children: a constructed tag, or an OCTET STRING whose primitive
// flag is not 1. Every child operation refuses other nodes.
bool asn_has_children(const AsnNode* node);

// New empty constructed node; null unless tag is constructed. With a parent the node is appended
// to its chain and owned by it; when that fails (parent cannot hold children) the node is freed
// and null returned. Without a parent the caller owns it (asn_free).
AsnNode* asn_new_struct(uint8_t tag, AsnNode* parent);
// New primitive node (primitive flag 1, no content); null unless tag is primitive. Parent as above.
AsnNode* asn_new_sample(uint8_t tag, AsnNode* parent);
// Frees the subtree: children, links, owned content, the node. Null is ignored. Does not unlink the
// node from a parent: use asn_remove_child for a node that has one.
void asn_free(AsnNode* node);

// Copies len bytes as the new content (old content freed unless borrowed; borrowed cleared).
// Null data or len 0 leave empty content and succeed. 0 on a null node or allocation failure.
int asn_set_data(AsnNode* node, const uint8_t* data, uint32_t len);
// Points the content at the caller's bytes without copying (borrowed set). The bytes must outlive
// the node or the next content change. 0 on a null node.
int asn_set_data_ref(AsnNode* node, const uint8_t* data, uint32_t len);
// BIT STRING only: content becomes the unused-bits octet followed by a copy of the bytes.
int asn_set_bits(AsnNode* node, const uint8_t* data, uint32_t len, uint8_t unusedBits);

// Encoded size as of the last asn_update (0 for null).
uint32_t asn_size(const AsnNode* node);
// Recomputes length octets and sizes of the whole subtree, shortest form. 0 on a null node or when
// a size would not fit in 32 bits.
int asn_update(AsnNode* node);
// Writes the DER of the subtree (as of the last asn_update) into out. 0 when capacity is below
// asn_size(node), or on null arguments.
int asn_encode(const AsnNode* node, uint8_t* out, uint32_t capacity);

// index-th child from 0; null when out of range or when the node holds no children. The tree keeps
// ownership.
AsnNode* asn_get_child(const AsnNode* node, int index);
// Unlinks and frees the index-th child. 0 when out of range or the node holds no children.
int asn_remove_child(AsnNode* node, int index);

// Header size plus declared length of the element at the start of data; 0 when the length form is
// 0x85 or above, when the header is truncated or when the element does not fit in avail.
// A length octet 0x80 counts as length 0 (size 2).
uint32_t asn_tlv_size(const uint8_t* data, uint32_t avail);

// Parses one element and all it contains; content is copied. With a parent the element is appended
// to it and owned by it; otherwise the caller owns the result (asn_free). Null when the element is
// malformed. Sizes are not computed: run asn_update on the result.
AsnNode* asn_parse(AsnNode* parent, const uint8_t* data, uint32_t len);
// The same, but primitive content points into data (borrowed), which must outlive the tree.
AsnNode* asn_parse_ref(AsnNode* parent, const uint8_t* data, uint32_t len);

// Dotted OID text (NUL-terminated) to DER content octets (at most 100). False when the text holds
// anything but digits and dots, an empty arc, fewer than two arcs, an arc above 2^64-1 or a result
// above 100 octets. With out and len, *len is the capacity on entry; when it is large enough the
// content is copied and *len set to its size, otherwise nothing is copied and the call still
// succeeds. With out null and len given, *len receives the size. Pass a typed null for len to pick
// an overload.
bool asn_oid_from_text(const char* text, uint8_t* out, int* len);
bool asn_oid_from_text(const char* text, uint8_t* out, unsigned int* len);
// DER OID content to dotted text. False for content shorter than 2 octets, a truncated or
// oversized arc, a text longer than 99 characters, or null arguments. *len is the capacity on
// entry; when the text fits it is copied (NUL added when there is room) and *len set to the text
// length, otherwise nothing is copied.
bool asn_oid_to_text(const uint8_t* data, uint32_t dataLen, char* out, int* len);
