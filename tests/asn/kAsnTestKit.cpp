// Helpers shared by the DER engine tests.
#include "kAsnTestKit.h"

#include <cstring>

#include <QFile>

#include "kTestDer.h"

// Only spaces are removed before QByteArray::fromHex reads the pairs.
QByteArray hex(const char* text)
{
    QByteArray t(text);
    t.replace(' ', QByteArray());
    return QByteArray::fromHex(t);
}

// Upper case, so expectations can be written as literals such as "3003".
std::string toHex(const QByteArray& bytes) { return bytes.toHex().toUpper().toStdString(); }

std::string toHex(const uint8_t* data, uint32_t len)
{
    return toHex(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(len)));
}

// Two nulls are equal, but a null and a node are not. Leaves compare length and bytes, with
// dataLen 0 skipping memcmp so that null data is allowed. Parents walk both child lists in step
// and are equal only when the lists end together.
bool sameTree(const AsnNode* a, const AsnNode* b)
{
    if (!a || !b)
        return a == b;
    if (a->tag != b->tag || a->primitive != b->primitive || asn_has_children(a) != asn_has_children(b))
        return false;
    if (!asn_has_children(a))
        return a->dataLen == b->dataLen
            && (a->dataLen == 0 || std::memcmp(a->data, b->data, a->dataLen) == 0);
    const AsnLink* x = a->head;
    const AsnLink* y = b->head;
    for (; x && y; x = x->next, y = y->next)
        if (!sameTree(x->child, y->child))
            return false;
    return !x && !y;
}

// Counts the node itself, then recurses into each child link.
uint32_t nodeCount(const AsnNode* n)
{
    if (!n)
        return 0;
    uint32_t count = 1;
    if (asn_has_children(n))
        for (const AsnLink* l = n->head; l; l = l->next)
            count += nodeCount(l->child);
    return count;
}

uint32_t treeDepth(const AsnNode* n)
{
    uint32_t depth = 0;
    // Iterative along the last child so deep test trees cannot exhaust the stack here either.
    while (n) {
        ++depth;
        // Only the tail child is followed, so a deeper branch under an earlier child does not
        // raise the result.
        n = asn_has_children(n) && n->tail ? n->tail->child : nullptr;
    }
    return depth;
}

// Paths are relative to KSEAL_SOURCE_DIR. A file that cannot be opened gives an empty array, which
// callers check with isEmpty.
QByteArray readTestFile(const char* name)
{
    QFile f(QStringLiteral(KSEAL_SOURCE_DIR "/") + QString::fromUtf8(name));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QByteArray tlv(uint8_t tag, const QByteArray& content)
{
    return kTestDer::tlv(tag, content);
}
