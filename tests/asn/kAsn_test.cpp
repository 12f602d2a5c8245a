// Tests of DER documents: the open forms, create, replacing a tree, round trips and encapsulation.
#include <string>

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include "kAsn.h"
#include "kAsnTestKit.h"
#include "kTestHost.h"

namespace {

// A view of b's bytes with no copy, valid only while b lives unchanged.
const uint8_t* bytes(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

// Opening from a QByteArray, a std::string, or a pointer and length must give the same tree. The
// borrowing open reads the caller's bytes in place.
TEST(kAsnOpen, ThreeFormsGiveTheSameTree)
{
    const QByteArray der = hex("30 0B 02 01 05 04 03 41 42 43 30 01 05");
    kAsn fromBytes, fromString, borrowed;
    ASSERT_TRUE(fromBytes.open(der));
    ASSERT_TRUE(fromString.open(der.toStdString()));
    ASSERT_TRUE(borrowed.open(bytes(der), der.size()));
    EXPECT_TRUE(sameTree(fromBytes.node, fromString.node));
    EXPECT_TRUE(sameTree(fromBytes.node, borrowed.node));
    EXPECT_EQ(fromBytes.childCount(), 3);
    // The third child holds a malformed element (05 without a length): the child list ends there.
    EXPECT_EQ(fromBytes.getChild(2)->childCount(), 0);
    // The malformed third child is rebuilt as an empty SEQUENCE, 30 00, which shrinks the root
    // length from 0B to 0A.
    EXPECT_EQ(toHex(borrowed.build()), "300A0201050403414243" "3000");
}

// Empty input, a null pointer, a zero or negative length, and truncated DER all fail and leave no
// node or children.
TEST(kAsnOpen, EmptyAndMalformedInputFail)
{
    kAsn doc;
    EXPECT_FALSE(doc.open(QByteArray()));
    EXPECT_FALSE(doc.open(std::string()));
    EXPECT_FALSE(doc.open(nullptr, 4));
    const QByteArray bad = hex("30 05 02 01");
    EXPECT_FALSE(doc.open(bytes(bad), 0));
    EXPECT_FALSE(doc.open(bytes(bad), -3));
    EXPECT_FALSE(doc.open(bad));
    EXPECT_EQ(doc.node, nullptr);
    EXPECT_EQ(doc.childCount(), 0);
}

// Each open or create replaces the previous tree. A failed open leaves the node null, and clear
// may be called twice.
TEST(kAsnOpen, ReopenAndCreateReplaceTheOldTree)
{
    // The leak checker of the sanitizer build fails this test if the first trees are kept.
    kAsn doc;
    ASSERT_TRUE(doc.open(hex("30 03 02 01 05")));
    ASSERT_TRUE(doc.open(hex("31 02 05 00")));
    EXPECT_EQ(doc.type(), ASN_TAG_TYPE_SET);
    EXPECT_EQ(doc.childCount(), 1);
    ASSERT_TRUE(doc.create(ASN_TAG_TYPE_SEQUENCE));
    EXPECT_EQ(doc.childCount(), 0);
    EXPECT_EQ(toHex(doc.build()), "3000");
    EXPECT_FALSE(doc.open(hex("0B 00")));
    EXPECT_EQ(doc.node, nullptr);
    doc.clear();
    doc.clear();
}

// Opening from a pointer keeps pointing into der, so data starts at offset 4, after 30 07 04 05. A
// later write to der shows up in the document.
TEST(kAsnOpen, BorrowingFormNeitherCopiesNorFrees)
{
    QByteArray der = hex("30 07 04 05 68 65 6C 6C 6F");
    kAsn doc;
    ASSERT_TRUE(doc.open(bytes(der), der.size()));
    int len = 0;
    EXPECT_EQ(doc.getChild(0)->getData(&len), bytes(der) + 4);
    EXPECT_EQ(len, 5);
    der.data()[4] = 'J';
    EXPECT_EQ(doc.getChild(0)->toByteArray(), QByteArray("Jello"));
}

// create accepts only a SEQUENCE root. A failed create leaves no node. The trace for create has
// four lines, the first starting with the file and function prefix and ending with Start, and the
// last ending with End.
TEST(kAsnCreate, RootIsAnEmptySequence)
{
    kTestHost host;
    host.install();
    kAsn doc;
    EXPECT_FALSE(doc.create(ASN_TAG_TYPE_INTEGER));
    EXPECT_EQ(doc.node, nullptr);
    ASSERT_TRUE(doc.create(ASN_TAG_TYPE_SEQUENCE));
    EXPECT_EQ(doc.type(), ASN_TAG_TYPE_SEQUENCE);
    kAsnBlock* version = doc.addSample(ASN_TAG_TYPE_INTEGER);
    ASSERT_TRUE(version && version->setData(hex("04")));
    kAsnBlock* alg = doc.addStruct(ASN_TAG_TYPE_SEQUENCE);
    ASSERT_TRUE(alg);
    ASSERT_TRUE(alg->addSample(ASN_TAG_TYPE_OID)->setData("1.2.156.10197.1.501"));
    ASSERT_TRUE(doc.addEncoded(hex("05 00")));
    doc.update();
    EXPECT_EQ(toHex(doc.build()), "3011020104300A06082A811CCF55018375" "0500");
    const QStringList create = host.log.filter(QStringLiteral(":kAsn::create:"));
    ASSERT_EQ(create.size(), 4);
    EXPECT_TRUE(create.at(0).startsWith(QStringLiteral("[kAsn.cpp:kAsn::create:")));
    EXPECT_TRUE(create.at(0).endsWith(QStringLiteral("] Start")));
    EXPECT_TRUE(create.at(3).endsWith(QStringLiteral("] End")));
}

// Parses, builds, parses the result again and checks that the trees match and the second build is
// identical. An input that does not open gives an empty array.
QByteArray roundTrip(const QByteArray& in, bool borrow)
{
    kAsn first;
    const bool ok = borrow ? first.open(bytes(in), in.size()) : first.open(in);
    if (!ok)
        return QByteArray();
    const QByteArray once = first.build();
    EXPECT_FALSE(once.isEmpty());
    kAsn second;
    EXPECT_TRUE(second.open(once));
    EXPECT_TRUE(sameTree(first.node, second.node));
    EXPECT_EQ(second.build(), once);
    return once;
}

// Every seed file plus one certificate must build the same bytes whether it was opened by copy or
// by borrowing.
TEST(kAsnRoundTrip, SeedsAndCertificates)
{
    QStringList files;
    const QDir seeds(QStringLiteral(KSEAL_SOURCE_DIR "/fuzz/asn/corpus/fuzz_asn_open"));
    for (const QString& f : seeds.entryList(QDir::Files))
        files << QStringLiteral("fuzz/asn/corpus/fuzz_asn_open/") + f;
    ASSERT_GE(files.size(), 8);
    files << QStringLiteral("tests/asn/data/cert_ec.der");
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        const QByteArray in = readTestFile(f.toUtf8().constData());
        ASSERT_FALSE(in.isEmpty());
        const QByteArray copied = roundTrip(in, false);
        const QByteArray borrowed = roundTrip(in, true);
        EXPECT_EQ(copied, borrowed);
        // The hand-made minimal-length inputs come back byte for byte; what fuzzing found (named
        // by its hash) may be anything and only has to read the same both ways.
        static const QRegularExpression found(QStringLiteral("/[0-9a-f]{40}$"));
        // Only the hand-made inputs must build back to the exact input bytes.
        if (!f.contains(QStringLiteral("long_form")) && !found.match(f).hasMatch()) {
            EXPECT_EQ(toHex(copied), toHex(in));
        }
    }
}

TEST(kAsnRoundTrip, NonMinimalLengthsComeBackShortest)
{
    const QByteArray in = readTestFile("fuzz/asn/corpus/fuzz_asn_open/long_form_lengths.der");
    // The long-form lengths in this file come back in short form.
    EXPECT_EQ(toHex(roundTrip(in, false)), "30070403616263" "0500");
}

// Path of OCTET STRINGs by index from the root; each step must exist.
kAsnBlock* at(kAsnBlock* b, std::initializer_list<int> path)
{
    // Stops with null at the first missing step, so no later index is looked up on a null block.
    for (int i : path) {
        if (!b)
            return nullptr;
        b = b->getChild(i);
    }
    return b;
}

// An OCTET STRING before [3] stays primitive. Below [3], a value that is whole DER becomes
// constructed with one child, while "AB" stays plain.
TEST(kAsnEncapsulation, OnlyAfterTheThirdContextTag)
{
    kAsn doc;
    ASSERT_TRUE(doc.open(readTestFile("fuzz/asn/corpus/fuzz_asn_open/encapsulated.der")));
    // SEQUENCE { OCTET STRING(DER), [3] { SEQUENCE { ext(DER value), ext("AB") } } }
    kAsnBlock* before = at(&doc, {0});
    ASSERT_TRUE(before);
    EXPECT_EQ(before->node->primitive, 1);
    EXPECT_EQ(before->childCount(), 0);
    EXPECT_EQ(before->toByteArray(), hex("05 00"));

    kAsnBlock* der = at(&doc, {1, 0, 0, 1});
    ASSERT_TRUE(der && der->checkTag(ASN_TAG_TYPE_OCTET_STRING));
    EXPECT_EQ(der->node->primitive, 0);
    ASSERT_EQ(der->childCount(), 1);
    EXPECT_TRUE(der->getChild(0, ASN_TAG_TYPE_SEQUENCE));

    kAsnBlock* plain = at(&doc, {1, 0, 1, 1});
    ASSERT_TRUE(plain && plain->checkTag(ASN_TAG_TYPE_OCTET_STRING));
    EXPECT_EQ(plain->node->primitive, 1);
    EXPECT_EQ(plain->toByteArray(), QByteArray("AB"));
}

TEST(kAsnEncapsulation, MalformedThirdContextTagLeavesTheSwitchOff)
{
    // The [3] header claims more than its parent holds, so it is dropped; were the switch set by
    // it, the OCTET STRING below would parse nested here but plain once rebuilt.
    const QByteArray der = hex("30 0A 30 02 A3 05 04 04 30 02 05 00");
    kAsn doc;
    ASSERT_TRUE(doc.open(der));
    EXPECT_EQ(doc.getChild(0)->childCount(), 0);
    EXPECT_EQ(doc.getChild(1)->childCount(), 0);
    // The rebuilt form shows the [3] dropped and its SEQUENCE emptied to 30 00, while the OCTET
    // STRING keeps its bytes.
    EXPECT_EQ(toHex(roundTrip(der, false)), "30083000" "04043002" "0500");
}

// An OCTET STRING after [3] nests only when its whole content parses. Otherwise it stays
// primitive, keeps its bytes and rebuilds to the identical document.
TEST(kAsnEncapsulation, ContentMustBeWholeDer)
{
    const struct
    {
        const char* content;
        int children;
    } cases[] = {
        {"05 00", 1},
        {"05 00 05 00", 2},
        {"", 0},
        {"05 00 FF", 0},    // trailing octet
        {"05 01", 0},       // truncated
        {"0B 00", 0},       // unsupported tag
        // A constructed child may end its list early; the content is still consumed.
        {"30 02 0B 00", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // Builds SEQUENCE { [3] with no content, OCTET STRING holding the case's content } with
        // shortest-form lengths.
        const QByteArray der = tlv(ASN_TAG_TYPE_SEQUENCE, hex("A3 00") + tlv(ASN_TAG_TYPE_OCTET_STRING, hex(c.content)));
        kAsn doc;
        ASSERT_TRUE(doc.open(der));
        kAsnBlock* octets = doc.getChild(1);
        ASSERT_TRUE(octets);
        EXPECT_EQ(octets->childCount(), c.children);
        EXPECT_EQ(octets->node->primitive, c.children ? 0 : 1);
        if (c.children == 0) {
            EXPECT_EQ(doc.build(), der);
        }
        if (!c.children) {
            EXPECT_EQ(octets->toByteArray(), hex(c.content));
        }
    }
}

TEST(kAsnEncapsulation, CertificateExtensionValues)
{
    const QByteArray cert = readTestFile("tests/asn/data/cert_ec.der");
    kAsn doc;
    ASSERT_TRUE(doc.open(cert));
    kAsnBlock* tbs = doc.getChild(0, ASN_TAG_TYPE_SEQUENCE);
    ASSERT_TRUE(tbs);
    kAsnBlock* exts = nullptr;
    // Looks for the 0xA3 child among the tbs children; if there is more than one, the last one
    // wins.
    for (int i = 0; i < tbs->childCount(); ++i)
        if (tbs->getChild(i)->checkTag(0xA3))
            exts = tbs->getChild(i)->getChild(0, ASN_TAG_TYPE_SEQUENCE);
    ASSERT_TRUE(exts);
    ASSERT_EQ(exts->childCount(), 3);
    for (int i = 0; i < exts->childCount(); ++i) {
        kAsnBlock* ext = exts->getChild(i);
        // Takes the last child of each extension as the value, whatever comes between it and the
        // identifier.
        kAsnBlock* value = ext->getChild(ext->childCount() - 1, ASN_TAG_TYPE_OCTET_STRING);
        ASSERT_TRUE(value);
        SCOPED_TRACE(ext->getChild(0)->toString());
        EXPECT_EQ(value->node->primitive, 0);
        EXPECT_EQ(value->childCount(), 1);
    }
    // Subject key identifier: an OCTET STRING inside the value.
    EXPECT_EQ(exts->getChild(0)->getChild(0)->toString(), "2.5.29.14");
    // The inner OCTET STRING of this value holds 20 octets.
    EXPECT_EQ(exts->getChild(0)->getChild(1)->getChild(0)->toByteArray().size(), 20);
    // Nesting the values does not change the output: the certificate rebuilds byte for byte.
    EXPECT_EQ(doc.build(), cert);

    // A second document parsed without [3] starts with the switch off again.
    kAsn other;
    ASSERT_TRUE(other.open(hex("30 04 04 02 05 00")));
    EXPECT_EQ(other.getChild(0)->childCount(), 0);
}

} // namespace
