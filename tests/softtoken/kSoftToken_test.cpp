// The software token through its exported SKF functions, on tokens in a temporary folder.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>

#include "kGmEngine.h"
#include "kOsslHandles.h"
#include "kPasswordBox.h"
#include "kSettingTable.h"
#include "kSm2Cipher.h"
#include "kSm2Crypto.h"
#include "kTokenContainerMaker.h"
#include "kTokenCrypto.h"
#include "kTokenOptions.h"
#include "kTokenRecord.h"
#include "kTokenSession.h"
#include "kTokenStore.h"
#include "kTokenTestKit.h"
#include "skf.h"

namespace {

// True when sig is an SM2 signature of digest under the public key in blob, by OpenSSL.
bool verifiesWith(const ECCPUBLICKEYBLOB& blob, const BYTE digest[32], const ECCSIGNATUREBLOB& sig)
{
    unsigned char xy[64];
    std::memcpy(xy, blob.XCoordinate + 32, 32);
    std::memcpy(xy + 32, blob.YCoordinate + 32, 32);
    const kOssl<EVP_PKEY> key = kSm2Crypto::publicKey(xy);
    const kOssl<ECDSA_SIG> pair(ECDSA_SIG_new());
    kOssl<BIGNUM> r(BN_bin2bn(sig.r + 32, 32, nullptr));
    kOssl<BIGNUM> s(BN_bin2bn(sig.s + 32, 32, nullptr));
    if (!key || !pair || !r || !s || ECDSA_SIG_set0(pair.get(), r.get(), s.get()) != 1)
        return false;
    // The signature owns r and s from here on.
    r.release();
    s.release();
    const std::string der = kOsslDer(pair.get(), i2d_ECDSA_SIG);
    const kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    return !der.empty() && ctx && EVP_PKEY_verify_init(ctx.get()) == 1
        && EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest, 32) == 1;
}

// A PIN record as the token wrote it before the crypto toolkit took its key wrapping over, and
// before scrypt: admin PIN "admin-pin-1" and user PIN "123456", 10 of 10 tries each, PBKDF2 with
// 1000 iterations, both wrapping the data key 00 01 .. 1f.
QByteArray pinsWrittenBefore()
{
    return QByteArray::fromHex(
        "4b535450010000000a0000000a000003e8000000109ba402d2356ac91ff77530097289a3040000003c98075ea41d2f6b60e934"
        "351e69789fb138a7acacc465577de353a41d28aacce51b6efce53cdbf32b9fa2edf99ccfd493962e2d59d3e6a10968d3141100"
        "00000a0000000a000003e800000010fed367d257ead59e2ef584ad9fc232710000003cf0e81991906ba0cdc4a4eee03c7cff8c"
        "3b0cc8311edea19f5c90aa1f47e430970aa3f34b2a609c70cd79e1fc8692b058ee52efa8928ee5dabbf873ca");
}

kTokenPins decodedPins(const QByteArray& bytes)
{
    kTokenPins pins;
    EXPECT_TRUE(kTokenRecord::decode(bytes.toStdString(), pins));
    return pins;
}

QByteArray encodedPins(const kTokenPins& pins)
{
    const std::string bytes = kTokenRecord::encode(pins);
    EXPECT_FALSE(bytes.empty());
    return QByteArray::fromStdString(bytes);
}

class SoftTokenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env.valid());
        ASSERT_EQ(makeToken("SN1", 3), SAR_OK);
        ASSERT_EQ(session.open("SN1"), SAR_OK);
    }

    ULONG verify(const char* pin, ULONG* retries = nullptr, ULONG type = USER_TYPE)
    {
        ULONG r = 0;
        std::string p = pin;
        return SKF_VerifyPIN(session.app(), type, &p[0], retries ? retries : &r);
    }
    std::vector<std::string> files()
    {
        std::vector<std::string> names;
        EXPECT_EQ(kTokenSession::names([&](LPSTR b, ULONG* s) { return SKF_EnumFiles(session.app(), b, s); }, names),
                  SAR_OK);
        return names;
    }
    ULONG replace(const char* name, const std::string& bytes)
    {
        std::string n = name;
        std::string b = bytes;
        return KST_ReplaceFile(session.app(), &n[0], reinterpret_cast<BYTE*>(&b[0]), static_cast<ULONG>(b.size()),
                               SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT);
    }
    ULONG read(const char* name, std::string& out)
    {
        std::string n = name;
        out.assign(64, '\0');
        ULONG len = 64;
        const ULONG rv = SKF_ReadFile(session.app(), &n[0], 0, 64, reinterpret_cast<BYTE*>(&out[0]), &len);
        out.resize(rv ? 0 : len);
        return rv;
    }

    kTokenPins pinsOf(const char* serial) const { return decodedPins(readAll(env.appDir(serial) + "/pins")); }

    kTokenTestEnv env;
    kTokenSession session;
};

} // namespace

