// Wrapper over one DER node that mirrors the node's children as child wrappers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QList>

#include "AsnNode.h"

// A block never owns its node: the kAsn document owns the whole node tree. A block owns the
// wrappers in listChild (deleted with it). Blocks handed out by getChild/addSample/addStruct stay
// owned by the document and die with remove() of an ancestor, kAsn::clear() or the document.
//
// Changes leave length octets stale: run update() on the document root before build().
class kAsnBlock
{
public:
    kAsnBlock() = default;
    ~kAsnBlock();
    kAsnBlock(const kAsnBlock&) = delete;
    kAsnBlock& operator=(const kAsnBlock&) = delete;

    // The node this block stands for; null in an empty block.
    AsnNode* node = nullptr;
    // One wrapper per child node, in chain order; owned by this block.
    QList<kAsnBlock*> listChild;

    // Wraps every child of n recursively into listChild, then sets node. False on a null node.
    bool loadComponent(AsnNode* n);

    // The node's tag (0 without a node).
    uint8_t type() const;
    // False without a node, else whether the node's tag equals tag.
    bool checkTag(uint8_t tag) const;
    int childCount() const;

    // index-th child wrapper. Null when this block has no node, index is out of range, the wrapper
    // is null, or checkType is non-zero and differs from the child's tag.
    kAsnBlock* getChild(int index, uint8_t checkType = 0);
    // The same without a trace line for a refusal, for readers that probe optional elements; a
    // null parent or a child wrapper without a node is refused too, so lookups can be chained.
    static kAsnBlock* childOf(const kAsnBlock* parent, int index, uint8_t checkType = 0);

    // Appends a new primitive child with tag (no content yet). Null when this node is missing or
    // not constructed, or tag is constructed.
    kAsnBlock* addSample(uint8_t tag);
    // Appends a new empty constructed child. Null unless both this node and tag are constructed.
    kAsnBlock* addStruct(uint8_t tag);
    // Parses der (copied) as a new last child and wraps it. False when this node cannot hold
    // children or der is not one well-formed element.
    bool addEncoded(const QByteArray& der);
    // Frees the index-th child and its wrappers. False when index is out of range.
    bool remove(int index);

    // Content of a primitive block, copied. INTEGER: a 0x00 octet is put in front when the first
    // octet is 0x80 or above. OID: data is dotted text, stored as DER content (kept as is when it
    // does not convert). BIT STRING: a 0x00 unused-bits octet is put in front. An OCTET STRING is
    // made plain: nested elements it held are freed with their wrappers. False without a node or on allocation
    // failure.
    bool setData(QByteArray data);
    // As setData, but INTEGER content is stored exactly as passed.
    bool setDataEx(QByteArray data);
    // Points the content at the caller's bytes (not copied, never freed by the tree); they must
    // outlive the document. No content preparation; an OCTET STRING is made plain as in setData.
    bool setDataRef(const uint8_t* data, int len);
    // Pointer to the content (owned by the tree, or the caller's bytes after setDataRef / the
    // borrowing open; valid until the content changes) and its length. Null (length 0) for a
    // missing node or a constructed tag; empty content gives a non-null pointer and length 0.
    const uint8_t* getData(int* len) const;

    // Content as bytes: BIT STRING without its unused-bits octet, BMPString converted by the
    // utility peer's bmpToBytes (empty without a peer), other tags as stored. Empty for a missing
    // node or a constructed tag. An OCTET STRING parsed as encapsulating has no stored content
    // (empty): read its children, or build() it.
    QByteArray toByteArray() const;
    // As toByteArray, except OID as dotted text (empty when it does not convert), BMPString
    // through the peer's bmpToString, and character strings (UTF8String, PrintableString,
    // T61String, IA5String, VisibleString, GeneralString) always as UTF-8: bytes that are not
    // UTF-8 are read as GB18030.
    std::string toString() const;
    // Display form used in certificate texts (hex, characters or dotted text by tag).
    std::string toDisplayString() const;
    // INTEGER of 1 octet: its unsigned value; 2 octets: unsigned big-endian; 4 octets: big-endian
    // two's complement. 0 for any other tag or length.
    int toInt() const;
    // UTCTime (pivot year 60), GeneralizedTime, a BIT STRING holding either text, or a 14-character
    // text without zone, read as UTC and returned in local time. Null QDateTime otherwise.
    operator QDateTime() const;

    // Recomputes this subtree's lengths (ancestors untouched). False without a node.
    bool update();
    // The subtree's DER as of the last update; empty on failure.
    QByteArray build();
    // Writes the encoded size to *len when len is given; with out null stops there (size query).
    // Otherwise encodes into out, which must hold at least that size. False without a node.
    bool build(uint8_t* out, int* len);

    // Appends toDisplayString() of every leaf (a block with a node and no child wrappers), in
    // document order.
    void collectLeafTexts(std::vector<std::string>& texts) const;
    // The same with depths: leaves directly below this block get depth + 1, one level further
    // depth + 2; this block itself, if a leaf, gets depth. depth is restored on return.
    void collectLeafTextsWithDepth(std::vector<std::pair<std::string, int>>& texts, int& depth) const;

protected:
    void deleteChildren();

private:
    void makePlainOctetString(const char* function);
};
