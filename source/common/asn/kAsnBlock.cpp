// Block wrapper over DER nodes: child wrappers, content access, text forms and building.
#include "kAsnBlock.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QDate>
#include <QTextCodec>
#include <QTime>

#include "kAsnHooks.h"
#include "kDerTime.h"
#include "kTraceLog.h"

namespace {

// Content of a primitive node, or empty.
QByteArray rawContent(const AsnNode* n)
{
    if (!n || ASN_TAG_IS_STRUCT_TYPE(n->tag) || !n->data || !n->dataLen || n->dataLen > INT_MAX)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(n->data), static_cast<int>(n->dataLen));
}

using BmpForm = kAsnHooks::BmpForm;

QByteArray bmpConvert(const QByteArray& content, BmpForm form) { return kAsnHooks::bmpConvert(content, form); }

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p++;
        if (c < 0x80)
            continue;
        int more = 0;
        unsigned char low = 0x80, high = 0xBF; // range of the first continuation byte
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (end - p < more || *p < low || *p > high)
            return false;
        for (++p, --more; more > 0; --more, ++p)
            if ((*p & 0xC0) != 0x80)
                return false;
    }
    return true;
}

bool isCharacterString(unsigned tag)
{
    switch (tag) {
    case ASN_TAG_TYPE_UTF8_STRING:
    case ASN_TAG_TYPE_PRINTABLE_STRING:
    case 0x14: // T61String
    case ASN_TAG_TYPE_IA5_STRING:
    case 0x1A: // VisibleString
    case 0x1B: // GeneralString
        return true;
    default:
        return false;
    }
}

// Issuers' software writes GBK names into string fields whatever the tag says; GB18030 reads
// every GBK text and every byte string, so a name is never lost to replacement characters.
QByteArray answerText(const QByteArray& bytes)
{
    if (isUtf8(bytes))
        return bytes;
    static QTextCodec* const s_codec = QTextCodec::codecForName("GB18030");
    return s_codec ? s_codec->toUnicode(bytes).toUtf8() : bytes;
}