TEST_F(SoftTokenTest, PinLocksAfterItsRetriesAndTheAdministratorPinUnlocksIt)
{
    ULONG retries = 99;
    EXPECT_EQ(verify("000000", &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, 2u);
    EXPECT_EQ(verify("000000", &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, 1u);
    // The try that uses up the last one answers locked already.
    EXPECT_EQ(verify("000000", &retries), SAR_PIN_LOCKED);
    EXPECT_EQ(retries, 0u);
    EXPECT_EQ(verify(kTokenTestEnv::kUserPin, &retries), SAR_PIN_LOCKED);

    // Another connection, as another process would make, sees the same state on disk.
    kTokenSession other;
    ASSERT_EQ(other.open("SN1"), SAR_OK);
    ULONG max = 0;
    ULONG left = 9;
    BOOL isDefault = TRUE;
    ASSERT_EQ(SKF_GetPINInfo(other.app(), USER_TYPE, &max, &left, &isDefault), SAR_OK);
    EXPECT_EQ(max, 3u);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(isDefault, FALSE);

    std::string wrongAdmin = "admin-0000";
    std::string admin = kTokenTestEnv::kAdminPin;
    std::string fresh = "654321";
    EXPECT_EQ(SKF_UnblockPIN(other.app(), &wrongAdmin[0], &fresh[0], &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, 2u);
    EXPECT_EQ(SKF_UnblockPIN(other.app(), &admin[0], &fresh[0], &retries), SAR_OK);
    EXPECT_EQ(verify(kTokenTestEnv::kUserPin), SAR_PIN_INCORRECT);
    EXPECT_EQ(verify("654321", &retries), SAR_OK);
    EXPECT_EQ(retries, 3u);
    // A verified PIN restores the administrator's counter as well as its own.
    ASSERT_EQ(SKF_GetPINInfo(other.app(), ADMIN_TYPE, &max, &left, &isDefault), SAR_OK);
    EXPECT_EQ(left, 3u);
}

TEST_F(SoftTokenTest, PinChangeReWrapsOnlySoKeysStayUsable)
{
    ASSERT_EQ(addContainer("SN1", "c1", true), SAR_OK);
    const QByteArray containerBefore = readAll(QDir(env.appDir("SN1")).entryInfoList({"c-*"}).first().filePath());
    std::string oldPin = kTokenTestEnv::kUserPin;
    std::string newPin = "99887766";
    ULONG retries = 0;
    ASSERT_EQ(SKF_ChangePIN(session.app(), USER_TYPE, &oldPin[0], &newPin[0], &retries), SAR_OK);
    EXPECT_EQ(verify(kTokenTestEnv::kUserPin), SAR_PIN_INCORRECT);
    ASSERT_EQ(verify("99887766"), SAR_OK);
    // The container record is untouched, and its key still signs.
    EXPECT_EQ(readAll(QDir(env.appDir("SN1")).entryInfoList({"c-*"}).first().filePath()), containerBefore);
    std::string name = "c1";
    HCONTAINER hc = nullptr;
    ASSERT_EQ(SKF_OpenContainer(session.app(), &name[0], &hc), SAR_OK);
    BYTE digest[32] = {1, 2, 3};
    ECCSIGNATUREBLOB sig{};
    EXPECT_EQ(SKF_ECCSignData(hc, digest, 32, &sig), SAR_OK);
    SKF_CloseContainer(hc);

    // No PIN is stored: neither text appears in any file of the token.
    QDirIterator it(env.tokenDir("SN1"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray bytes = readAll(it.next());
        EXPECT_FALSE(bytes.contains("99887766")) << it.filePath().toStdString();
        EXPECT_FALSE(bytes.contains(kTokenTestEnv::kAdminPin)) << it.filePath().toStdString();
    }
}

TEST(SoftTokenOptions, EachOptionTakesItsValuesAndRefusesTheRestUnchanged)
{
    const std::uint32_t unset = kTokenCrypto::kPinCost;
    const struct
    {
        const char* name;
        const char* value; // null: no value at all
        ULONG rv;
        std::uint32_t cost; // after the call, starting from 12
        const char* root;   // after the call, starting from "/set/before"; null: the XDG rule
    } cases[] = {
        {kTokenOptions::kKdfCost, "10", SAR_OK, 10, "/set/before"},
        {kTokenOptions::kKdfCost, "16", SAR_OK, 16, "/set/before"},
        {kTokenOptions::kKdfCost, "9", SAR_INVALIDPARAMERR, 12, "/set/before"},
        {kTokenOptions::kKdfCost, "17", SAR_INVALIDPARAMERR, 12, "/set/before"},
        {kTokenOptions::kKdfCost, "015", SAR_INVALIDPARAMERR, 12, "/set/before"},
        {kTokenOptions::kKdfCost, "99999999999", SAR_INVALIDPARAMERR, 12, "/set/before"},
        {kTokenOptions::kKdfCost, "-15", SAR_INVALIDPARAMERR, 12, "/set/before"},
        {kTokenOptions::kKdfCost, " 15", SAR_INVALIDPARAMERR, 12, "/set/before"},
        {kTokenOptions::kKdfCost, "", SAR_OK, unset, "/set/before"},
        {kTokenOptions::kKdfCost, nullptr, SAR_OK, unset, "/set/before"},
        // The PBKDF2 count is no option of the token any more: the table no longer hands it.
        {"SoftTokenKdfIterations", "100000", SAR_INVALIDPARAMERR, 12, "/set/before"},
        {kTokenOptions::kDir, "/elsewhere/tokens", SAR_OK, 12, "/elsewhere/tokens"},
        {kTokenOptions::kDir, "relative/tokens", SAR_INVALIDPARAMERR, 12, "/set/before"},
        {kTokenOptions::kDir, "", SAR_OK, 12, nullptr},
        {"SoftTokenPin", "1", SAR_INVALIDPARAMERR, 12, "/set/before"},
        {"softtokendir", "/x", SAR_INVALIDPARAMERR, 12, "/set/before"},
        {nullptr, "1", SAR_INVALIDPARAMERR, 12, "/set/before"},
    };
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("XDG_DATA_HOME", "/xdg/data");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " = " + (c.value ? c.value : "(null)"));
        kTokenOptions options;
        ASSERT_EQ(options.set(kTokenOptions::kKdfCost, "12"), SAR_OK);
        ASSERT_EQ(options.set(kTokenOptions::kDir, "/set/before"), SAR_OK);
        EXPECT_EQ(options.set(c.name, c.value), c.rv);
        EXPECT_EQ(options.pinCost(), c.cost);
        EXPECT_EQ(options.root(), c.root ? std::string(c.root) : std::string("/xdg/data/kseal/tokens"));
    }
    // The XDG rule ignores a relative data home.
    kTokenOptions defaults;
    qputenv("XDG_DATA_HOME", "relative");
    const QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    EXPECT_EQ(defaults.root(), home.path().toStdString() + "/.local/share/kseal/tokens");
    EXPECT_EQ(defaults.pinCost(), unset);
    for (const auto& [name, value] : {std::make_pair("XDG_DATA_HOME", savedData), std::make_pair("HOME", savedHome)})
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
}

// CryptoEngine takes the settings' texts and moves the token's engine; anything else is refused
// and leaves it. While KSEAL_CRYPTO_ENGINE fixes the engine, the option is taken but moves nothing.
TEST(SoftTokenOptions, CryptoEngineTakesTheSettingsTexts)
{
    const kGmEngine start = kGmEngineChoice::current();
    const auto expect = [&](kGmEngine wanted) { return kGmEngineChoice::forced() ? start : wanted; };
    const struct
    {
        const char* value;
        ULONG rv;
        kGmEngine engine; // after the call, starting from ours
    } cases[] = {
        {"openssl", SAR_OK, kGmEngine::OpenSsl}, {"OpenSSL", SAR_OK, kGmEngine::OpenSsl},
        {"", SAR_OK, kGmEngine::Ours},           {nullptr, SAR_OK, kGmEngine::Ours},
        {"ours", SAR_INVALIDPARAMERR, kGmEngine::Ours}, {"gm", SAR_INVALIDPARAMERR, kGmEngine::Ours},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(null)");
        kTokenOptions options;
        ASSERT_EQ(options.set(kTokenOptions::kCryptoEngine, ""), SAR_OK);
        EXPECT_EQ(options.set(kTokenOptions::kCryptoEngine, c.value), c.rv);
        EXPECT_EQ(kGmEngineChoice::current(), expect(c.engine));
    }
    kGmEngineChoice::set(start);
}

// The settings' range of SoftTokenKdfCost is what the token sets PINs with, and every cost in it
// makes a record the token reads: what the table lets through, the token takes.
TEST(SoftTokenOptions, TheSettingsRangeIsTheTokensRange)
{
    const kSettingSpec* spec = kSettingTable::find(kTokenOptions::kKdfCost);
    ASSERT_NE(spec, nullptr);
    EXPECT_TRUE(spec->tokenOption);
    EXPECT_EQ(spec->min, kTokenCrypto::kMinPinCost);
    EXPECT_EQ(spec->max, kTokenCrypto::kMaxPinCost);
    for (std::uint32_t cost : {kTokenCrypto::kMinPinCost, kTokenCrypto::kMaxPinCost}) {
        kTokenPin pin;
        pin.cost = 1u << cost;
        pin.blockSize = kTokenCrypto::kScryptBlockSize;
        pin.parallelism = kTokenCrypto::kScryptParallelism;
        EXPECT_TRUE(kTokenCrypto::parametersAccepted(pin)) << cost;
    }
    ASSERT_NE(kSettingTable::find(kTokenOptions::kDir), nullptr);
    EXPECT_TRUE(kSettingTable::find(kTokenOptions::kDir)->tokenOption);
    const kSettingSpec* retired = kSettingTable::find("SoftTokenKdfIterations");
    ASSERT_NE(retired, nullptr) << "existing files and scripts still name it";
    EXPECT_FALSE(retired->tokenOption);
    ASSERT_NE(kSettingTable::find(kTokenOptions::kCryptoEngine), nullptr);
    EXPECT_TRUE(kSettingTable::find(kTokenOptions::kCryptoEngine)->tokenOption);
    std::size_t handed = 0;
    for (const kSettingSpec& s : kSettingTable::all())
        handed += s.tokenOption ? 1 : 0;
    EXPECT_EQ(handed, 3u);
}

// The exported call reaches the token that every SKF function works on.
TEST_F(SoftTokenTest, TheExportedOptionCallMovesTheTokenRoot)
{
    const auto root = &tokenRoot;
    EXPECT_EQ(root(), env.root().toStdString());
    const std::string other = env.path("other-tokens").toStdString();
    std::string name = kTokenOptions::kDir;
    std::string value = other;
    ASSERT_EQ(KST_SetOption(&name[0], &value[0]), SAR_OK);
    EXPECT_EQ(root(), other);
    std::vector<std::string> serials;
    ASSERT_EQ(kTokenSession::names([](LPSTR b, ULONG* n) { return SKF_EnumDev(TRUE, b, n); }, serials), SAR_OK);
    EXPECT_TRUE(serials.empty()) << "the tokens of the former root are not listed";
    std::string relative = "tokens";
    EXPECT_EQ(KST_SetOption(&name[0], &relative[0]), SAR_INVALIDPARAMERR);
    EXPECT_EQ(root(), other);
    EXPECT_EQ(KST_SetOption(&name[0], nullptr), SAR_OK);
    EXPECT_EQ(root(), env.root().toStdString());
    EXPECT_EQ(KST_SetOption(nullptr, nullptr), SAR_INVALIDPARAMERR);
}

// The token is a C library that a vendor-neutral SKF client loads: no Qt and no
// configuration reader come with it.
TEST(SoftTokenLibrary, LinksNeitherQtNorTheConfiguration)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(KSEAL_BIN_DIR "/libkSoftToken.so")});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    const QByteArray needed = ldd.readAllStandardOutput();
    ASSERT_TRUE(needed.contains("libcrypto")) << needed.toStdString();
    EXPECT_FALSE(needed.contains("Qt")) << needed.toStdString();
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-C"), QStringLiteral(KSEAL_BIN_DIR "/libkSoftToken.so")});
    ASSERT_TRUE(nm.waitForFinished(30000));
    const QByteArray symbols = nm.readAllStandardOutput();
    ASSERT_TRUE(symbols.contains("KST_SetOption")) << "nm gave no symbols";
    EXPECT_FALSE(symbols.contains("kConfigFile")) << "the token reads no configuration file";
    EXPECT_FALSE(symbols.contains("dl_iterate_phdr")) << "the token searches no process for its Host";
}

