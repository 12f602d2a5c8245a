// Opens arbitrary bytes (copying and borrowing); whatever opens must rebuild to bytes that open to
// the same tree and rebuild identically.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kAsn.h"

namespace {

bool same(const AsnNode* a, const AsnNode* b)
{
    if (!a || !b || a->tag != b->tag || a->primitive != b->primitive || a->size != b->size)
        return a == b;
    if (!asn_has_children(a))
        return a->dataLen == b->dataLen && (!a->dataLen || !std::memcmp(a->data, b->data, a->dataLen));
    const AsnLink *x = a->head, *y = b->head;
    for (; x && y; x = x->next, y = y->next)
        if (!same(x->child, y->child))
            return false;
    return !x && !y;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    kAsn copied, borrowed, again;
    const bool ok = copied.open(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    if (ok != borrowed.open(data, static_cast<int>(size)))
        std::abort();
    if (!ok)
        return 0;
    const QByteArray once = copied.build();
    if (once.isEmpty() || !same(copied.node, borrowed.node) || borrowed.build() != once)
        std::abort();
    if (!again.open(once) || !same(copied.node, again.node) || again.build() != once)
        std::abort();
    return 0;
}
