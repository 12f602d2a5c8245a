// The password box: the PBKDF2 record kinds exactly as their owners wrote them before the box
// existed, the scrypt kind against OpenSSL's scrypt, every damaged record refused, the limits of
// the parameters, and fresh records.
#include "kPasswordBox.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "kGcmBox.h"

namespace {

std::string unhex(const char* hex) { return QByteArray::fromHex(hex).toStdString(); }

// The kinds with the parameters their owners use: the software token's PINs and the seal
// server's accounts.
const kPasswordBox::Scheme kPinScheme = {kPasswordBox::Kdf::Pbkdf2HmacSha256, false, 1000, 2000000};
const kPasswordBox::Scheme kAccountScheme = {kPasswordBox::Kdf::Pbkdf2HmacSha512, true, 1000, 10000000};
// The software token's PINs from now on: N from 2^10 to 2^16, r = 8 and p = 1 for new records,
// 1 MiB to 64 MiB of work.
const kPasswordBox::Scheme kScryptScheme = {kPasswordBox::Kdf::Scrypt, false, 1u << 10, 1u << 16, 8, 1,
                                            1u << 20, 64u << 20};
// The same with a verifier, the way an account could keep one.
const kPasswordBox::Scheme kScryptVerifierScheme = {kPasswordBox::Kdf::Scrypt, true, 1u << 10, 1u << 16, 8, 1,
                                                    1u << 20, 64u << 20};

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
    // Written by the box when scrypt came (and opened by another scrypt and AES-GCM then): the
    // token's user PIN at N = 1024, r = 8, p = 1.
    std::string scryptKey;
    for (int i = 0; i < 32; ++i)
        scryptKey += static_cast<char>(0x20 + i);
    Golden scrypt{"a PIN under scrypt", kScryptScheme, "123456", "kseal token pin user", {}, scryptKey};
    scrypt.record.cost = 1024;
    scrypt.record.blockSize = 8;
    scrypt.record.parallelism = 1;
    scrypt.record.salt = unhex("2a3525e36bcbf4e16e54650667649e98");
    scrypt.record.box = unhex("20148cd3a10660e3b0aad2d732d1e61ec9c379991a6fece9caab5dc8852b03a4a9830b2194c21f7caf1a2a"
                              "a71a5eb35ee92275766db50ec2648ff049");
    return {pin, admin, account, scrypt};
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
        add("cost doubled", [](Row& r) { r.record.cost *= 2; });
        add("r one higher", [](Row& r) { ++r.record.blockSize; });
        add("p one higher", [](Row& r) { ++r.record.parallelism; });
        if (g.record.blockSize) {
            add("r zero", [](Row& r) { r.record.blockSize = 0; });
            add("p zero", [](Row& r) { r.record.parallelism = 0; });
            add("r and p swapped", [](Row& r) { std::swap(r.record.blockSize, r.record.parallelism); });
        }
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
        // Another kind's scheme reads the same fields another way.
        for (const kPasswordBox::Scheme& scheme : {kPinScheme, kAccountScheme, kScryptScheme}) {
            if (scheme.kdf == g.scheme.kdf)
                continue;
            Golden other = g;
            other.scheme = scheme;
            other.record.verifier = scheme.verifier ? std::string(32, '\0') : std::string();
            EXPECT_EQ(opened(other, other.record, g.password, g.aad), "(refused)") << int(scheme.kdf);
        }
    }
}

