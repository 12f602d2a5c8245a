// DER node layer: parsing, length computation, encoding and OID text conversion.
#include "AsnNode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kDerReader.h"

namespace {

struct Header
{
    uint8_t tag;
    uint32_t headerSize;
    uint32_t length;
};

// Single-octet tags the engine reads; anything else is a malformed element.
bool isAcceptedTag(uint8_t tag)
{
    if (tag >= 0x01 && tag <= 0x0A)
        return true;
    if (tag >= 0x12 && tag <= 0x1E)
        return true;
    switch (tag) {
    case 0x0C: case 0x0D: case 0x30: case 0x31:
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: case 0xA4:
    case 0x80: case 0x82: case 0x86:
        return true;
    default:
        return false;
    }
}

// Tag and definite length, checked against what remains. The indefinite form 0x80 is read as
// length 0, as the engine always has.
bool readHeader(const uint8_t* data, uint32_t avail, Header* h)
{
    kDerHeader hd;
    if (!kDerReader(data, avail).peekHeader(&hd, kDerRules::engine()))
        return false;
    h->tag = hd.tag;
    h->headerSize = hd.headerSize;
    h->length = hd.length;
    return true;
}

AsnNode* newNode(uint8_t tag, uint8_t primitive)
{
    auto* n = static_cast<AsnNode*>(std::calloc(1, sizeof(AsnNode)));
    if (!n)
        return nullptr;
    n->tag = tag;
    n->primitive = primitive;
    n->lenBytes[0] = 0;
    n->lenSize = 1;
    n->size = 2;
    return n;
}

void freeContent(AsnNode* n)
{
    if (n->data && !n->borrowed)
        std::free(const_cast<uint8_t*>(n->data));
    n->data = nullptr;
    n->dataLen = 0;
    n->borrowed = 0;
}

bool append(AsnNode* parent, AsnNode* child)
{
    if (!asn_has_children(parent))
        return false;
    auto* link = static_cast<AsnLink*>(std::malloc(sizeof(AsnLink)));
    if (!link)
        return false;
    link->child = child;
    link->next = nullptr;
    if (parent->tail)
        parent->tail->next = link;
    else
        parent->head = link;
    parent->tail = link;
    return true;
}

// Attaches a detached node to parent (if any); frees it when that fails.
AsnNode* adopt(AsnNode* parent, AsnNode* n)
{
    if (parent && !append(parent, n)) {
        asn_free(n);
        return nullptr;
    }
    return n;
}

// State of one parse: nothing here outlives the asn_parse call that made it.
struct ParseState
{
    bool borrow;
    // Set by the first [3] element met; from then on OCTET STRINGs are tried as nested DER
    // (certificate extension values).
    bool encapsulate;
    uint32_t nodes;
};

AsnNode* parseElement(ParseState& st, AsnNode* parent, const uint8_t* data, uint32_t avail,
                      uint32_t depth);

// Parses children from content into n. Returns true when they consumed it exactly; stops at the
// first malformed child otherwise.
bool parseChildren(ParseState& st, AsnNode* n, const uint8_t* content, uint32_t len, uint32_t depth)
{
    kDerReader c(content, len);
    while (!c.empty()) {
        const auto left = static_cast<uint32_t>(c.remaining());
        if (!parseElement(st, n, c.data(), left, depth + 1))
            return false;
        // The child parsed, so its header is valid and it fits.
        if (!c.readAny(nullptr, nullptr, kDerRules::engine()))
            return false;
    }
    return true;
}

// The node limit is parseElement's: it checked the count before this node, and a nested try
// that fell back gave its nodes back first.
AsnNode* parsePrimitive(ParseState& st, AsnNode* parent, uint8_t tag, const uint8_t* content,
                        uint32_t len)
{
    AsnNode* n = newNode(tag, 1);
    if (!n)
        return nullptr;
    const int ok = st.borrow ? asn_set_data_ref(n, content, len) : asn_set_data(n, content, len);
    if (!ok) {
        asn_free(n);
        return nullptr;
    }
    if (!(n = adopt(parent, n)))
        return nullptr;
    ++st.nodes;
    return n;
}

AsnNode* parseElement(ParseState& st, AsnNode* parent, const uint8_t* data, uint32_t avail,
                      uint32_t depth)
{
    if (!data || avail == 0)
        return nullptr;
    Header h{};
    if (!isAcceptedTag(data[0]) || !readHeader(data, avail, &h))
        return nullptr;
    if (depth > ASN_MAX_DEPTH || st.nodes >= ASN_MAX_NODES)
        return nullptr;
    // Switched on before the [3] content is read, but only by an element that is kept: a
    // malformed one leaves no trace in the tree, so rebuilding and reparsing could not repeat it.
    if (h.tag == 0xA3)
        st.encapsulate = true;
    const uint8_t* content = data + h.headerSize;

    const bool constructed = ASN_TAG_IS_STRUCT_TYPE(h.tag);
    const bool tryNested = h.tag == ASN_TAG_TYPE_OCTET_STRING && st.encapsulate && h.length > 0;
    if (!constructed && !tryNested)
        return parsePrimitive(st, parent, h.tag, content, h.length);

    AsnNode* n = newNode(h.tag, 0);
    if (!n)
        return nullptr;
    const uint32_t nodesBefore = st.nodes++;
    const bool complete = parseChildren(st, n, content, h.length, depth);
    if (tryNested && !complete) {
        // Not DER after all: an ordinary OCTET STRING.
        asn_free(n);
        st.nodes = nodesBefore;
        return parsePrimitive(st, parent, h.tag, content, h.length);
    }
    // A constructed element keeps the children read before a malformed one.
    if (!(n = adopt(parent, n))) {
        st.nodes = nodesBefore;
        return nullptr;
    }
    return n;
}

AsnNode* parseTop(AsnNode* parent, const uint8_t* data, uint32_t len, bool borrow)
{
    if (parent && !asn_has_children(parent))
        return nullptr;
    ParseState st{borrow, false, 0};
    return parseElement(st, parent, data, len, 1);
}

// Shortest definite length form (X.690 10.1).
void setLengthField(AsnNode* n, uint32_t len)
{
    if (len < 0x80) {
        n->lenBytes[0] = static_cast<uint8_t>(len);
        n->lenSize = 1;
        return;
    }
    uint8_t count = len <= 0xFF ? 1 : len <= 0xFFFF ? 2 : len <= 0xFFFFFF ? 3 : 4;
    n->lenBytes[0] = static_cast<uint8_t>(0x80 | count);
    for (uint8_t i = 0; i < count; ++i)
        n->lenBytes[1 + i] = static_cast<uint8_t>(len >> (8 * (count - 1 - i)));
    n->lenSize = static_cast<uint8_t>(1 + count);
}

// Writer with a fixed capacity: a stale size in the tree makes the encode fail instead of
// writing past the buffer.
struct Writer
{
    uint8_t* p;
    uint64_t left;

