// DER document: owns one node tree and all block wrappers over it.
#pragma once

#include <string>

#include <QByteArray>

#include "kAsnBlock.h"

// Made empty (no root); create() or open() gives it a root, clear() or destruction frees
// everything. Opening or creating again frees the previous tree first. Every block handed out by
// the document becomes invalid with it.
class kAsn : public kAsnBlock
{
public:
    kAsn() = default;
    virtual ~kAsn();
    kAsn(const kAsn&) = delete;
    kAsn& operator=(const kAsn&) = delete;

    // New document whose root is an empty SEQUENCE (0x30) whatever constructed tag is passed.
    // False for a primitive tag or when the node cannot be made.
    bool create(uint8_t tag);

    // Parses one element (content copied), computes its lengths and wraps it. False for empty
    // input or a malformed outermost element; trailing bytes after that element are ignored.
    bool open(const QByteArray& der);
    bool open(const std::string& der);
    // The same without copying: primitive content points into data, which must outlive the
    // document (and stay unchanged while it is built).
    bool open(const uint8_t* data, int len);

    // Frees the tree and every wrapper; the document is empty again.
    void clear();

private:
    bool openBytes(const uint8_t* data, qint64 len, bool borrow);
};
