// The one DER builder: each element form, and a build that fails as a whole.
#include <gtest/gtest.h>

#include <functional>

#include "kAsnTestKit.h"
#include "kDerWriter.h"

namespace {

// SEQUENCE root filled by fill; the encoding, or "-" when the build was refused.
std::string build(const std::function<void(kDerWriter&, AsnNode*)>& fill)
{
    // The root SEQUENCE is owned by AsnNodePtr, and fill attaches children to it through the
    // writer.
    AsnNodePtr root(asn_new_struct(ASN_TAG_TYPE_SEQUENCE, nullptr));
    kDerWriter w;
    fill(w, root.get());
    // Encoding happens only after fill has run, so a failure raised anywhere in fill decides the
    // result.
    const QByteArray out = w.encode(root.get());
    // Failure must show both ways at once: an empty encoding exactly when ok() is false.
    EXPECT_EQ(out.isEmpty(), !w.ok());
    return out.isEmpty() ? "-" : toHex(out);
}

// Static storage, because bytesRef only borrows the bytes and they must still exist when encode
// runs.
const uint8_t kRef[] = {0xAA, 0xBB};

} // namespace

TEST(kDerWriter, EachFormAndTheStickyError)
{
    using W = kDerWriter;
    const struct
    {
        const char* name;
        std::function<void(W&, AsnNode*)> fill;
        // Hex of the whole root encoding; "3000" is the empty SEQUENCE. 128 and the unsigned FF
        // get a leading 00 because their high bit is set, while bytes() writes FF exactly as
        // given. The BIT STRING content starts with a 00 unused-bits octet before the data.
        const char* expected;
    } cases[] = {
        {"nothing", [](W&, AsnNode*) {}, "3000"},
        {"small INTEGER 0", [](W& w, AsnNode* r) { w.smallInt(r, 0); }, "3003020100"},
        {"small INTEGER 127", [](W& w, AsnNode* r) { w.smallInt(r, 127); }, "300302017F"},
        {"small INTEGER 128 gets its 00", [](W& w, AsnNode* r) { w.smallInt(r, 128); }, "30040202" "0080"},
        {"small INTEGER 256", [](W& w, AsnNode* r) { w.smallInt(r, 256); }, "300402020100"},
        {"unsigned INTEGER with a high bit", [](W& w, AsnNode* r) { w.unsignedInt(r, hex("FF")); },
         "3004020200FF"},
        {"INTEGER exactly as given", [](W& w, AsnNode* r) { w.bytes(r, ASN_TAG_TYPE_INTEGER, hex("FF")); },
         "30030201FF"},
        {"OID", [](W& w, AsnNode* r) { w.oid(r, "1.2.156.10197.1.501"); }, "300A06082A811CCF55018375"},
        {"OID that does not convert", [](W& w, AsnNode* r) { w.oid(r, "1..2"); }, "-"},
        {"NULL", [](W& w, AsnNode* r) { w.null(r); }, "30020500"},
        {"BIT STRING", [](W& w, AsnNode* r) { w.bits(r, hex("01")); }, "3004030200" "01"},
        {"borrowed OCTET STRING", [](W& w, AsnNode* r) { w.bytesRef(r, ASN_TAG_TYPE_OCTET_STRING, kRef, 2); },
         "30040402AABB"},
        {"null borrowed bytes with a length", [](W& w, AsnNode* r) { w.bytesRef(r, 0x04, nullptr, 2); }, "-"},
        {"text", [](W& w, AsnNode* r) { w.text(r, ASN_TAG_TYPE_IA5_STRING, "ES"); }, "300416024553"},
        {"nested structure", [](W& w, AsnNode* r) { w.null(w.structure(w.structure(r, 0x30), 0x31)); },
         "3006300431020500"},
        {"primitive tag as structure", [](W& w, AsnNode* r) { w.structure(r, 0x04); }, "-"},
        {"child of a refused structure", [](W& w, AsnNode* r) { w.null(w.structure(r, 0x02)); }, "-"},
        {"parsed element", [](W& w, AsnNode* r) { w.parsed(r, hex("0403010203")); }, "30050403010203"},
        {"parsed non-minimal length refused when exact",
         [](W& w, AsnNode* r) { w.parsed(r, hex("048103010203")); }, "-"},
        {"parsed non-minimal length re-encoded otherwise",
         [](W& w, AsnNode* r) { w.parsed(r, hex("048103010203"), false); }, "30050403010203"},
        {"parsed garbage", [](W& w, AsnNode* r) { w.parsed(r, hex("FF")); }, "-"},
        {"parsed nothing", [](W& w, AsnNode* r) { w.parsed(r, QByteArray()); }, "-"},
        {"a failure sticks", [](W& w, AsnNode* r) {
             // An OID text that does not convert marks the writer as failed.
             w.oid(r, "x");
             // A later element that would succeed on its own still cannot clear the earlier
             // failure, so the whole build is refused.
             w.null(r);
         }, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build(c.fill), c.expected);
    }
    kDerWriter w;
    // A null parent returns null and counts as a failure on a fresh writer.
    EXPECT_EQ(w.null(nullptr), nullptr);
    EXPECT_FALSE(w.ok());
    // Encoding a null root returns an empty result.
    EXPECT_TRUE(w.encode(nullptr).isEmpty());
}