    bool put(const void* src, uint64_t n)
    {
        if (n > left)
            return false;
        // Content that already lies where it goes (made straight into the output) stays; a
        // copy onto itself would be an overlapping memcpy.
        if (n && src != p)
            std::memcpy(p, src, n);
        p += n;
        left -= n;
        return true;
    }
};

bool encodeNode(const AsnNode* n, Writer& w)
{
    const uint64_t before = w.left;
    if (!w.put(&n->tag, 1) || !w.put(n->lenBytes, n->lenSize))
        return false;
    if (asn_has_children(n)) {
        for (const AsnLink* l = n->head; l; l = l->next)
            if (!encodeNode(l->child, w))
                return false;
    } else if (!w.put(n->data, n->dataLen)) {
        return false;
    }
    // Content changed since the last asn_update: the length octets would lie.
    return before - w.left == n->size;
}

template <typename Len>
bool oidFromText(const char* text, uint8_t* out, Len* len)
{
    if (!text)
        return false;
    constexpr int kMaxDigits = 99;
    constexpr size_t kMaxContent = 100;
    uint8_t buf[kMaxContent];
    size_t used = 0;
    uint64_t arcs[2] = {0, 0};
    int arcCount = 0;
    const char* p = text;
    for (;;) {
        uint64_t value = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            const unsigned d = static_cast<unsigned>(*p - '0');
            if (++digits > kMaxDigits || value > (UINT64_MAX - d) / 10)
                return false;
            value = value * 10 + d;
        }
        if (digits == 0 || (*p != '.' && *p != '\0'))
            return false;
        // X.690 8.19.4: the first two arcs share one subidentifier, X * 40 + Y.
        uint64_t sub = value;
        bool emit = true;
        if (arcCount < 2) {
            arcs[arcCount] = value;
            emit = arcCount == 1;
            if (emit) {
                if (arcs[0] > (UINT64_MAX - arcs[1]) / 40)
                    return false;
                sub = arcs[0] * 40 + arcs[1];
            }
        }
        ++arcCount;
        if (emit) {
            // X.690 8.19.2: base 128, most significant group first, 0x80 on all but the last.
            uint8_t groups[10];
            int n = 0;
            do {
                groups[n++] = static_cast<uint8_t>(sub & 0x7F);
                sub >>= 7;
            } while (sub);
            if (used + static_cast<size_t>(n) > kMaxContent)
                return false;
            while (n > 0) {
                --n;
                buf[used++] = static_cast<uint8_t>(groups[n] | (n ? 0x80 : 0));
            }
        }
        if (*p == '\0')
            break;
        ++p;
    }
    if (arcCount < 2)
        return false;
    if (len) {
        if (!out)
            *len = static_cast<Len>(used);
        else if (*len >= 0 && static_cast<size_t>(*len) >= used) {
            std::memcpy(out, buf, used);
            *len = static_cast<Len>(used);
        }
    }
    return true;
}

} // namespace

