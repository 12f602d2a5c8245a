// The token's record reader at its limits: lengths, counts, ids, trailing bytes, truncation.
#include "kTokenRecord.h"

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

namespace {

std::string id(char c) { return std::string(kTokenRecord::kIdLen, c); }

std::string hexId(int n)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016x", n);
    return text;
}

kTokenDevice withApps(int count)
{
    kTokenDevice d;
    d.serial = "SN";
    d.instance = id('f');
    for (int i = 0; i < count; ++i)
        d.apps.push_back({"a" + std::to_string(i), hexId(i)});
    return d;
}

kTokenDevice device()
{
    kTokenDevice d;
    d.serial = "SN-01_x";
    d.instance = id('a');
    d.label = "label";
    d.apps = {{"kseal", id('b')}, {"other", id('c')}};
    return d;
}

kTokenIndex index()
{
    kTokenIndex i;
    i.createFileRights = 0xFF;
    i.files = {{"kds-seseal-info", id('1'), 10, 0xFF, 0x10}, {"1", id('2'), 0, 0xFF, 0xFF}};
    i.containers = {{"c1", id('3')}};
    return i;
}

kTokenPins pins()
{
    kTokenPins p;
    for (kTokenPin* pin : {&p.admin, &p.user}) {
        pin->maxRetries = 6;
        pin->remaining = 3;
        pin->iterations = 100000;
        pin->salt = std::string(kTokenRecord::kSaltLen, 's');
        pin->wrappedKey = std::string(kTokenRecord::kWrappedKeyLen, 'w');
    }
    return p;
}

kTokenContainer container()
{
    kTokenContainer c;
    c.type = 2;
    c.sign = {"pub", "sealed"};
    c.signCert = "cert";
    return c;
}

template <typename Record>
bool roundTrips(const Record& r)
{
    const std::string bytes = kTokenRecord::encode(r);
    Record back;
    return !bytes.empty() && kTokenRecord::decode(bytes, back) && kTokenRecord::encode(back) == bytes;
}

template <typename Record>
bool accepted(const Record& r)
{
    return !kTokenRecord::encode(r).empty();
}

} // namespace