std::string byteList(const QByteArray& bytes, bool asChars)
{
    std::string s;
    for (const char c : bytes) {
        if (asChars) {
            s += c;
        } else {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
            s += hex;
        }
        s += ' ';
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

constexpr uint8_t kTagContext2 = 0x82;
constexpr uint8_t kTagContext6 = 0x86;

} // namespace

kAsnBlock::~kAsnBlock() { deleteChildren(); }

void kAsnBlock::deleteChildren()
{
    qDeleteAll(listChild);
    listChild.clear();
}

bool kAsnBlock::loadComponent(AsnNode* n)
{
    if (!n)
        return false;
    deleteChildren();
    // Walk the chain directly: indexing each child would make wide nodes quadratic.
    if (asn_has_children(n)) {
        for (AsnLink* l = n->head; l; l = l->next) {
            auto* child = new kAsnBlock;
            child->loadComponent(l->child);
            listChild.append(child);
        }
    }
    node = n;
    return true;
}

uint8_t kAsnBlock::type() const { return node ? node->tag : 0; }

bool kAsnBlock::checkTag(uint8_t tag) const { return node && node->tag == tag; }

int kAsnBlock::childCount() const { return listChild.count(); }

kAsnBlock* kAsnBlock::childOf(const kAsnBlock* parent, int index, uint8_t checkType)
{
    if (!parent || !parent->node || index < 0 || index >= parent->listChild.count())
        return nullptr;
    kAsnBlock* c = parent->listChild.at(index);
    if (!c || !c->node || (checkType != 0 && c->node->tag != checkType))
        return nullptr;
    return c;
}

kAsnBlock* kAsnBlock::getChild(int index, uint8_t checkType)
{
    if (!node || index < 0 || index >= listChild.count()) {
        K_TRACE_SCOPE(pair, "kAsnBlock::getChild");
        K_TRACE_LINE(pair, QStringLiteral("listChild count = %1,").arg(listChild.count()));
        qCDebug(lcAsn).noquote() << "(!node || index < 0 || index >= listChild.count()) fail";
        return nullptr;
    }
    kAsnBlock* block = listChild.at(index);
    if (!block) {
        K_TRACE_SCOPE(pair, "kAsnBlock::getChild");
        qCDebug(lcAsn).noquote() << "kAsnBlock* block = listChild.at(index); fail";
        return nullptr;
    }
    if (checkType != 0 && !block->checkTag(checkType)) {
        K_TRACE_SCOPE(pair, "kAsnBlock::getChild");
        qCDebug(lcAsn).noquote() << "!block->checkTag(checkType) fail ";
        return nullptr;
    }
    return block;
}

kAsnBlock* kAsnBlock::addSample(uint8_t tag)
{
    K_TRACE_SCOPE(pair, "kAsnBlock::addSample");
    kAsnBlock* block = nullptr;
    if (!node || !ASN_TAG_IS_STRUCT_TYPE(type())) {
        K_TRACE_LINE(pair, QStringLiteral(" !ASN_TAG_IS_STRUCT_TYPE(type())"));
    } else if (AsnNode* n = asn_new_sample(tag, node)) {
        block = new kAsnBlock;
        block->loadComponent(n);
        listChild.append(block);
    }
    return block;
}

kAsnBlock* kAsnBlock::addStruct(uint8_t tag)
{
    K_TRACE_SCOPE(pair, "kAsnBlock::addStruct");
    kAsnBlock* block = nullptr;
    if (node && ASN_TAG_IS_STRUCT_TYPE(type()) && ASN_TAG_IS_STRUCT_TYPE(tag)) {
        if (AsnNode* n = asn_new_struct(tag, node)) {
            block = new kAsnBlock;
            block->loadComponent(n);
            listChild.append(block);
        }
    }
    return block;
}

bool kAsnBlock::addEncoded(const QByteArray& der)
{
    if (!node || der.isEmpty())
        return false;
    AsnNode* n = asn_parse(node, reinterpret_cast<const uint8_t*>(der.constData()),
                           static_cast<uint32_t>(der.size()));
    if (!n)
        return false;
    asn_update(n);
    auto* block = new kAsnBlock;
    block->loadComponent(n);
    listChild.append(block);
    return true;
}

bool kAsnBlock::remove(int index)
{
    if (index < 0 || index >= listChild.count())
        return false;
    if (!asn_remove_child(node, index))
        return false;
    delete listChild.takeAt(index);
    return true;
}

namespace {

enum class Prep { IntegerSign, Exact };

// Content preparation by tag, then a copy into the node.
bool storeData(AsnNode* node, QByteArray data, Prep prep)
{
    switch (node->tag) {
    case ASN_TAG_TYPE_INTEGER:
        // DER INTEGER is two's complement (X.690 8.3.2): keep the value positive.
        if (prep == Prep::IntegerSign && !data.isEmpty() && static_cast<uint8_t>(data[0]) >= 0x80)
            data.prepend('\0');
        break;
    case ASN_TAG_TYPE_OID: {
        uint8_t buf[256];
        int len = static_cast<int>(sizeof buf);
        if (asn_oid_from_text(data.constData(), buf, &len))
            data = QByteArray(reinterpret_cast<const char*>(buf), len);
        break;
    }
    case ASN_TAG_TYPE_BIT_STRING:
        data.prepend('\0');
        break;
    default:
        break;
    }
    return asn_set_data(node, reinterpret_cast<const uint8_t*>(data.constData()),
                        static_cast<uint32_t>(data.size()))
        != 0;
}

} // namespace

void kAsnBlock::makePlainOctetString(const char* function)
{
    if (node->tag != ASN_TAG_TYPE_OCTET_STRING)
        return;
    kTraceLog::write(__FILE__, function, __LINE__,
                     QStringLiteral(" set data ASN_TAG_TYPE_OCTET_STRING start"));
    // Nested elements would no longer be written: drop them so the wrappers keep mirroring the
    // node.
    while (asn_remove_child(node, 0))
        ;
    deleteChildren();
    node->primitive = 1;
    kTraceLog::write(__FILE__, function, __LINE__,
                     QStringLiteral(" set data ASN_TAG_TYPE_OCTET_STRING end"));
}

bool kAsnBlock::setData(QByteArray data)
{
    K_TRACE_SCOPE(pair, "kAsnBlock::setData");
    const bool ok = node && storeData(node, std::move(data), Prep::IntegerSign);
    if (ok)
        makePlainOctetString("kAsnBlock::setData");
    return ok;
}

bool kAsnBlock::setDataEx(QByteArray data)
{
    K_TRACE_SCOPE(pair, "kAsnBlock::setDataEx");
    const bool ok = node && storeData(node, std::move(data), Prep::Exact);
    if (ok)
        makePlainOctetString("kAsnBlock::setDataEx");
    return ok;
}

bool kAsnBlock::setDataRef(const uint8_t* data, int len)
{
    K_TRACE_SCOPE(pair, "kAsnBlock::setDataRef");
    const bool ok = node && len >= 0 && asn_set_data_ref(node, data, static_cast<uint32_t>(len));
    if (ok)
        makePlainOctetString("kAsnBlock::setDataRef");
    return ok;
}

const uint8_t* kAsnBlock::getData(int* len) const
{
    static const uint8_t kEmpty[1] = {0};
    if (!node || ASN_TAG_IS_STRUCT_TYPE(node->tag) || node->dataLen > INT_MAX) {
        if (len)
            *len = 0;
        return nullptr;
    }
    if (len)
        *len = static_cast<int>(node->dataLen);
    return node->data ? node->data : kEmpty;
}

QByteArray kAsnBlock::toByteArray() const
{
    QByteArray content = rawContent(node);
    if (!node)
        return content;
    if (node->tag == ASN_TAG_TYPE_BIT_STRING)
        return content.mid(1);
    if (node->tag == ASN_TAG_TYPE_BMP_STRING)
        return bmpConvert(content, BmpForm::Bytes);
    return content;
}

std::string kAsnBlock::toString() const
{
    if (node && node->tag == ASN_TAG_TYPE_OID) {
        char text[100];
        int len = static_cast<int>(sizeof text);
        if (!node->data || !asn_oid_to_text(node->data, node->dataLen, text, &len))
            return std::string();
        return std::string(text, static_cast<size_t>(len));
    }
    if (node && node->tag == ASN_TAG_TYPE_BMP_STRING)
        return bmpConvert(rawContent(node), BmpForm::String).toStdString();
    if (node && isCharacterString(node->tag))
        return answerText(toByteArray()).toStdString();
    return toByteArray().toStdString();
}

std::string kAsnBlock::toDisplayString() const
{
    switch (type()) {
    case ASN_TAG_TYPE_OID:
    case ASN_TAG_TYPE_UTF8_STRING:
    case ASN_TAG_TYPE_BMP_STRING:
        return toString();
    case ASN_TAG_TYPE_UTC_TIME:
        return toByteArray().toStdString() + ' ';
    case ASN_TAG_TYPE_PRINTABLE_STRING:
    case ASN_TAG_TYPE_IA5_STRING:
    case kTagContext6:
        return byteList(toByteArray(), true);
    case kTagContext2: {
        // A [2] of up to three octets is a number rather than a name.
        const QByteArray bytes = toByteArray();
        return byteList(bytes, bytes.size() > 3);
    }
    default:
        return byteList(toByteArray(), false);
    }
}

int kAsnBlock::toInt() const
{
    if (!node || node->tag != ASN_TAG_TYPE_INTEGER || !node->data)
        return 0;
    const uint8_t* b = node->data;
    switch (node->dataLen) {
    case 1:
        return b[0];
    case 2:
        return (b[0] << 8) | b[1];
    case 4:
        // DER INTEGER is big-endian two's complement (X.690 8.3).
        return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16)
                                    | (uint32_t{b[2]} << 8) | uint32_t{b[3]});
    default:
        return 0;
    }
}

