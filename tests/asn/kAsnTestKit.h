// Helpers shared by the DER engine tests: hex input, tree comparison, golden files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>

#include "AsnNode.h"

// "30 03 02 01 05" or "3003020105" to bytes.
QByteArray hex(const char* text);
// Upper-case hex without blanks.
std::string toHex(const QByteArray& bytes);
std::string toHex(const uint8_t* data, uint32_t len);

// Same tags, primitive flags, contents and shape.
bool sameTree(const AsnNode* a, const AsnNode* b);
// Number of nodes in the subtree, and its depth (a lone node has depth 1).
uint32_t nodeCount(const AsnNode* n);
uint32_t treeDepth(const AsnNode* n);

// A file below the test data folder.
QByteArray readTestFile(const char* name);

// Owning handle for trees made in tests.
struct AsnTree
{
    AsnNode* root;
    explicit AsnTree(AsnNode* n = nullptr) : root(n) {}
    ~AsnTree() { asn_free(root); }
    AsnTree(const AsnTree&) = delete;
    AsnTree& operator=(const AsnTree&) = delete;
};

// DER of one element with a shortest-form length.
QByteArray tlv(uint8_t tag, const QByteArray& content = QByteArray());