TEST(TokenRecordTest, EveryTruncationAndTrailingByteIsRefused)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::function<bool(const std::string&)> decode;
    };
    const Case cases[] = {
        {"device", kTokenRecord::encode(device()), [](const std::string& b) { kTokenDevice r; return kTokenRecord::decode(b, r); }},
        {"index", kTokenRecord::encode(index()), [](const std::string& b) { kTokenIndex r; return kTokenRecord::decode(b, r); }},
        {"pins", kTokenRecord::encode(pins()), [](const std::string& b) { kTokenPins r; return kTokenRecord::decode(b, r); }},
        {"container", kTokenRecord::encode(container()),
         [](const std::string& b) { kTokenContainer r; return kTokenRecord::decode(b, r); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        EXPECT_TRUE(c.decode(c.bytes));
        for (std::size_t n = 0; n < c.bytes.size(); ++n)
            EXPECT_FALSE(c.decode(c.bytes.substr(0, n))) << "truncated to " << n;
        EXPECT_FALSE(c.decode(c.bytes + '\0'));
        // Kind letter and version are part of the header.
        std::string otherVersion = c.bytes;
        otherVersion[4] = 2;
        EXPECT_FALSE(c.decode(otherVersion));
    }
    // A record of one kind is not read as another.
    kTokenIndex asIndex;
    EXPECT_FALSE(kTokenRecord::decode(kTokenRecord::encode(device()), asIndex));
}

TEST(TokenRecordTest, LimitsHoldAtTheirEdges)
{
    struct Case
    {
        const char* name;
        std::function<bool()> atLimit;
        std::function<bool()> pastLimit;
    };
    const Case cases[] = {
        {"serial length",
         [] { auto d = device(); d.serial = std::string(31, 'S'); return roundTrips(d); },
         [] { auto d = device(); d.serial = std::string(32, 'S'); return accepted(d); }},
        {"serial characters",
         [] { auto d = device(); d.serial = "Az09-_"; return roundTrips(d); },
         [] { auto d = device(); d.serial = "../x"; return accepted(d); }},
        {"label length",
         [] { auto d = device(); d.label = std::string(31, 'L'); return roundTrips(d); },
         [] { auto d = device(); d.label = std::string(32, 'L'); return accepted(d); }},
        {"applications",
         [] { return roundTrips(withApps(16)); },
         [] { return accepted(withApps(17)); }},
        {"id characters",
         [] { auto d = device(); d.apps = {{"kseal", "0123456789abcdef"}}; return roundTrips(d); },
         [] { auto d = device(); d.apps = {{"kseal", "../../../../etc/"}}; return accepted(d); }},
        {"id upper case",
         [] { auto d = device(); d.apps = {{"kseal", "abcdef0123456789"}}; return roundTrips(d); },
         [] { auto d = device(); d.apps = {{"kseal", "ABCDEF0123456789"}}; return accepted(d); }},
        {"duplicate ids",
         [] { auto i = index(); return roundTrips(i); },
         [] { auto i = index(); i.containers[0].id = i.files[0].id; return accepted(i); }},
        {"duplicate names",
         [] { auto i = index(); return roundTrips(i); },
         [] { auto i = index(); i.files[1].name = i.files[0].name; return accepted(i); }},
        {"file name length",
         [] { auto i = index(); i.files[0].name = std::string(31, 'f'); return roundTrips(i); },
         [] { auto i = index(); i.files[0].name = std::string(32, 'f'); return accepted(i); }},
        {"empty file name",
         [] { auto i = index(); i.files[0].name = "x"; return roundTrips(i); },
         [] { auto i = index(); i.files[0].name = ""; return accepted(i); }},
        {"NUL in a name",
         [] { auto i = index(); i.files[0].name = "ab"; return roundTrips(i); },
         [] { auto i = index(); i.files[0].name = std::string("a\0b", 3); return accepted(i); }},
        {"file size",
         [] { auto i = index(); i.files[0].size = kTokenRecord::kMaxFileSize; return roundTrips(i); },
         [] { auto i = index(); i.files[0].size = kTokenRecord::kMaxFileSize + 1; return accepted(i); }},
        {"container name length",
         [] { auto i = index(); i.containers[0].name = std::string(63, 'c'); return roundTrips(i); },
         [] { auto i = index(); i.containers[0].name = std::string(64, 'c'); return accepted(i); }},
        {"retries",
         [] { auto p = pins(); p.user.maxRetries = p.user.remaining = 100; return roundTrips(p); },
         [] { auto p = pins(); p.user.maxRetries = p.user.remaining = 101; return accepted(p); }},
        {"no retries",
         [] { auto p = pins(); p.user.maxRetries = 1; p.user.remaining = 0; return roundTrips(p); },
         [] { auto p = pins(); p.user.maxRetries = 0; p.user.remaining = 0; return accepted(p); }},
        {"remaining above maximum",
         [] { auto p = pins(); p.user.remaining = p.user.maxRetries; return roundTrips(p); },
         [] { auto p = pins(); p.user.remaining = p.user.maxRetries + 1; return accepted(p); }},
        {"iterations high",
         [] { auto p = pins(); p.admin.iterations = kTokenRecord::kMaxIterations; return roundTrips(p); },
         [] { auto p = pins(); p.admin.iterations = kTokenRecord::kMaxIterations + 1; return accepted(p); }},
        {"iterations low",
         [] { auto p = pins(); p.admin.iterations = kTokenRecord::kMinIterations; return roundTrips(p); },
         [] { auto p = pins(); p.admin.iterations = kTokenRecord::kMinIterations - 1; return accepted(p); }},
        {"salt length",
         [] { return roundTrips(pins()); },
         [] { auto p = pins(); p.user.salt.pop_back(); return accepted(p); }},
        {"wrapped key length",
         [] { return roundTrips(pins()); },
         [] { auto p = pins(); p.user.wrappedKey += 'w'; return accepted(p); }},
        {"container type",
         [] { auto c = container(); c.type = 2; return roundTrips(c); },
         [] { auto c = container(); c.type = 3; return accepted(c); }},
        {"certificate length",
         [] { auto c = container(); c.signCert = std::string(kTokenRecord::kMaxCert, 'x'); return roundTrips(c); },
         [] { auto c = container(); c.signCert = std::string(kTokenRecord::kMaxCert + 1, 'x'); return accepted(c); }},
        {"sealed key length",
         [] { auto c = container(); c.enc.sealedPrivateKey = std::string(kTokenRecord::kMaxSealedKey, 'k'); return roundTrips(c); },
         [] { auto c = container(); c.enc.sealedPrivateKey = std::string(kTokenRecord::kMaxSealedKey + 1, 'k'); return accepted(c); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.atLimit());
        EXPECT_FALSE(c.pastLimit());
    }
}

TEST(TokenRecordTest, LengthFieldsBeyondTheInputAreRefused)
{
    std::string bytes = kTokenRecord::encode(device());
    // The serial's length field (after the 5-byte header) claims 4 GiB.
    bytes[5] = bytes[6] = bytes[7] = bytes[8] = '\xff';
    kTokenDevice d;
    EXPECT_FALSE(kTokenRecord::decode(bytes, d));
    // A list count far beyond the limit, with the items missing.
    std::string idx = kTokenRecord::encode(kTokenIndex());
    idx.replace(9, 4, std::string("\x7f\xff\xff\xff", 4));
    kTokenIndex i;
    EXPECT_FALSE(kTokenRecord::decode(idx, i));
    // An oversized record is refused before it is read.
    kTokenContainer c;
    EXPECT_FALSE(kTokenRecord::decode(std::string(kTokenRecord::kMaxRecordSize + 1, 'K'), c));
}
