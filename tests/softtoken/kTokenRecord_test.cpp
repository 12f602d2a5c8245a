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

// Both kinds in one record, as a token has them once one PIN moved to scrypt: the administrator
// PIN under scrypt (N = 2^15, r = 8, p = 1), the user PIN under PBKDF2 (100000 iterations).
kTokenPins pins()
{
    kTokenPins p;
    for (kTokenPin* pin : {&p.admin, &p.user}) {
        pin->maxRetries = 6;
        pin->remaining = 3;
        pin->salt = std::string(kTokenRecord::kSaltLen, 's');
        pin->wrappedKey = std::string(kTokenRecord::kWrappedKeyLen, 'w');
    }
    p.admin.kdf = kTokenPin::Kdf::Scrypt;
    p.admin.cost = 1u << 15;
    p.admin.blockSize = 8;
    p.admin.parallelism = 1;
    p.user.kdf = kTokenPin::Kdf::Pbkdf2HmacSha256;
    p.user.cost = 100000;
    return p;
}

// The administrator PIN with scrypt parameters n, r, p.
kTokenPins scryptPins(std::uint32_t n, std::uint32_t r, std::uint32_t p)
{
    kTokenPins pins_ = pins();
    pins_.admin.cost = n;
    pins_.admin.blockSize = r;
    pins_.admin.parallelism = p;
    return pins_;
}

