// The software token through its exported SKF functions, on tokens in a temporary folder.
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>

#include "kGmEngine.h"
#include "kOsslHandles.h"
#include "kSm2Crypto.h"
#include "kSettingTable.h"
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
    const std::uint32_t unset = kTokenCrypto::kPinIterations;
    const struct
    {
        const char* name;
        const char* value; // null: no value at all
        ULONG rv;
        std::uint32_t iterations; // after the call, starting from 5000
        const char* root;         // after the call, starting from "/set/before"; null: the XDG rule
    } cases[] = {
        {kTokenOptions::kKdfIterations, "1000", SAR_OK, 1000, "/set/before"},
        {kTokenOptions::kKdfIterations, "2000000", SAR_OK, 2000000, "/set/before"},
        {kTokenOptions::kKdfIterations, "999", SAR_INVALIDPARAMERR, 5000, "/set/before"},
        {kTokenOptions::kKdfIterations, "2000001", SAR_INVALIDPARAMERR, 5000, "/set/before"},
        {kTokenOptions::kKdfIterations, "99999999999", SAR_INVALIDPARAMERR, 5000, "/set/before"},
        {kTokenOptions::kKdfIterations, "-1000", SAR_INVALIDPARAMERR, 5000, "/set/before"},
        {kTokenOptions::kKdfIterations, " 1000", SAR_INVALIDPARAMERR, 5000, "/set/before"},
        {kTokenOptions::kKdfIterations, "", SAR_OK, unset, "/set/before"},
        {kTokenOptions::kKdfIterations, nullptr, SAR_OK, unset, "/set/before"},
        {kTokenOptions::kDir, "/elsewhere/tokens", SAR_OK, 5000, "/elsewhere/tokens"},
        {kTokenOptions::kDir, "relative/tokens", SAR_INVALIDPARAMERR, 5000, "/set/before"},
        {kTokenOptions::kDir, "", SAR_OK, 5000, nullptr},
        {"SoftTokenPin", "1", SAR_INVALIDPARAMERR, 5000, "/set/before"},
        {"softtokendir", "/x", SAR_INVALIDPARAMERR, 5000, "/set/before"},
        {nullptr, "1", SAR_INVALIDPARAMERR, 5000, "/set/before"},
    };
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("XDG_DATA_HOME", "/xdg/data");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " = " + (c.value ? c.value : "(null)"));
        kTokenOptions options;
        ASSERT_EQ(options.set(kTokenOptions::kKdfIterations, "5000"), SAR_OK);
        ASSERT_EQ(options.set(kTokenOptions::kDir, "/set/before"), SAR_OK);
        EXPECT_EQ(options.set(c.name, c.value), c.rv);
        EXPECT_EQ(options.pinIterations(), c.iterations);
        EXPECT_EQ(options.root(), c.root ? std::string(c.root) : std::string("/xdg/data/kseal/tokens"));
    }
    // The XDG rule ignores a relative data home.
    kTokenOptions defaults;
    qputenv("XDG_DATA_HOME", "relative");
    qputenv("HOME", "/home/someone");
    EXPECT_EQ(defaults.root(), "/home/someone/.local/share/kseal/tokens");
    EXPECT_EQ(defaults.pinIterations(), unset);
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

// The settings' range of SoftTokenKdfIterations is what a PIN record holds: what the table lets
// through, the token takes.
TEST(SoftTokenOptions, TheSettingsRangeIsTheRecordsRange)
{
    const kSettingSpec* spec = kSettingTable::find(kTokenOptions::kKdfIterations);
    ASSERT_NE(spec, nullptr);
    EXPECT_TRUE(spec->tokenOption);
    EXPECT_EQ(spec->min, kTokenRecord::kMinIterations);
    EXPECT_EQ(spec->max, kTokenRecord::kMaxIterations);
    ASSERT_NE(kSettingTable::find(kTokenOptions::kDir), nullptr);
    EXPECT_TRUE(kSettingTable::find(kTokenOptions::kDir)->tokenOption);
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

TEST_F(SoftTokenTest, EachPinKeepsTheIterationCountItWasSetWith)
{
    const auto pinsOf = [&](const char* serial) {
        kTokenPins pins;
        EXPECT_TRUE(kTokenRecord::decode(readAll(env.appDir(serial) + "/pins").toStdString(), pins));
        return pins;
    };
    EXPECT_EQ(pinsOf("SN1").user.iterations, 1000u);
    // A token made without the setting, as every token was before it existed.
    env.set("SoftTokenKdfIterations", "");
    ASSERT_EQ(makeToken("SN2", 3), SAR_OK);
    EXPECT_EQ(pinsOf("SN2").user.iterations, kTokenCrypto::kPinIterations);
    EXPECT_EQ(pinsOf("SN2").admin.iterations, kTokenCrypto::kPinIterations);

    env.set("SoftTokenKdfIterations", "1000");
    kTokenSession old;
    ASSERT_EQ(old.open("SN2"), SAR_OK);
    std::string pin = kTokenTestEnv::kUserPin;
    std::string fresh = "24681357";
    ULONG retries = 0;
    ASSERT_EQ(SKF_VerifyPIN(old.app(), USER_TYPE, &pin[0], &retries), SAR_OK);
    EXPECT_EQ(pinsOf("SN2").user.iterations, kTokenCrypto::kPinIterations);
    // Only the PIN that changes takes the new count.
    ASSERT_EQ(SKF_ChangePIN(old.app(), USER_TYPE, &pin[0], &fresh[0], &retries), SAR_OK);
    EXPECT_EQ(pinsOf("SN2").user.iterations, 1000u);
    EXPECT_EQ(pinsOf("SN2").admin.iterations, kTokenCrypto::kPinIterations);
    EXPECT_EQ(SKF_VerifyPIN(old.app(), USER_TYPE, &fresh[0], &retries), SAR_OK);
}

// A PIN record as the token wrote it before the crypto toolkit took its key wrapping over: admin
// PIN "admin-pin-1" and user PIN "123456", 10 of 10 tries each, 1000 iterations, both wrapping
// the data key 00 01 .. 1f. The token must keep opening it.
TEST_F(SoftTokenTest, PinRecordsWrittenBeforeStillOpen)
{
    const QByteArray golden = QByteArray::fromHex(
        "4b535450010000000a0000000a000003e8000000109ba402d2356ac91ff77530097289a3040000003c98075ea41d2f6b60e934"
        "351e69789fb138a7acacc465577de353a41d28aacce51b6efce53cdbf32b9fa2edf99ccfd493962e2d59d3e6a10968d3141100"
        "00000a0000000a000003e800000010fed367d257ead59e2ef584ad9fc232710000003cf0e81991906ba0cdc4a4eee03c7cff8c"
        "3b0cc8311edea19f5c90aa1f47e430970aa3f34b2a609c70cd79e1fc8692b058ee52efa8928ee5dabbf873ca");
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