// A PIN set or changed gets scrypt with the setting's N, r = 8 and p = 1, and keeps them; the
// other PIN keeps its own.
TEST_F(SoftTokenTest, EachPinKeepsTheScryptParametersItWasSetWith)
{
    const kTokenPins first = pinsOf("SN1");
    for (const kTokenPin* pin : {&first.user, &first.admin}) {
        EXPECT_EQ(pin->kdf, kTokenPin::Kdf::Scrypt);
        EXPECT_EQ(pin->cost, 1u << 10) << "the kit's SoftTokenKdfCost";
        EXPECT_EQ(pin->blockSize, 8u);
        EXPECT_EQ(pin->parallelism, 1u);
    }
    // A token made without the setting: N = 2^15, 32 MiB per guess.
    env.set("SoftTokenKdfCost", "");
    ASSERT_EQ(makeToken("SN2", 3), SAR_OK);
    EXPECT_EQ(pinsOf("SN2").user.cost, 1u << kTokenCrypto::kPinCost);
    EXPECT_EQ(pinsOf("SN2").admin.cost, 1u << kTokenCrypto::kPinCost);

    env.set("SoftTokenKdfCost", "11");
    std::string pin = kTokenTestEnv::kUserPin;
    std::string fresh = "24681357";
    ULONG retries = 0;
    ASSERT_EQ(verify(kTokenTestEnv::kUserPin), SAR_OK);
    EXPECT_EQ(pinsOf("SN1").user.cost, 1u << 10) << "a check does not set the PIN again";
    // Only the PIN that changes takes the new cost.
    ASSERT_EQ(SKF_ChangePIN(session.app(), USER_TYPE, &pin[0], &fresh[0], &retries), SAR_OK);
    const kTokenPins changed = pinsOf("SN1");
    EXPECT_EQ(changed.user.cost, 1u << 11);
    EXPECT_NE(changed.user.salt, first.user.salt);
    EXPECT_EQ(changed.admin.cost, 1u << 10);
    EXPECT_EQ(changed.admin.salt, first.admin.salt);
    EXPECT_EQ(changed.admin.wrappedKey, first.admin.wrappedKey);
    EXPECT_EQ(verify("24681357"), SAR_OK);
}