TEST(kPasswordBox, FreshRecordsOpenOnlyWithTheirPasswordAndAreUnrelated)
{
    const std::string secret("secret\0with a NUL", 17);
    const auto* bytes = reinterpret_cast<const unsigned char*>(secret.data());
    for (const kPasswordBox::Scheme& scheme : {kPinScheme, kAccountScheme, kScryptScheme, kScryptVerifierScheme}) {
        SCOPED_TRACE(std::string(scheme.kdf == kPasswordBox::Kdf::Scrypt ? "scrypt" : "PBKDF2")
                     + (scheme.verifier ? " with a verifier" : " without a verifier"));
        kPasswordBox::Record first;
        kPasswordBox::Record second;
        const std::uint32_t cost = scheme.minCost;
        ASSERT_TRUE(kPasswordBox::seal(scheme, cost, "pw", "role", bytes, secret.size(), first));
        ASSERT_TRUE(kPasswordBox::seal(scheme, cost, "pw", "role", bytes, secret.size(), second));
        EXPECT_EQ(first.cost, cost);
        EXPECT_EQ(first.blockSize, scheme.blockSize);
        EXPECT_EQ(first.parallelism, scheme.parallelism);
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
        ASSERT_TRUE(kPasswordBox::seal(scheme, cost, "pw", "", nullptr, 0, empty));
        EXPECT_EQ(opened(Golden{"empty", scheme, "pw", "", empty, ""}, empty, "pw", ""), "");
    }
}

// A scrypt record is what OpenSSL's own scrypt (EVP_PBE_scrypt) over its password, salt, N, r
// and p makes: its key opens the box, with the verifier ahead of it when the scheme keeps one.
TEST(kPasswordBox, ScryptRecordsAreOpenSslsScrypt)
{
    const std::string secret = "the data key, thirty-two bytes..";
    for (const kPasswordBox::Scheme& scheme : {kScryptScheme, kScryptVerifierScheme}) {
        SCOPED_TRACE(scheme.verifier ? "with a verifier" : "without a verifier");
        kPasswordBox::Record record;
        ASSERT_TRUE(kPasswordBox::seal(scheme, 2048, "pässwörd", "aad",
                                       reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), record));
        const std::size_t len = scheme.verifier ? 64 : 32;
        kSecureBytes derived(len);
        ASSERT_EQ(EVP_PBE_scrypt("pässwörd", std::strlen("pässwörd"),
                                 reinterpret_cast<const unsigned char*>(record.salt.data()), record.salt.size(), 2048, 8, 1,
                                 0, derived.data(), len),
                  1);
        kSecureBytes key(derived.data() + len - 32, 32);
        kSecureBytes plain;
        ASSERT_TRUE(kGcmBox::open(key, "aad", record.box, plain));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data()), plain.size()), secret);
        const std::string verifier = scheme.verifier ? std::string(reinterpret_cast<const char*>(derived.data()), 32) : "";
        EXPECT_EQ(record.verifier, verifier);
    }
}

// The parameters a scheme accepts, at their limits: for scrypt N a power of two within the
// costs, r and p at least 1, 128 * N * r * p within the work range and no overflow on the way;
// for PBKDF2, r and p 0.
TEST(kPasswordBox, ParametersAtTheirLimits)
{
    const struct
    {
        const char* name;
        const kPasswordBox::Scheme& scheme;
        std::uint32_t cost, r, p;
        bool accepted;
    } cases[] = {
        {"least N, least work", kScryptScheme, 1u << 10, 8, 1, true},
        {"N below the least", kScryptScheme, 1u << 9, 16, 1, false},
        {"work below the least", kScryptScheme, 1u << 10, 7, 1, false},
        {"most N, most work", kScryptScheme, 1u << 16, 8, 1, true},
        {"N above the most", kScryptScheme, 1u << 17, 1, 1, false},
        {"work above the most by r", kScryptScheme, 1u << 16, 9, 1, false},
        {"work above the most by p", kScryptScheme, 1u << 16, 8, 2, false},
        {"the most work by p", kScryptScheme, 1u << 10, 1, 512, true},
        {"N not a power of two", kScryptScheme, 3u << 10, 8, 1, false},
        {"r zero", kScryptScheme, 1u << 10, 0, 8, false},
        {"p zero", kScryptScheme, 1u << 10, 8, 0, false},
        {"r and p at their largest", kScryptScheme, 1u << 16, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
        {"PBKDF2", kPinScheme, 1000, 0, 0, true},
        {"PBKDF2 with an r", kPinScheme, 1000, 1, 0, false},
        {"PBKDF2 with a p", kAccountScheme, 1000, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kPasswordBox::parametersAccepted(c.scheme, c.cost, c.r, c.p), c.accepted);
    }
}

} // namespace