// A PIN record of format version 1, as the token wrote every PIN before scrypt (the golden
// record of kSoftToken_test): PBKDF2 with 1000 iterations, 10 of 10 tries each.
std::string versionOnePins()
{
    const char* hex =
        "4b535450010000000a0000000a000003e8000000109ba402d2356ac91ff77530097289a3040000003c98075ea41d2f6b60e934"
        "351e69789fb138a7acacc465577de353a41d28aacce51b6efce53cdbf32b9fa2edf99ccfd493962e2d59d3e6a10968d3141100"
        "00000a0000000a000003e800000010fed367d257ead59e2ef584ad9fc232710000003cf0e81991906ba0cdc4a4eee03c7cff8c"
        "3b0cc8311edea19f5c90aa1f47e430970aa3f34b2a609c70cd79e1fc8692b058ee52efa8928ee5dabbf873ca";
    std::string bytes;
    for (const char* h = hex; h[0] && h[1]; h += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(h, 2), nullptr, 16)));
    return bytes;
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
        char otherVersion; // a version whose layout the bytes do not have
    };
    const auto decodePins = [](const std::string& b) { kTokenPins r; return kTokenRecord::decode(b, r); };
    const Case cases[] = {
        {"device", kTokenRecord::encode(device()), [](const std::string& b) { kTokenDevice r; return kTokenRecord::decode(b, r); }, 2},
        {"index", kTokenRecord::encode(index()), [](const std::string& b) { kTokenIndex r; return kTokenRecord::decode(b, r); }, 2},
        {"pins", kTokenRecord::encode(pins()), decodePins, 1},
        {"pins of version 1", versionOnePins(), decodePins, 2},
        {"container", kTokenRecord::encode(container()),
         [](const std::string& b) { kTokenContainer r; return kTokenRecord::decode(b, r); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        EXPECT_TRUE(c.decode(c.bytes));
        for (std::size_t n = 0; n < c.bytes.size(); ++n)
            EXPECT_FALSE(c.decode(c.bytes.substr(0, n))) << "truncated to " << n;
        EXPECT_FALSE(c.decode(c.bytes + '\0'));
        // Kind letter and version are part of the header: no version 0, none beyond the newest,
        // and a body is read only in its own version's layout.
        for (char version : {char(0), char(3), c.otherVersion}) {
            std::string other = c.bytes;
            other[4] = version;
            EXPECT_FALSE(c.decode(other)) << "version " << int(version);
        }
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
         [] { auto p = pins(); p.user.cost = kTokenRecord::kMaxIterations; return roundTrips(p); },
         [] { auto p = pins(); p.user.cost = kTokenRecord::kMaxIterations + 1; return accepted(p); }},
        {"iterations low",
         [] { auto p = pins(); p.user.cost = kTokenRecord::kMinIterations; return roundTrips(p); },
         [] { auto p = pins(); p.user.cost = kTokenRecord::kMinIterations - 1; return accepted(p); }},
        {"PBKDF2 with scrypt's r or p",
         [] { return roundTrips(pins()); },
         [] { auto p = pins(); p.user.parallelism = 1; return accepted(p); }},
        {"KDF kind",
         [] { auto p = pins(); p.user = p.admin; return roundTrips(p); },
         [] { auto p = pins(); p.user.kdf = static_cast<kTokenPin::Kdf>(3); return accepted(p); }},
        {"scrypt N high",
         [] { return roundTrips(scryptPins(kTokenRecord::kMaxScryptN, 8, 1)); },
         [] { return accepted(scryptPins(kTokenRecord::kMaxScryptN * 2, 1, 1)); }},
        {"scrypt N low",
         [] { return roundTrips(scryptPins(kTokenRecord::kMinScryptN, 8, 1)); },
         [] { return accepted(scryptPins(kTokenRecord::kMinScryptN / 2, 16, 1)); }},
        {"scrypt N a power of two",
         [] { return roundTrips(scryptPins(1u << 11, 8, 1)); },
         [] { return accepted(scryptPins(3u << 10, 8, 1)); }},
        {"scrypt memory high (64 MiB)",
         [] { return roundTrips(scryptPins(1u << 15, 16, 1)); },
         [] { return accepted(scryptPins(1u << 15, 17, 1)); }},
        {"scrypt work high with p",
         [] { return roundTrips(scryptPins(1u << 15, 8, 2)); },
         [] { return accepted(scryptPins(1u << 15, 8, 3)); }},
        {"scrypt memory low (1 MiB)",
         [] { return roundTrips(scryptPins(1u << 10, 8, 1)); },
         [] { return accepted(scryptPins(1u << 10, 7, 1)); }},
        {"scrypt r zero",
         [] { return roundTrips(scryptPins(1u << 10, 1, 8)); },
         [] { return accepted(scryptPins(1u << 10, 0, 8)); }},
        {"scrypt p zero",
         [] { return roundTrips(scryptPins(1u << 10, 8, 1)); },
         [] { return accepted(scryptPins(1u << 10, 8, 0)); }},
        {"scrypt r and p that overflow 64 bits",
         [] { return roundTrips(scryptPins(1u << 10, 64, 8)); },
         [] { return accepted(scryptPins(1u << 16, 0xFFFFFFFFu, 0xFFFFFFFFu)); }},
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

// Version 1 reads as PBKDF2 with its count, and writes back as version 2 with the same fields.
TEST(TokenRecordTest, PinsOfVersionOneReadAsPbkdf2)
{
    kTokenPins old;
    ASSERT_TRUE(kTokenRecord::decode(versionOnePins(), old));
    for (const kTokenPin* pin : {&old.admin, &old.user}) {
        EXPECT_EQ(pin->kdf, kTokenPin::Kdf::Pbkdf2HmacSha256);
        EXPECT_EQ(pin->cost, 1000u);
        EXPECT_EQ(pin->blockSize, 0u);
        EXPECT_EQ(pin->parallelism, 0u);
        EXPECT_EQ(pin->maxRetries, 10u);
        EXPECT_EQ(pin->remaining, 10u);
    }
    EXPECT_EQ(old.user.salt, versionOnePins().substr(117, 16));
    const std::string rewritten = kTokenRecord::encode(old);
    ASSERT_FALSE(rewritten.empty());
    EXPECT_EQ(rewritten[4], 2);
    kTokenPins back;
    ASSERT_TRUE(kTokenRecord::decode(rewritten, back));
    EXPECT_EQ(back.user.salt, old.user.salt);
    EXPECT_EQ(back.admin.wrappedKey, old.admin.wrappedKey);
    EXPECT_EQ(back.admin.cost, 1000u);
    EXPECT_EQ(back.user.kdf, kTokenPin::Kdf::Pbkdf2HmacSha256);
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