// A PIN set before scrypt opens as it always did, and moves to scrypt at its first successful
// check, with the same data key; a wrong PIN moves nothing, and the other PIN stays as it was
// until it is checked itself.
TEST_F(SoftTokenTest, PinsSetBeforeMoveToScryptAtTheirNextCheck)
{
    const QString path = env.appDir("SN1") + "/pins";
    ASSERT_TRUE(writeAll(path, pinsWrittenBefore()));
    const kTokenPins before = decodedPins(pinsWrittenBefore());
    ULONG retries = 0;
    EXPECT_EQ(verify("654321", &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, 9u);
    kTokenPins now = pinsOf("SN1");
    EXPECT_EQ(now.user.kdf, kTokenPin::Kdf::Pbkdf2HmacSha256);
    EXPECT_EQ(now.user.wrappedKey, before.user.wrappedKey);

    ASSERT_EQ(verify("123456", &retries), SAR_OK);
    EXPECT_EQ(retries, 10u);
    now = pinsOf("SN1");
    EXPECT_EQ(now.user.kdf, kTokenPin::Kdf::Scrypt);
    EXPECT_EQ(now.user.cost, 1u << 10);
    EXPECT_EQ(now.user.remaining, 10u);
    EXPECT_NE(now.user.salt, before.user.salt);
    EXPECT_EQ(now.admin.kdf, kTokenPin::Kdf::Pbkdf2HmacSha256);
    EXPECT_EQ(now.admin.salt, before.admin.salt);
    EXPECT_EQ(now.admin.wrappedKey, before.admin.wrappedKey);
    kSecureBytes dataKey;
    ASSERT_TRUE(kTokenCrypto::unwrapDataKey("123456", "kseal token pin user", now.user, dataKey));
    ASSERT_EQ(dataKey.size(), 32u);
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_EQ(dataKey.data()[i], i);
    EXPECT_EQ(verify("123456"), SAR_OK) << "the moved PIN opens under scrypt";
    ASSERT_EQ(verify("admin-pin-1", nullptr, ADMIN_TYPE), SAR_OK);
    EXPECT_EQ(pinsOf("SN1").admin.kdf, kTokenPin::Kdf::Scrypt);
}

// The PIN record written before (pinsWrittenBefore): the token must keep opening it.
TEST_F(SoftTokenTest, PinRecordsWrittenBeforeStillOpen)
{
    const QByteArray golden = pinsWrittenBefore();
    kTokenPins pins;
    ASSERT_TRUE(kTokenRecord::decode(golden.toStdString(), pins));
    kSecureBytes dataKey;
    ASSERT_TRUE(kTokenCrypto::unwrapDataKey("123456", "kseal token pin user", pins.user, dataKey));
    ASSERT_EQ(dataKey.size(), 32u);
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_EQ(dataKey.data()[i], i);
    // The PINs' roles are bound to their boxes: neither opens as the other.
    EXPECT_FALSE(kTokenCrypto::unwrapDataKey("123456", "kseal token pin admin", pins.user, dataKey));
    EXPECT_FALSE(kTokenCrypto::unwrapDataKey("admin-pin-1", "kseal token pin user", pins.admin, dataKey));

    // The same record in a token's folder: the token's own PIN checks take it.
    ASSERT_TRUE(writeAll(env.appDir("SN1") + "/pins", golden));
    std::string user = "123456";
    std::string admin = "admin-pin-1";
    std::string wrong = "654321";
    ULONG retries = 0;
    EXPECT_EQ(SKF_VerifyPIN(session.app(), USER_TYPE, &wrong[0], &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, 9u);
    EXPECT_EQ(SKF_VerifyPIN(session.app(), ADMIN_TYPE, &admin[0], &retries), SAR_OK);
    EXPECT_EQ(SKF_VerifyPIN(session.app(), USER_TYPE, &user[0], &retries), SAR_OK);
    EXPECT_EQ(retries, 10u);
}

TEST_F(SoftTokenTest, PrivateKeyUseNeedsAVerifiedPin)
{
    ASSERT_EQ(addContainer("SN1", "c1", true), SAR_OK);
    std::string name = "c1";
    HCONTAINER hc = nullptr;
    ASSERT_EQ(SKF_OpenContainer(session.app(), &name[0], &hc), SAR_OK);
    BYTE digest[32] = {};
    ECCSIGNATUREBLOB sig{};
    BYTE wrapped[200] = {};
    HANDLE key = nullptr;
    ECCPUBLICKEYBLOB pub{};
    EXPECT_EQ(SKF_ECCSignData(hc, digest, 32, &sig), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(SKF_ImportSessionKey(hc, SGD_SM4_ECB, wrapped, sizeof wrapped, &key), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(SKF_GenECCKeyPair(hc, SGD_SM2_1, &pub), SAR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(verify(kTokenTestEnv::kUserPin), SAR_OK);
    EXPECT_EQ(SKF_ECCSignData(hc, digest, 32, &sig), SAR_OK);
    // The administrator PIN opens the data key too, but signing stays the user's.
    ASSERT_EQ(SKF_ClearSecureState(session.app()), SAR_OK);
    ASSERT_EQ(verify(kTokenTestEnv::kAdminPin, nullptr, ADMIN_TYPE), SAR_OK);
    EXPECT_EQ(SKF_ECCSignData(hc, digest, 32, &sig), SAR_USER_NOT_LOGGED_IN);
    // A wrong PIN logs out.
    ASSERT_EQ(verify(kTokenTestEnv::kUserPin), SAR_OK);
    EXPECT_EQ(verify("000000"), SAR_PIN_INCORRECT);
    EXPECT_EQ(SKF_ECCSignData(hc, digest, 32, &sig), SAR_USER_NOT_LOGGED_IN);
    SKF_CloseContainer(hc);
}

// A signing key stays open between signatures while the PIN holds; a new key in the container
// signs from the next call, and a logout closes it.
TEST_F(SoftTokenTest, OpenKeysFollowTheContainerAndTheLogin)
{
    ASSERT_EQ(addContainer("SN1", "c1", true), SAR_OK);
    ASSERT_EQ(verify(kTokenTestEnv::kUserPin), SAR_OK);
    std::string name = "c1";
    HCONTAINER hc = nullptr;
    ASSERT_EQ(SKF_OpenContainer(session.app(), &name[0], &hc), SAR_OK);
    ECCPUBLICKEYBLOB first{};
    ULONG len = sizeof first;
    ASSERT_EQ(SKF_ExportPublicKey(hc, TRUE, reinterpret_cast<BYTE*>(&first), &len), SAR_OK);
    const BYTE digest[32] = {9, 8, 7};
    ECCSIGNATUREBLOB sig{};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(SKF_ECCSignData(hc, const_cast<BYTE*>(digest), 32, &sig), SAR_OK);
        EXPECT_TRUE(verifiesWith(first, digest, sig));
    }
    ECCPUBLICKEYBLOB second{};
    ASSERT_EQ(SKF_GenECCKeyPair(hc, SGD_SM2_1, &second), SAR_OK);
    ASSERT_EQ(SKF_ECCSignData(hc, const_cast<BYTE*>(digest), 32, &sig), SAR_OK);
    EXPECT_TRUE(verifiesWith(second, digest, sig));
    EXPECT_FALSE(verifiesWith(first, digest, sig));
    // Another handle on the same container shares nothing it should not.
    HCONTAINER again = nullptr;
    ASSERT_EQ(SKF_OpenContainer(session.app(), &name[0], &again), SAR_OK);
    ASSERT_EQ(SKF_ECCSignData(again, const_cast<BYTE*>(digest), 32, &sig), SAR_OK);
    EXPECT_TRUE(verifiesWith(second, digest, sig));
    ASSERT_EQ(SKF_ClearSecureState(session.app()), SAR_OK);
    EXPECT_EQ(SKF_ECCSignData(hc, const_cast<BYTE*>(digest), 32, &sig), SAR_USER_NOT_LOGGED_IN);
    SKF_CloseContainer(again);
    SKF_CloseContainer(hc);
}

TEST_F(SoftTokenTest, RemovedFolderUnplugsEveryHandle)
{
    ASSERT_EQ(addContainer("SN1", "c1", true), SAR_OK);
    ASSERT_EQ(verify(kTokenTestEnv::kUserPin), SAR_OK);
    std::string name = "c1";
    HCONTAINER hc = nullptr;
    ASSERT_EQ(SKF_OpenContainer(session.app(), &name[0], &hc), SAR_OK);
    HANDLE hash = nullptr;
    ASSERT_EQ(SKF_DigestInit(session.dev(), SGD_SHA256, nullptr, nullptr, 0, &hash), SAR_OK);

    // Pulled out by hand, not through the token.
    ASSERT_TRUE(QDir(env.tokenDir("SN1")).removeRecursively());
    BYTE digest[32] = {};
    ECCSIGNATUREBLOB sig{};
    DEVINFO info{};
    ULONG type = 0;
    ULONG size = 0;
    BYTE out[32];
    ULONG outLen = sizeof out;
    EXPECT_EQ(SKF_ECCSignData(hc, digest, 32, &sig), SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_GetContainerType(hc, &type), SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_EnumFiles(session.app(), nullptr, &size), SAR_DEVICE_REMOVED);
    EXPECT_EQ(verify(kTokenTestEnv::kUserPin), SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_GetDevInfo(session.dev(), &info), SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_Digest(hash, digest, 32, out, &outLen), SAR_DEVICE_REMOVED);
    std::string n = "f";
    EXPECT_EQ(KST_ReplaceFile(session.app(), &n[0], digest, 4, 0xFF, 0xFF), SAR_DEVICE_REMOVED);

    // Made again under the same serial it is another key: the old handles stay unplugged.
    ASSERT_EQ(makeToken("SN1"), SAR_OK);
    EXPECT_EQ(SKF_GetDevInfo(session.dev(), &info), SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_EnumFiles(session.app(), nullptr, &size), SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_CloseContainer(hc), SAR_OK);
    EXPECT_EQ(SKF_CloseHandle(hash), SAR_OK);
}

TEST_F(SoftTokenTest, ADeviceRecordChangedInPlaceOfTheConnectedOneUnplugsIt)
{
    // Each operation asks whether the token is still the one connected; the record it read
    // last is not read again while its path names that very file. Another token's record
    // put in its place (a new file, of the same size) must still be seen, at once.
    ASSERT_EQ(makeToken("SN2"), SAR_OK);
    DEVINFO info{};
    ASSERT_EQ(SKF_GetDevInfo(session.dev(), &info), SAR_OK);
    ASSERT_EQ(SKF_GetDevInfo(session.dev(), &info), SAR_OK);
    const std::string dir = QFile::encodeName(env.tokenDir("SN1")).toStdString();
    const std::string other = QFile::encodeName(env.tokenDir("SN2")).toStdString();
    std::string own;
    std::string bytes;
    ASSERT_EQ(kTokenStore::readFile(dir + "/device", 4096, own), kTokenStore::Read::Ok);
    ASSERT_EQ(kTokenStore::readFile(other + "/device", 4096, bytes), kTokenStore::Read::Ok);
    ASSERT_EQ(bytes.size(), own.size());
    ASSERT_TRUE(kTokenStore::writeFile(dir + "/device", bytes));
    EXPECT_EQ(SKF_GetDevInfo(session.dev(), &info), SAR_DEVICE_REMOVED);
    // Its own record back (another file again, the same bytes): the same token.
    ASSERT_TRUE(kTokenStore::writeFile(dir + "/device", own));
    EXPECT_EQ(SKF_GetDevInfo(session.dev(), &info), SAR_OK);
}

// A held file stands for the bytes it was read with only while its path names it, with the
// same size and change time, and only when that time was old enough to move on a change.
TEST(TokenStoreHeld, StandsForItsBytesOnlyWhileNothingCanHaveChangedThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = QFile::encodeName(dir.filePath("record")).toStdString();
    std::string bytes;
    const auto written = std::chrono::steady_clock::now();
    ASSERT_TRUE(kTokenStore::writeFile(path, "first"));
    kTokenStore::Held fresh;
    ASSERT_EQ(fresh.open(path, 64, bytes), kTokenStore::Read::Ok);
    // Changed just now: a change in place could keep its change time, so it is never trusted.
    // (Checked only when the read came quickly enough for that to hold.)
    if (std::chrono::steady_clock::now() - written < std::chrono::milliseconds(40)) {
        EXPECT_FALSE(fresh.unchanged(path));
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    kTokenStore::Held held;
    ASSERT_EQ(held.open(path, 64, bytes), kTokenStore::Read::Ok);
    EXPECT_EQ(bytes, "first");
    EXPECT_TRUE(held.unchanged(path));
    // Written into the same file, same size: its change time moved.
    {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write("FIRST"), 5);
    }
    EXPECT_FALSE(held.unchanged(path));

    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ASSERT_EQ(held.open(path, 64, bytes), kTokenStore::Read::Ok);
    EXPECT_TRUE(held.unchanged(path));
    // Replaced whole (another file), the same bytes: another file all the same.
    ASSERT_TRUE(kTokenStore::writeFile(path, "FIRST"));
    EXPECT_FALSE(held.unchanged(path));
    ASSERT_TRUE(kTokenStore::removeFile(path));
    EXPECT_FALSE(held.unchanged(path));
    held.release();
    EXPECT_FALSE(held.unchanged(path));
}

TEST_F(SoftTokenTest, ClosedAndForgedHandlesAreRefused)
{
    HANDLE hash = nullptr;
    ASSERT_EQ(SKF_DigestInit(session.dev(), SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
    ASSERT_EQ(SKF_CloseHandle(hash), SAR_OK);
    BYTE data[4] = {};
    BYTE out[32];
    ULONG outLen = sizeof out;
    ULONG size = 0;
    ULONG type = 0;
    EXPECT_EQ(SKF_Digest(hash, data, 4, out, &outLen), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_CloseHandle(hash), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_EnumFiles(reinterpret_cast<HAPPLICATION>(0x7fff0000), nullptr, &size), SAR_INVALIDHANDLEERR);
    // A handle of another kind is not taken for the one asked for.
    EXPECT_EQ(SKF_GetContainerType(session.app(), &type), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_EnumFiles(session.dev(), nullptr, &size), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_EnumFiles(nullptr, nullptr, &size), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_VerifyPIN(session.app(), USER_TYPE, nullptr, &type), SAR_INVALIDPARAMERR);
}

TEST_F(SoftTokenTest, FilesListInCreationOrderAndReplaceKeepsThePlace)
{
    for (const char* name : {"kds-seseal-info", "gdca", "1", "2"})
        ASSERT_EQ(replace(name, std::string("content of ") + name), SAR_OK) << name;
    EXPECT_EQ(files(), (std::vector<std::string>{"kds-seseal-info", "gdca", "1", "2"}));
    ASSERT_EQ(replace("gdca", "a longer content than before"), SAR_OK);
    EXPECT_EQ(files(), (std::vector<std::string>{"kds-seseal-info", "gdca", "1", "2"}));
    std::string bytes;
    ASSERT_EQ(read("gdca", bytes), SAR_OK);
    EXPECT_EQ(bytes, "a longer content than before");

    std::string name = "fixed";
    ASSERT_EQ(SKF_CreateFile(session.app(), &name[0], 8, 0xFF, 0xFF), SAR_OK);
    EXPECT_EQ(SKF_CreateFile(session.app(), &name[0], 8, 0xFF, 0xFF), SAR_FILE_ALREADY_EXIST);
    BYTE data[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    EXPECT_EQ(SKF_WriteFile(session.app(), &name[0], 4, data, 5), SAR_INDATALENERR);
    EXPECT_EQ(SKF_WriteFile(session.app(), &name[0], 0xFFFFFFFFu, data, 2), SAR_INDATALENERR);
    ASSERT_EQ(SKF_WriteFile(session.app(), &name[0], 4, data, 4), SAR_OK);
    ASSERT_EQ(read("fixed", bytes), SAR_OK);
    EXPECT_EQ(bytes, std::string("\0\0\0\0abcd", 8));
    EXPECT_EQ(read("absent", bytes), SAR_FILE_NOT_EXIST);
    std::string longName(32, 'n');
    EXPECT_EQ(SKF_CreateFile(session.app(), &longName[0], 1, 0xFF, 0xFF), SAR_NAMELENERR);
    ASSERT_EQ(SKF_DeleteFile(session.app(), &name[0]), SAR_OK);
    EXPECT_EQ(files(), (std::vector<std::string>{"kds-seseal-info", "gdca", "1", "2"}));

    // A file readable by the user only needs the PIN.
    std::string secret = "secret";
    ASSERT_EQ(SKF_CreateFile(session.app(), &secret[0], 2, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
    EXPECT_EQ(read("secret", bytes), SAR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(verify(kTokenTestEnv::kUserPin), SAR_OK);
    EXPECT_EQ(read("secret", bytes), SAR_OK);
}

TEST_F(SoftTokenTest, FullDiskLosesNothing)
{
    ASSERT_EQ(replace("1", "the first seal"), SAR_OK);
    const QStringList before = QDir(env.appDir("SN1")).entryList(QDir::Files | QDir::Hidden);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const ULONG grown = replace("1", std::string(100000, 'x'));
    const ULONG added = replace("2", std::string(100000, 'y'));
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(grown, SAR_WRITEFILEERR);
    EXPECT_EQ(added, SAR_WRITEFILEERR);
    std::string bytes;
    ASSERT_EQ(read("1", bytes), SAR_OK);
    EXPECT_EQ(bytes, "the first seal");
    EXPECT_EQ(files(), std::vector<std::string>{"1"});
    // No temporary or orphaned file is left behind.
    EXPECT_EQ(QDir(env.appDir("SN1")).entryList(QDir::Files | QDir::Hidden), before);
}

TEST_F(SoftTokenTest, HostileFolderContentGivesClearCodes)
{
    ASSERT_EQ(addContainer("SN1", "c1", true), SAR_OK);
    ASSERT_EQ(replace("1", "seal"), SAR_OK);
    const QString app = env.appDir("SN1");
    const QString containerFile = QDir(app).entryInfoList({"c-*"}).first().filePath();
    const QString contentFile = QDir(app).entryInfoList({"f-*"}).first().filePath();
    struct Case
    {
        const char* name;
        QString file;
        std::function<QByteArray(QByteArray)> damage;
        std::function<ULONG()> call;
        ULONG expected;
    };
    auto truncate = [](QByteArray b) { return b.left(b.size() / 2); };
    auto garbage = [](QByteArray) { return QByteArray("KSTI\x01 not an index at all"); };
    auto sizeField = [](QByteArray b) { b[b.size() - 62] = '\x20'; return b; };
    auto enumFiles = [&] { ULONG size = 0; return SKF_EnumFiles(session.app(), nullptr, &size); };
    auto pinCheck = [&] { return verify(kTokenTestEnv::kUserPin); };
    auto containerType = [&] {
        std::string n = "c1";
        HCONTAINER hc = nullptr;
        ULONG type = 0;
        ULONG rv = SKF_OpenContainer(session.app(), &n[0], &hc);
        if (!rv)
            rv = SKF_GetContainerType(hc, &type);
        if (hc)
            SKF_CloseContainer(hc);
        return rv;
    };
    auto readSeal = [&] { std::string b; return read("1", b); };
    const Case cases[] = {
        {"truncated device record", env.tokenDir("SN1") + "/device", truncate, enumFiles, SAR_READFILEERR},
        {"garbage index", app + "/index", garbage, enumFiles, SAR_READFILEERR},
        {"truncated index", app + "/index", truncate, containerType, SAR_READFILEERR},
        {"wrapped key of a wrong size", app + "/pins", sizeField, pinCheck, SAR_READFILEERR},
        {"truncated key file", containerFile, truncate, containerType, SAR_READFILEERR},
        {"empty key file", containerFile, [](QByteArray) { return QByteArray(); }, containerType, SAR_READFILEERR},
        {"content of a wrong size", contentFile, [](QByteArray b) { return b + "x"; }, readSeal, SAR_READFILEERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray original = readAll(c.file);
        ASSERT_TRUE(writeAll(c.file, c.damage(original)));
        EXPECT_EQ(c.call(), c.expected);
        ASSERT_TRUE(writeAll(c.file, original));
        EXPECT_EQ(c.call(), SAR_OK);
    }
    // A key file swapped in from another container does not open under this one's name.
    ASSERT_EQ(addContainer("SN1", "c2", true), SAR_OK);
    QStringList records = QDir(app).entryList({"c-*"});
    ASSERT_EQ(records.size(), 2);
    const QByteArray first = readAll(app + "/" + records[0]);
    const QByteArray second = readAll(app + "/" + records[1]);
    ASSERT_TRUE(writeAll(app + "/" + records[0], second));
    ASSERT_EQ(verify(kTokenTestEnv::kUserPin), SAR_OK);
    ULONG failures = 0;
    for (std::string n : {"c1", "c2"}) {
        HCONTAINER hc = nullptr;
        ASSERT_EQ(SKF_OpenContainer(session.app(), &n[0], &hc), SAR_OK);
        BYTE digest[32] = {};
        ECCSIGNATUREBLOB sig{};
        const ULONG rv = SKF_ECCSignData(hc, digest, 32, &sig);
        failures += rv == SAR_READFILEERR;
        SKF_CloseContainer(hc);
    }
    EXPECT_EQ(failures, 1u);
    ASSERT_TRUE(writeAll(app + "/" + records[0], first));
}

// Whatever keeps the data key from unwrapping under a PIN (the PIN, a damaged entry, parameters
// OpenSSL refuses, a box of the other role) answers SAR_PIN_INCORRECT and costs the try, the
// last one SAR_PIN_LOCKED: a guesser learns "not this PIN" and nothing else.
TEST_F(SoftTokenTest, EveryFailureToUnwrapUnderAPinLooksLikeAWrongPinAndCostsATry)
{
    const QString path = env.appDir("SN1") + "/pins";
    const QByteArray original = readAll(path);
    const kTokenPins pins = decodedPins(original);
    struct Row
    {
        const char* name;
        const char* pin;
        std::function<void(kTokenPin&)> damage;
    };
    const auto none = [](kTokenPin&) {};
    const Row rows[] = {
        {"a wrong PIN", "000000", none},
        {"salt byte flipped", kTokenTestEnv::kUserPin, [](kTokenPin& e) { e.salt[0] ^= 1; }},
        {"nonce byte flipped", kTokenTestEnv::kUserPin, [](kTokenPin& e) { e.wrappedKey[0] ^= 1; }},
        {"wrapped key byte flipped", kTokenTestEnv::kUserPin, [](kTokenPin& e) { e.wrappedKey[20] ^= 1; }},
        {"tag byte flipped", kTokenTestEnv::kUserPin, [](kTokenPin& e) { e.wrappedKey.back() ^= 1; }},
        {"N doubled", kTokenTestEnv::kUserPin, [](kTokenPin& e) { e.cost *= 2; }},
        {"r doubled", kTokenTestEnv::kUserPin, [](kTokenPin& e) { e.blockSize *= 2; }},
        {"p doubled", kTokenTestEnv::kUserPin, [](kTokenPin& e) { e.parallelism *= 2; }},
        // RFC 7914 wants N below 2^(16 r): OpenSSL refuses to derive, within the record's limits.
        {"N and r OpenSSL refuses", kTokenTestEnv::kUserPin,
         [](kTokenPin& e) { e.cost = 1u << 16; e.blockSize = 1; }},
        {"kind switched to PBKDF2", kTokenTestEnv::kUserPin,
         [](kTokenPin& e) { e.kdf = kTokenPin::Kdf::Pbkdf2HmacSha256; e.cost = 1000; e.blockSize = e.parallelism = 0; }},
        {"the administrator PIN's entry", kTokenTestEnv::kUserPin,
         [&](kTokenPin& e) { const std::uint32_t left = e.remaining; e = pins.admin; e.remaining = left; }},
        {"the right PIN's box in the administrator's role", kTokenTestEnv::kUserPin, [&](kTokenPin& e) {
             const unsigned char key[32] = {1, 2, 3};
             kPasswordBox::Record r;
             ASSERT_TRUE(kPasswordBox::seal(kTokenCrypto::kPinScheme, e.cost, kTokenTestEnv::kUserPin,
                                            "kseal token pin admin", key, sizeof key, r));
             e.salt = r.salt;
             e.wrappedKey = r.box;
         }},
    };
    for (const std::uint32_t left : {3u, 1u}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", tries left " + std::to_string(left));
            kTokenPins damaged = pins;
            damaged.user.remaining = left;
            row.damage(damaged.user);
            ASSERT_TRUE(writeAll(path, encodedPins(damaged)));
            ULONG retries = 99;
            EXPECT_EQ(verify(row.pin, &retries), left == 1 ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT);
            EXPECT_EQ(retries, left - 1);
            EXPECT_EQ(pinsOf("SN1").user.remaining, left - 1) << "the try is counted on disk";
            ASSERT_TRUE(writeAll(path, original));
            ASSERT_EQ(verify(kTokenTestEnv::kUserPin), SAR_OK);
        }
    }
}

// Under the data key, a stored private key that does not open answers SAR_READFILEERR whether
// its bytes were damaged or the data key is another (a PIN record taken from another token
// whose PIN the taker knows): past a verified PIN, the record is what is wrong.
TEST_F(SoftTokenTest, AStoredKeyThatDoesNotOpenUnderTheDataKeyIsADamagedRecord)
{
    ASSERT_EQ(addContainer("SN1", "c1", true), SAR_OK);
    ASSERT_EQ(makeToken("SN2"), SAR_OK);
    const QString containerFile = QDir(env.appDir("SN1")).entryInfoList({"c-*"}).first().filePath();
    const QString pinsFile = env.appDir("SN1") + "/pins";
    const QByteArray containerBytes = readAll(containerFile);
    const QByteArray pinsBytes = readAll(pinsFile);
    kTokenContainer damaged;
    ASSERT_TRUE(kTokenRecord::decode(containerBytes.toStdString(), damaged));
    damaged.sign.sealedPrivateKey[20] ^= 1;
    const struct
    {
        const char* name;
        QString file;
        QByteArray bytes;
    } cases[] = {
        {"sealed key byte flipped", containerFile, QByteArray::fromStdString(kTokenRecord::encode(damaged))},
        {"another token's PIN record", pinsFile, readAll(env.appDir("SN2") + "/pins")},
    };
    std::string name = "c1";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeAll(c.file, c.bytes));
        kTokenSession fresh;
        HCONTAINER hc = nullptr;
        ASSERT_EQ(fresh.open("SN1"), SAR_OK);
        ULONG retries = 0;
        ASSERT_EQ(fresh.login(kTokenTestEnv::kUserPin, &retries), SAR_OK);
        ASSERT_EQ(SKF_OpenContainer(fresh.app(), &name[0], &hc), SAR_OK);
        BYTE digest[32] = {};
        ECCSIGNATUREBLOB sig{};
        EXPECT_EQ(SKF_ECCSignData(hc, digest, 32, &sig), SAR_READFILEERR);
        SKF_CloseContainer(hc);
        ASSERT_TRUE(writeAll(containerFile, containerBytes));
        ASSERT_TRUE(writeAll(pinsFile, pinsBytes));
    }
}

namespace {

kOssl<EVP_PKEY> encryptionKey(HCONTAINER hc)
{
    ULONG len = 0;
    if (SKF_ExportCertificate(hc, FALSE, nullptr, &len) != SAR_OK)
        return nullptr;
    std::string der(len, '\0');
    if (SKF_ExportCertificate(hc, FALSE, reinterpret_cast<BYTE*>(&der[0]), &len) != SAR_OK)
        return nullptr;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    const kOssl<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(len)));
    return kOssl<EVP_PKEY>(cert ? X509_get_pubkey(cert.get()) : nullptr);
}

// n bytes SM2-encrypted to key, as an ECCCIPHERBLOB (GM/T 0016: coordinates right-aligned).
std::string sm2Wrapped(EVP_PKEY* key, std::size_t n)
{
    const std::string plain(n, 'k');
    std::string raw(n + kSm2Cipher::kOverhead, '\0');
    if (!kSm2Cipher::encrypt(key, reinterpret_cast<const unsigned char*>(plain.data()), n,
                             reinterpret_cast<unsigned char*>(&raw[0])))
        return std::string();
    std::string blob(offsetof(ECCCIPHERBLOB, Cipher) + n, '\0');
    auto* b = reinterpret_cast<ECCCIPHERBLOB*>(&blob[0]);
    std::memcpy(b->XCoordinate + 32, raw.data() + 1, 32);
    std::memcpy(b->YCoordinate + 32, raw.data() + 33, 32);
    std::memcpy(b->HASH, raw.data() + kSm2Cipher::kC1Len, kSm2Cipher::kC3Len);
    b->CipherLen = static_cast<ULONG>(n);
    std::memcpy(&blob[offsetof(ECCCIPHERBLOB, Cipher)], raw.data() + kSm2Cipher::kOverhead, n);
    return blob;
}

// An RSA block: PKCS#1 v1.5 encryption of n bytes, or (raw) the given block under no padding.
std::string rsaWrapped(EVP_PKEY* key, std::size_t n, const std::string& raw = std::string())
{
    const kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
    const std::string plain = raw.empty() ? std::string(n, 'k') : raw;
    std::size_t len = 1024;
    std::string out(len, '\0');
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), raw.empty() ? RSA_PKCS1_PADDING : RSA_NO_PADDING) != 1
        || EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &len,
                            reinterpret_cast<const unsigned char*>(plain.data()), plain.size())
            != 1)
        return std::string();
    out.resize(len);
    return out;
}

// A block of the modulus's size that PKCS#1 v1.5 (RFC 8017, 7.2.2) refuses, or accepts with a
// message of 15 bytes.
std::string rsaBlock(std::size_t size, unsigned char type, bool separator)
{
    std::string block(size, '\x5a');
    block[0] = 0;
    block[1] = static_cast<char>(type);
    if (separator)
        block[size - 16] = 0;
    return block;
}

} // namespace

// Past the public lengths, a session key that does not unwrap under the container's key
// answers SAR_INDATAERR however it failed: RSA's padding told apart from a key of the wrong
// length would be Bleichenbacher's oracle.
TEST_F(SoftTokenTest, EverySessionKeyThatDoesNotUnwrapAnswersOneCode)
{
    ASSERT_EQ(addContainer("SN1", "s1", true), SAR_OK);
    ASSERT_EQ(addContainer("SN1", "r1", false), SAR_OK);
    ASSERT_EQ(verify(kTokenTestEnv::kUserPin), SAR_OK);
    for (const bool sm2 : {true, false}) {
        SCOPED_TRACE(sm2 ? "SM2" : "RSA");
        std::string name = sm2 ? "s1" : "r1";
        HCONTAINER hc = nullptr;
        ASSERT_EQ(SKF_OpenContainer(session.app(), &name[0], &hc), SAR_OK);
        const kOssl<EVP_PKEY> key = encryptionKey(hc);
        ASSERT_TRUE(key);
        const std::size_t modulus = sm2 ? 0 : static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
        const auto wrapped = [&](std::size_t n) { return sm2 ? sm2Wrapped(key.get(), n) : rsaWrapped(key.get(), n); };
        const auto flipped = [&](std::size_t at) {
            std::string w = wrapped(16);
            w[at] ^= 1;
            return w;
        };
        struct Row
        {
            std::string name;
            std::string bytes;
            ULONG rv;
        };
        std::vector<Row> rows = {
            {"a 16-byte key", wrapped(16), SAR_OK},
            {"a 15-byte key", wrapped(15), SAR_INDATAERR},
            {"a 17-byte key", wrapped(17), SAR_INDATAERR},
            {"last byte flipped", flipped(wrapped(16).size() - 1), SAR_INDATAERR},
        };
        if (sm2) {
            rows.push_back({"hash byte flipped", flipped(offsetof(ECCCIPHERBLOB, HASH) + 3), SAR_INDATAERR});
            rows.push_back({"point off the curve", flipped(60), SAR_INDATAERR});
            rows.push_back({"length field beyond the bytes", wrapped(16).substr(0, wrapped(16).size() - 1),
                            SAR_INDATALENERR});
        } else {
            rows.push_back({"first byte flipped", flipped(0), SAR_INDATAERR});
            rows.push_back({"block type 1", rsaWrapped(key.get(), 0, rsaBlock(modulus, 1, true)), SAR_INDATAERR});
            rows.push_back({"no zero separator", rsaWrapped(key.get(), 0, rsaBlock(modulus, 2, false)), SAR_INDATAERR});
            rows.push_back({"padding right, 15 bytes", rsaWrapped(key.get(), 0, rsaBlock(modulus, 2, true)),
                            SAR_INDATAERR});
            rows.push_back({"not below the modulus", std::string(modulus, '\xff'), SAR_INDATAERR});
            rows.push_back({"longer than any modulus", std::string(MAX_RSA_MODULUS_LEN + 1, '\x01'), SAR_INDATALENERR});
        }
        for (Row& row : rows) {
            SCOPED_TRACE(row.name);
            ASSERT_FALSE(row.bytes.empty());
            HANDLE handle = nullptr;
            EXPECT_EQ(SKF_ImportSessionKey(hc, sm2 ? SGD_SM4_ECB : SGD_KST_AES128_ECB,
                                           reinterpret_cast<BYTE*>(&row.bytes[0]), static_cast<ULONG>(row.bytes.size()),
                                           &handle),
                      row.rv);
            EXPECT_EQ(handle != nullptr, row.rv == SAR_OK);
            if (handle)
                SKF_CloseHandle(handle);
        }
        SKF_CloseContainer(hc);
    }
}

namespace {

// Every file below dir with its bytes.
std::map<QString, QByteArray> contentOf(const QString& dir)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[path] = readAll(path);
    }
    return files;
}