bool asn_has_children(const AsnNode* node)
{
    if (!node)
        return false;
    return ASN_TAG_IS_STRUCT_TYPE(node->tag)
        || (node->tag == ASN_TAG_TYPE_OCTET_STRING && node->primitive != 1);
}

AsnNode* asn_new_struct(uint8_t tag, AsnNode* parent)
{
    if (!ASN_TAG_IS_STRUCT_TYPE(tag))
        return nullptr;
    AsnNode* n = newNode(tag, 0);
    return n ? adopt(parent, n) : nullptr;
}

AsnNode* asn_new_sample(uint8_t tag, AsnNode* parent)
{
    if (ASN_TAG_IS_STRUCT_TYPE(tag))
        return nullptr;
    AsnNode* n = newNode(tag, 1);
    return n ? adopt(parent, n) : nullptr;
}

void asn_free(AsnNode* node)
{
    if (!node)
        return;
    // An OCTET STRING given content after holding children still owns them.
    AsnLink* l = node->head;
    while (l) {
        AsnLink* next = l->next;
        asn_free(l->child);
        std::free(l);
        l = next;
    }
    freeContent(node);
    std::free(node);
}

int asn_set_data(AsnNode* node, const uint8_t* data, uint32_t len)
{
    if (!node)
        return 0;
    uint8_t* copy = nullptr;
    if (data && len) {
        copy = static_cast<uint8_t*>(std::malloc(len));
        if (!copy)
            return 0;
        std::memcpy(copy, data, len);
    }
    freeContent(node);
    node->data = copy;
    node->dataLen = copy ? len : 0;
    return 1;
}

int asn_set_data_ref(AsnNode* node, const uint8_t* data, uint32_t len)
{
    if (!node)
        return 0;
    freeContent(node);
    node->data = data;
    node->dataLen = data ? len : 0;
    node->borrowed = 1;
    return 1;
}

int asn_set_bits(AsnNode* node, const uint8_t* data, uint32_t len, uint8_t unusedBits)
{
    if (!node || node->tag != ASN_TAG_TYPE_BIT_STRING || (!data && len) || len == UINT32_MAX)
        return 0;
    auto* buf = static_cast<uint8_t*>(std::malloc(len + 1u));
    if (!buf)
        return 0;
    buf[0] = unusedBits;
    if (len)
        std::memcpy(buf + 1, data, len);
    freeContent(node);
    node->data = buf;
    node->dataLen = len + 1u;
    return 1;
}