kAsnBlock::operator QDateTime() const
{
    K_TRACE_SCOPE(pair, "kAsnBlock::operator class QDateTime");
    const std::string t = toString();
    qCDebug(lcAsn).noquote() << "[kAsn::operator QDateTime]...";
    qCDebug(lcAsn).noquote() << "text: " + QString::fromStdString(t);
    const bool endsZ = !t.empty() && t.back() == 'Z';
    QDateTime result;
    if (checkTag(ASN_TAG_TYPE_UTC_TIME)
        || (checkTag(ASN_TAG_TYPE_BIT_STRING) && t.size() == 13 && endsZ))
        result = kDerTime::read(t, kDerTimeRules::engineUtcTime()).toLocalTime();
    else if (checkTag(ASN_TAG_TYPE_GENERALIZED_TIME)
             || (checkTag(ASN_TAG_TYPE_BIT_STRING) && t.size() == 15 && endsZ))
        result = kDerTime::read(t, kDerTimeRules::engineGeneralizedTime()).toLocalTime();
    else if (t.size() == 14)
        result = kDerTime::read(t, kDerTimeRules::engineGeneralizedTime()).toLocalTime();
    return result;
}

bool kAsnBlock::update()
{
    K_TRACE_SCOPE(pair, "kAsnBlock::update");
    const bool ok = asn_update(node) != 0;
    return ok;
}

QByteArray kAsnBlock::build()
{
    K_TRACE_SCOPE(pair, "kAsnBlock::build");
    QByteArray out;
    const uint32_t size = asn_size(node);
    if (node && size <= static_cast<uint32_t>(INT_MAX)) {
        out = QByteArray(static_cast<int>(size), Qt::Uninitialized);
        if (!asn_encode(node, reinterpret_cast<uint8_t*>(out.data()), size))
            out.clear();
    }
    return out;
}

bool kAsnBlock::build(uint8_t* out, int* len)
{
    K_TRACE_SCOPE(pair, "kAsnBlock::build");
    const uint32_t size = asn_size(node);
    bool ok = node && size <= static_cast<uint32_t>(INT_MAX);
    if (ok && len)
        *len = static_cast<int>(size);
    if (ok && out)
        ok = asn_encode(node, out, size) != 0;
    return ok;
}

void kAsnBlock::collectLeafTexts(std::vector<std::string>& texts) const
{
    if (node && listChild.isEmpty()) {
        texts.push_back(toDisplayString());
        return;
    }
    for (const kAsnBlock* child : listChild)
        if (child)
            child->collectLeafTexts(texts);
}

void kAsnBlock::collectLeafTextsWithDepth(std::vector<std::pair<std::string, int>>& texts,
                                          int& depth) const
{
    if (node && listChild.isEmpty()) {
        texts.emplace_back(toDisplayString(), depth);
        return;
    }
    ++depth;
    for (const kAsnBlock* child : listChild)
        if (child)
            child->collectLeafTextsWithDepth(texts, depth);
    --depth;
}