// A container of the session's application, closed at scope end.
struct OpenContainer
{
    OpenContainer(const kTokenSession& session, const char* name)
    {
        std::string n = name;
        rv = SKF_OpenContainer(session.app(), &n[0], &handle);
    }
    ~OpenContainer()
    {
        if (handle)
            SKF_CloseContainer(handle);
    }
    OpenContainer(const OpenContainer&) = delete;
    OpenContainer& operator=(const OpenContainer&) = delete;
    HCONTAINER handle = nullptr;
    ULONG rv = SAR_OK;
};

} // namespace

// Every exported function that changes what a token holds, called on a fresh connection without
// a verified PIN, answers SAR_USER_NOT_LOGGED_IN and leaves every byte of the token as it was;
// after the PIN it works. (ChangePIN and UnblockPIN check a PIN themselves; KST_CreateToken and
// KST_RemoveToken act on the folder as a whole, as the file system does.)
TEST(SoftTokenLogin, EveryContentChangeNeedsAVerifiedPin)
{
    kTokenTestEnv env;
    ASSERT_TRUE(env.valid());
    // Only the user creates files: the way an issuer that wants no file written without the
    // PIN makes a token.
    ASSERT_EQ(makeToken("GUARD", 6, SECURE_USER_ACCOUNT), SAR_OK);
    ASSERT_EQ(addContainer("GUARD", "sm2", true), SAR_OK);
    ASSERT_EQ(addContainer("GUARD", "rsa", false), SAR_OK);
    {
        kTokenSession setup;
        ULONG retries = 0;
        ASSERT_EQ(setup.open("GUARD"), SAR_OK);
        ASSERT_EQ(setup.login(kTokenTestEnv::kUserPin, &retries), SAR_OK);
        std::string victim = "victim";
        HCONTAINER hc = nullptr;
        ASSERT_EQ(SKF_CreateContainer(setup.app(), &victim[0], &hc), SAR_OK);
        SKF_CloseContainer(hc);
        for (std::string file : {"f-write", "f-delete", "f-replace"})
            ASSERT_EQ(SKF_CreateFile(setup.app(), &file[0], 4, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
    }
    const QByteArray signCert = signingCertificate("GUARD", "sm2");
    ASSERT_FALSE(signCert.isEmpty());

    using Call = std::function<ULONG(kTokenSession&)>;
    const auto inContainer = [](const char* name, std::function<ULONG(HCONTAINER)> call) {
        return [name, call](kTokenSession& s) {
            OpenContainer c(s, name);
            return c.rv ? c.rv : call(c.handle);
        };
    };
    const auto replaceFile = [](const char* name) {
        return [name](kTokenSession& s) {
            std::string n = name;
            BYTE data[4] = {1, 2, 3, 4};
            return KST_ReplaceFile(s.app(), &n[0], data, 4, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT);
        };
    };
    // The envelopes of GM/T 0016 and the token's RSA form, well-formed but not opening: without
    // the PIN they are refused before they are looked at; with it, kseal's container maker
    // imports real ones.
    const auto makeContainer = [](const char* name, bool sm2) {
        return [name, sm2](kTokenSession& s) {
            kTokenContainerMaker::Request request;
            request.name = name;
            request.sm2 = sm2;
            request.commonName = name;
            std::string error;
            return kTokenContainerMaker::make(s, request, error);
        };
    };
    struct Row
    {
        const char* name;
        Call withoutPin;
        Call withPin; // null: the same call
    };
    const Row rows[] = {
        {"SKF_SetLabel", [](kTokenSession& s) { std::string l = "relabelled"; return SKF_SetLabel(s.dev(), &l[0]); }, {}},
        {"SKF_CreateApplication (a second one)",
         [](kTokenSession& s) {
             std::string n = "second";
             std::string admin = kTokenTestEnv::kAdminPin;
             std::string user = kTokenTestEnv::kUserPin;
             HAPPLICATION app = nullptr;
             const ULONG rv = SKF_CreateApplication(s.dev(), &n[0], &admin[0], 3, &user[0], 3, SECURE_USER_ACCOUNT, &app);
             if (app)
                 SKF_CloseApplication(app);
             return rv;
         },
         {}},
        {"SKF_CreateContainer",
         [](kTokenSession& s) {
             std::string n = "fresh";
             HCONTAINER hc = nullptr;
             const ULONG rv = SKF_CreateContainer(s.app(), &n[0], &hc);
             if (hc)
                 SKF_CloseContainer(hc);
             return rv;
         },
         {}},
        {"SKF_DeleteContainer", [](kTokenSession& s) { std::string n = "victim"; return SKF_DeleteContainer(s.app(), &n[0]); }, {}},
        {"SKF_ImportCertificate", inContainer("sm2", [&](HCONTAINER hc) {
             // As the encryption certificate, so that the content changes.
             QByteArray der = signCert;
             return SKF_ImportCertificate(hc, FALSE, reinterpret_cast<BYTE*>(der.data()), static_cast<ULONG>(der.size()));
         }), {}},
        {"SKF_GenECCKeyPair", inContainer("sm2", [](HCONTAINER hc) {
             ECCPUBLICKEYBLOB blob{};
             return SKF_GenECCKeyPair(hc, SGD_SM2_1, &blob);
         }), {}},
        {"SKF_GenRSAKeyPair", inContainer("rsa", [](HCONTAINER hc) {
             RSAPUBLICKEYBLOB blob{};
             return SKF_GenRSAKeyPair(hc, 1024, &blob);
         }), {}},
        {"SKF_ImportECCKeyPair", inContainer("sm2", [](HCONTAINER hc) {
             std::vector<unsigned char> room(sizeof(ENVELOPEDKEYBLOB) + 15, 0x5a);
             auto* blob = reinterpret_cast<ENVELOPEDKEYBLOB*>(room.data());
             blob->Version = 1;
             blob->ulSymmAlgID = SGD_SM4_ECB;
             blob->ulBits = 256;
             blob->ECCCipherBlob.CipherLen = 16;
             return SKF_ImportECCKeyPair(hc, blob);
         }), makeContainer("made-sm2", true)},
        {"SKF_ImportRSAKeyPair", inContainer("rsa", [](HCONTAINER hc) {
             std::vector<BYTE> wrapped(256, 0x5a);
             std::vector<BYTE> encrypted(640, 0x5a);
             return SKF_ImportRSAKeyPair(hc, SGD_SM4_ECB, wrapped.data(), 256, encrypted.data(), 640);
         }), makeContainer("made-rsa", false)},
        {"SKF_CreateFile",
         [](kTokenSession& s) { std::string n = "new-file"; return SKF_CreateFile(s.app(), &n[0], 4, 0xFF, 0xFF); }, {}},
        {"SKF_WriteFile",
         [](kTokenSession& s) {
             std::string n = "f-write";
             BYTE data[4] = {1, 2, 3, 4};
             return SKF_WriteFile(s.app(), &n[0], 0, data, 4);
         },
         {}},
        {"SKF_DeleteFile", [](kTokenSession& s) { std::string n = "f-delete"; return SKF_DeleteFile(s.app(), &n[0]); }, {}},
        {"KST_ReplaceFile (an existing file)", replaceFile("f-replace"), {}},
        {"KST_ReplaceFile (a new file)", replaceFile("new-replaced"), {}},
    };
    const QString folder = env.tokenDir("GUARD");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kTokenSession s;
        ASSERT_EQ(s.open("GUARD"), SAR_OK);
        const std::map<QString, QByteArray> before = contentOf(folder);
        EXPECT_EQ(row.withoutPin(s), SAR_USER_NOT_LOGGED_IN);
        EXPECT_TRUE(contentOf(folder) == before) << "the refused call changed the token";
        ULONG retries = 0;
        ASSERT_EQ(s.login(kTokenTestEnv::kUserPin, &retries), SAR_OK);
        EXPECT_EQ((row.withPin ? row.withPin : row.withoutPin)(s), SAR_OK);
        EXPECT_FALSE(contentOf(folder) == before) << "the call changed nothing";
    }
}

// New PINs (create, change, unlock) have at least 6 characters; a PIN set before the rule
// still opens and may be changed; a refused new PIN costs no try.
TEST_F(SoftTokenTest, NewPinsHaveAtLeastSixCharacters)
{
    DEVHANDLE dev = session.dev();
    std::string user = kTokenTestEnv::kUserPin;
    std::string admin = kTokenTestEnv::kAdminPin;
    std::string five = "12345";
    std::string six = "123457";
    std::string name = "short";
    HAPPLICATION app = nullptr;
    ULONG retries = 0;
    ASSERT_EQ(verify(kTokenTestEnv::kUserPin), SAR_OK) << "a further application needs a PIN";
    EXPECT_EQ(SKF_CreateApplication(dev, &name[0], &admin[0], 3, &five[0], 3, 0xFF, &app), SAR_PIN_LEN_RANGE);
    EXPECT_EQ(SKF_CreateApplication(dev, &name[0], &five[0], 3, &user[0], 3, 0xFF, &app), SAR_PIN_LEN_RANGE);
    EXPECT_EQ(app, nullptr);
    EXPECT_EQ(SKF_ChangePIN(session.app(), USER_TYPE, &user[0], &five[0], &retries), SAR_PIN_LEN_RANGE);
    EXPECT_EQ(SKF_UnblockPIN(session.app(), &admin[0], &five[0], &retries), SAR_PIN_LEN_RANGE);
    ULONG max = 0;
    ULONG left = 0;
    BOOL isDefault = FALSE;
    ASSERT_EQ(SKF_GetPINInfo(session.app(), USER_TYPE, &max, &left, &isDefault), SAR_OK);
    EXPECT_EQ(left, max) << "a refused new PIN costs no try";

    // A 4-character PIN wrapped as the token did before the rule.
    const QString path = env.appDir("SN1") + "/pins";
    kTokenPins pins = pinsOf("SN1");
    kSecureBytes dataKey;
    ASSERT_TRUE(kTokenCrypto::unwrapDataKey(user, "kseal token pin user", pins.user, dataKey));
    ASSERT_TRUE(kTokenCrypto::wrapDataKey("1234", "kseal token pin user", 10, dataKey, pins.user));
    ASSERT_TRUE(writeAll(path, encodedPins(pins)));
    EXPECT_EQ(verify("1234"), SAR_OK);
    std::string four = "1234";
    EXPECT_EQ(SKF_ChangePIN(session.app(), USER_TYPE, &four[0], &six[0], &retries), SAR_OK);
    EXPECT_EQ(verify("123457"), SAR_OK);
    EXPECT_EQ(verify("123"), SAR_PIN_LEN_RANGE);
}

// The folders the token makes, the root and the parents made for it included, are 0700 whatever
// the umask; a folder that was there keeps its mode.
TEST(SoftTokenStore, FoldersTheTokenMakesAreTheOwnersAlone)
{
    kTokenTestEnv env;
    ASSERT_TRUE(env.valid());
    ASSERT_TRUE(QDir().mkpath(env.path("shared")));
    ASSERT_EQ(::chmod(QFile::encodeName(env.path("shared")).constData(), 0755), 0);
    const auto mode = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
    };
    for (const mode_t mask : {mode_t(022), mode_t(0277)}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const QString root = env.path("shared/made-" + QString::number(mask) + "/tokens");
        env.set("SoftTokenDir", root.toStdString());
        const mode_t saved = ::umask(mask);
        const ULONG made = makeToken("M1");
        ::umask(saved);
        ASSERT_EQ(made, SAR_OK);
        EXPECT_EQ(mode(env.path("shared")), 0755u) << "a folder that was there";
        for (const QString& folder : {env.path("shared/made-" + QString::number(mask)), root, root + "/M1",
                                      QDir(root + "/M1").entryInfoList({"a-*"}, QDir::Dirs).value(0).filePath()}) {
            SCOPED_TRACE(folder.toStdString());
            EXPECT_EQ(mode(folder), 0700u);
        }
    }
}
