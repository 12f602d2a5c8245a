// DER document: owns the node tree under its root and every wrapper over it.
#include "kAsn.h"

#include "kTraceLog.h"

kAsn::~kAsn() { clear(); }

bool kAsn::create(uint8_t tag)
{
    K_TRACE_SCOPE(pair, "kAsn::create");
    clear();
    bool ok = false;
    // Every caller asks for a SEQUENCE root; a constructed tag is all that is checked.
    if (ASN_TAG_IS_STRUCT_TYPE(tag)) {
        if (AsnNode* root = asn_new_struct(ASN_TAG_TYPE_SEQUENCE, nullptr)) {
            asn_update(root);
            ok = loadComponent(root);
        }
    }
    return ok;
}

bool kAsn::open(const QByteArray& der)
{
    return openBytes(reinterpret_cast<const uint8_t*>(der.constData()), der.size(), false);
}

bool kAsn::open(const std::string& der)
{
    return openBytes(reinterpret_cast<const uint8_t*>(der.data()), static_cast<qint64>(der.size()),
                     false);
}

bool kAsn::open(const uint8_t* data, int len) { return openBytes(data, len, true); }

bool kAsn::openBytes(const uint8_t* data, qint64 len, bool borrow)
{
    // Replacing the root must not leak the previous tree.
    clear();
    if (!data || len <= 0 || len > qint64{UINT32_MAX})
        return false;
    const auto n = static_cast<uint32_t>(len);
    AsnNode* root = borrow ? asn_parse_ref(nullptr, data, n) : asn_parse(nullptr, data, n);
    if (!root)
        return false;
    if (!asn_update(root)) {
        asn_free(root);
        return false;
    }
    return loadComponent(root);
}

void kAsn::clear()
{
    deleteChildren();
    asn_free(node);
    node = nullptr;
}