uint32_t asn_size(const AsnNode* node) { return node ? node->size : 0; }

int asn_update(AsnNode* node)
{
    if (!node)
        return 0;
    uint64_t content = 0;
    if (asn_has_children(node)) {
        for (AsnLink* l = node->head; l; l = l->next) {
            if (!asn_update(l->child))
                return 0;
            content += l->child->size;
        }
    } else {
        content = node->dataLen;
    }
    // Tag, up to five length octets and the content must fit the 32-bit size field.
    if (content > UINT32_MAX - 6u)
        return 0;
    setLengthField(node, static_cast<uint32_t>(content));
    node->size = static_cast<uint32_t>(1u + node->lenSize + content);
    return 1;
}

int asn_encode(const AsnNode* node, uint8_t* out, uint32_t capacity)
{
    if (!node || !out || capacity < node->size)
        return 0;
    Writer w{out, node->size};
    return encodeNode(node, w) ? 1 : 0;
}

AsnNode* asn_get_child(const AsnNode* node, int index)
{
    if (!asn_has_children(node) || index < 0)
        return nullptr;
    for (AsnLink* l = node->head; l; l = l->next, --index)
        if (index == 0)
            return l->child;
    return nullptr;
}

int asn_remove_child(AsnNode* node, int index)
{
    if (!asn_has_children(node) || index < 0)
        return 0;
    AsnLink* prev = nullptr;
    AsnLink* l = node->head;
    for (; l && index > 0; --index) {
        prev = l;
        l = l->next;
    }
    if (!l)
        return 0;
    (prev ? prev->next : node->head) = l->next;
    if (node->tail == l)
        node->tail = prev;
    asn_free(l->child);
    std::free(l);
    return 1;
}

uint32_t asn_tlv_size(const uint8_t* data, uint32_t avail)
{
    Header h{};
    if (!readHeader(data, avail, &h))
        return 0;
    return h.headerSize + h.length;
}

AsnNode* asn_parse(AsnNode* parent, const uint8_t* data, uint32_t len)
{
    return parseTop(parent, data, len, false);
}

AsnNode* asn_parse_ref(AsnNode* parent, const uint8_t* data, uint32_t len)
{
    return parseTop(parent, data, len, true);
}

bool asn_oid_from_text(const char* text, uint8_t* out, int* len)
{
    return oidFromText(text, out, len);
}

bool asn_oid_from_text(const char* text, uint8_t* out, unsigned int* len)
{
    return oidFromText(text, out, len);
}

bool asn_oid_to_text(const uint8_t* data, uint32_t dataLen, char* out, int* len)
{
    if (!data || !out || !len || dataLen < 2)
        return false;
    constexpr size_t kMaxText = 99;
    char text[kMaxText + 1];
    size_t used = 0;
    kDerReader c(data, dataLen);
    bool first = true;
    while (!c.empty()) {
        uint64_t value = 0;
        uint8_t b = 0;
        do {
            if (!c.takeByte(&b) || value > (UINT64_MAX >> 7))
                return false;
            value = (value << 7) | (b & 0x7F);
        } while (b & 0x80);
        char piece[48];
        int n = 0;
        if (first) {
            // X.690 8.19.4: values from 80 up belong to arc 2, whose second arc is unbounded.
            const uint64_t x = value < 80 ? value / 40 : 2;
            n = std::snprintf(piece, sizeof piece, "%llu.%llu", static_cast<unsigned long long>(x),
                              static_cast<unsigned long long>(value - x * 40));
            first = false;
        } else {
            n = std::snprintf(piece, sizeof piece, ".%llu", static_cast<unsigned long long>(value));
        }
        if (n < 0 || used + static_cast<size_t>(n) > kMaxText)
            return false;
        std::memcpy(text + used, piece, static_cast<size_t>(n));
        used += static_cast<size_t>(n);
    }
    if (*len < 0 || static_cast<size_t>(*len) < used)
        return true;
    std::memcpy(out, text, used);
    if (static_cast<size_t>(*len) > used)
        out[used] = '\0';
    *len = static_cast<int>(used);
    return true;
}
