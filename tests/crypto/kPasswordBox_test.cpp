// The password box: both record kinds exactly as their owners wrote them before the box existed,
// every damaged record refused, and fresh records.
#include "kPasswordBox.h"

#include <string>
#include <vector>

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

std::string unhex(const char* hex) { return QByteArray::fromHex(hex).toStdString(); }

// The kinds with the parameters their owners use: the software token's PINs and the seal
// server's accounts.
const kPasswordBox::Scheme kPinScheme = {kPasswordBox::Kdf::Pbkdf2HmacSha256, false, 1000, 2000000};
const kPasswordBox::Scheme kAccountScheme = {kPasswordBox::Kdf::Pbkdf2HmacSha512, true, 1000, 10000000};

struct Golden
{
    const char* name;
    kPasswordBox::Scheme scheme;
    std::string password;
    std::string aad;
    kPasswordBox::Record record;
    std::string secret;
};

// Records written by the owners' own code before the box took their key wrapping over.
std::vector<Golden> goldens()
{
    std::string dataKey;
    for (int i = 0; i < 32; ++i)
        dataKey += static_cast<char>(i);
    Golden pin{"the token's user PIN", kPinScheme, "123456", "kseal token pin user", {}, dataKey};
    pin.record.cost = 1000;
    pin.record.salt = unhex("fed367d257ead59e2ef584ad9fc23271");
    pin.record.box = unhex("f0e81991906ba0cdc4a4eee03c7cff8c3b0cc8311edea19f5c90aa1f47e430970aa3f34b2a609c70cd79"
                           "e1fc8692b058ee52efa8928ee5dabbf873ca");
    Golden admin{"the token's administrator PIN", kPinScheme, "admin-pin-1", "kseal token pin admin", {}, dataKey};
    admin.record.cost = 1000;
    admin.record.salt = unhex("9ba402d2356ac91ff77530097289a304");
    admin.record.box = unhex("98075ea41d2f6b60e934351e69789fb138a7acacc465577de353a41d28aacce51b6efce53cdbf32b9fa2"
                             "edf99ccfd493962e2d59d3e6a10968d31411");
    Golden account{"the server's account", kAccountScheme, "correct horse", "", {},
                   std::string("server account key\0PKCS#8 stand-in", 34)};
    account.record.cost = 1000;
    account.record.salt = unhex("33aa1ec28c53c3a7ac84eec009f9ee5e");
    account.record.verifier = unhex("e5af8794c70e11aad80127c20cab5a71e6c76ff87de09578536fd723fb8e2382");
    account.record.box = unhex("07e994bf771f0c44df1d051dccef912f14d0940a5f69e2faa8960b791379d5ef70f7915f2f652d428c670979"
                               "821e2719c0043e035cd14d751bb52d06f241");
    return {pin, admin, account};
}

std::string opened(const Golden& g, const kPasswordBox::Record& record, const std::string& password,
                   const std::string& aad)
{
    kSecureBytes secret(3);
    if (!kPasswordBox::open(g.scheme, password, aad, record, secret)) {
        EXPECT_TRUE(secret.empty()) << "a refused record leaves nothing behind";
        return "(refused)";
    }
    return std::string(reinterpret_cast<const char*>(secret.data()), secret.size());
}

TEST(kPasswordBox, RecordsWrittenBeforeStillOpen)
{
    for (const Golden& g : goldens()) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(opened(g, g.record, g.password, g.aad), g.secret);
    }
}

// Every field altered, cut or lengthened, the other kind's scheme, and the wrong password or
// additional data: nothing opens.
TEST(kPasswordBox, EveryDamagedRecordIsRefused)
{
    for (const Golden& g : goldens()) {
        SCOPED_TRACE(g.name);
        struct Row
        {
            std::string name;
            kPasswordBox::Record record;
            std::string password;
            std::string aad;
        };
        std::vector<Row> rows;
        const auto add = [&](const std::string& name, const auto& change) {
            Row row{name, g.record, g.password, g.aad};
            change(row);
            rows.push_back(row);
        };
        add("password one character longer", [](Row& r) { r.password += "x"; });
        add("password one character shorter", [](Row& r) { r.password.pop_back(); });
        add("empty password", [](Row& r) { r.password.clear(); });
        add("other additional data", [](Row& r) { r.aad += "x"; });
        add("cost one higher", [](Row& r) { ++r.record.cost; });
        add("cost one lower", [](Row& r) { --r.record.cost; });
        add("cost below the scheme's least", [&](Row& r) { r.record.cost = g.scheme.minCost - 1; });
        add("cost above the scheme's most", [&](Row& r) { r.record.cost = g.scheme.maxCost + 1; });
        add("salt cut", [](Row& r) { r.record.salt.pop_back(); });
        add("salt lengthened", [](Row& r) { r.record.salt += '\0'; });
        for (std::size_t i = 0; i < g.record.salt.size(); ++i)
            add("salt byte " + std::to_string(i) + " flipped", [i](Row& r) { r.record.salt[i] ^= 0x01; });
        if (g.scheme.verifier) {
            add("verifier missing", [](Row& r) { r.record.verifier.clear(); });
            add("verifier cut", [](Row& r) { r.record.verifier.pop_back(); });
            add("verifier lengthened", [](Row& r) { r.record.verifier += '\0'; });
            for (std::size_t i = 0; i < g.record.verifier.size(); ++i)
                add("verifier byte " + std::to_string(i) + " flipped",
                    [i](Row& r) { r.record.verifier[i] ^= 0x01; });
        } else {
            add("a verifier where the kind keeps none", [](Row& r) { r.record.verifier.assign(32, '\0'); });
        }
        for (std::size_t n = 0; n < g.record.box.size(); ++n)
            add("box cut to " + std::to_string(n) + " bytes", [n](Row& r) { r.record.box.resize(n); });
        add("box lengthened", [](Row& r) { r.record.box += '\0'; });
        for (std::size_t i = 0; i < g.record.box.size(); ++i)
            add("box byte " + std::to_string(i) + " flipped", [i](Row& r) { r.record.box[i] ^= 0x80; });
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(opened(g, row.record, row.password, row.aad), "(refused)");
        }
        // The other kind's scheme reads the same fields another way.
        Golden other = g;
        other.scheme = g.scheme.verifier ? kPinScheme : kAccountScheme;
        EXPECT_EQ(opened(other, g.record, g.password, g.aad), "(refused)");
    }
}

TEST(kPasswordBox, FreshRecordsOpenOnlyWithTheirPasswordAndAreUnrelated)
{
    const std::string secret("secret\0with a NUL", 17);
    const auto* bytes = reinterpret_cast<const unsigned char*>(secret.data());
    for (const kPasswordBox::Scheme& scheme : {kPinScheme, kAccountScheme}) {
        SCOPED_TRACE(scheme.verifier ? "with a verifier" : "without a verifier");
        kPasswordBox::Record first;
        kPasswordBox::Record second;
        ASSERT_TRUE(kPasswordBox::seal(scheme, 1000, "pw", "role", bytes, secret.size(), first));
        ASSERT_TRUE(kPasswordBox::seal(scheme, 1000, "pw", "role", bytes, secret.size(), second));
        EXPECT_EQ(first.cost, 1000u);
        EXPECT_EQ(first.salt.size(), kPasswordBox::kSaltLen);
        EXPECT_EQ(first.verifier.size(), scheme.verifier ? kPasswordBox::kVerifierLen : 0u);
        EXPECT_EQ(first.box.size(), 12 + secret.size() + 16);
        EXPECT_EQ(first.box.find("secret"), std::string::npos);
        EXPECT_NE(first.salt, second.salt);
        EXPECT_NE(first.box, second.box);
        Golden g{"fresh", scheme, "pw", "role", first, secret};
        EXPECT_EQ(opened(g, first, "pw", "role"), secret);
        EXPECT_EQ(opened(g, second, "pw", "role"), secret);
        EXPECT_EQ(opened(g, first, "pw", "other role"), "(refused)");
        EXPECT_EQ(opened(g, first, "Pw", "role"), "(refused)");

        // Costs outside the scheme's range make no record; an empty secret makes one.
        kPasswordBox::Record untouched = first;
        EXPECT_FALSE(kPasswordBox::seal(scheme, scheme.minCost - 1, "pw", "", bytes, 1, untouched));
        EXPECT_FALSE(kPasswordBox::seal(scheme, scheme.maxCost + 1, "pw", "", bytes, 1, untouched));
        EXPECT_EQ(untouched.box, first.box);
        kPasswordBox::Record empty;
        ASSERT_TRUE(kPasswordBox::seal(scheme, 1000, "pw", "", nullptr, 0, empty));
        EXPECT_EQ(opened(Golden{"empty", scheme, "pw", "", empty, ""}, empty, "pw", ""), "");
    }
}

} // namespace
