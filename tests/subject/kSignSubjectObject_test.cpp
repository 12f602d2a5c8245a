// The signing subject on real software tokens through the USB key peer: loading, the three seal
// layouts, PINs and the secret they leave behind, raw signing checked by OpenSSL.
#include "kSignSubjectObject.h"

#include <memory>

#include <QCryptographicHash>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "eSeal.h"
#include "kLoopbackServer.h"
#include "kModuleTexts.h"
#include "kOsslHandles.h"
#include "kRuntime.h"
#include "kSm2TestSigner.h"
#include "kCodes.h"
#include "kSubjectTestKit.h"
#include "kTestSignatureMaker.h"
#include "kTokenSession.h"
#include "kUtilityPlugin.h"

using namespace subjecttest;
using Layout = kTokenSealImporter::Layout;

namespace {

constexpr int kPinIncorrect = 0x0A000024;
constexpr int kNotLoggedIn = 0x0A00002D;
constexpr int kUnknownContainer = 0x0A00001B;

using Pkey = kOssl<EVP_PKEY>;

Pkey certKey(const QByteArray& der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    const kOssl<X509> cert(d2i_X509(nullptr, &p, der.size()));
    return Pkey(cert ? X509_get_pubkey(cert.get()) : nullptr);
}

// A digest signed as it is (no Z, no hashing), as a key's Sm2Sign signs it.
bool verifySm2Digest(EVP_PKEY* key, const QByteArray& digest, const QByteArray& rs)
{
    const QByteArray der = kSm2TestSigner::rawToDer(rs);
    const kOssl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1
        && EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(der.constData()), der.size(),
                           reinterpret_cast<const unsigned char*>(digest.constData()), digest.size())
            == 1;
}

// X || Y of an SM2 key.
QByteArray publicXY(EVP_PKEY* key)
{
    unsigned char point[65];
    size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len) != 1 || len != 65)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(point) + 1, 64);
}

bool verifyRsaSha256(EVP_PKEY* key, const QByteArray& data, const QByteArray& signature)
{
    const kOssl<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.constData()), data.size())
            == 1;
}

class SignSubject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peers.env.valid());
        ASSERT_EQ(makeToken("U1"), SAR_OK);
    }
    // A subject on the first key, loaded offline from the key.
    std::unique_ptr<Probe> offlineSubject(int sealSource = 1)
    {
        kRuntime::setOfflineWork(true);
        const int key = peers.openKey();
        EXPECT_GE(key, 1);
        auto subject = std::make_unique<Probe>(key, sealSource, 1);
        EXPECT_EQ(subject->LoadSubject("U1"), K_OK);
        return subject;
    }

    PeerEnv peers;
};

TEST_F(SignSubject, OfflineLoadReadsTheKeyAndSendsNothing)
{
    ASSERT_EQ(addContainer("U1", "sm2", true), SAR_OK);
    ASSERT_EQ(addContainer("U1", "rsa", false), SAR_OK);
    kLoopbackServer server([](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    ASSERT_TRUE(server.running());
    kModuleTexts::serverAddress() = server.base();

    auto subject = offlineSubject();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(subject->subjectId(), "U1");
    EXPECT_EQ(subject->name(), "U1");
    EXPECT_EQ(subject->orgName(), "U1");
    EXPECT_EQ(subject->status(), "1");
    EXPECT_EQ(subject->createDate(), "");
    EXPECT_TRUE(subject->IsHardUKey());
    ASSERT_EQ(subject->certs().size(), 2u);
    const kCertRecord& sm2 = *subject->certs()[0];
    EXPECT_EQ(sm2.containerName, "sm2");
    EXPECT_EQ(sm2.keyType, 2);
    EXPECT_FALSE(sm2.serialNumber.empty());
    EXPECT_FALSE(sm2.subjectCN.empty());
    EXPECT_FALSE(sm2.encCertB64.empty());
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(sm2.signCertB64)), sm2.signCert);
    EXPECT_EQ(subject->certs()[1]->keyType, 1);

    std::vector<kCertRecord*> only;
    EXPECT_EQ(subject->GetCertList(1, only), K_OK);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0]->containerName, "rsa");
    EXPECT_EQ(subject->UnloadSubject(), K_OK);
    EXPECT_TRUE(subject->certs().empty());
}

TEST_F(SignSubject, AccountSubjectLoadsWithOneRequest)
{
    kLoopbackServer server([](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    ASSERT_TRUE(server.running());
    kModuleTexts::serverAddress() = server.base();
    peers.env.set("UserAccount", "configured");
    Probe subject(-1, 2, 2);
    EXPECT_EQ(subject.subjectId(), "configured") << "the constructor reads the configured account";
    EXPECT_TRUE(server.requests().empty()) << "construction contacts nothing";
    EXPECT_EQ(subject.LoadSubject("acct"), 503);
    EXPECT_EQ(peers.host.lastError, 503);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/client/user/info");
    EXPECT_EQ(subject.subjectId(), "acct");
    EXPECT_EQ(subject.status(), "1") << "a server that does not answer leaves the offline texts";
    EXPECT_FALSE(subject.IsHardUKey());
    EXPECT_EQ(subject.LoadSubjectV2("acct"), K_OK) << "the second form ignores the user information";
}

TEST_F(SignSubject, SealSourceZeroWithoutCertificatesSettlesOnTheKey)
{
    // Nothing listens there: the user information request fails at the network level.
    kModuleTexts::serverAddress() = "http://127.0.0.1:9";
    for (const bool v2 : {false, true}) {
        SCOPED_TRACE(v2 ? "LoadSubjectV2" : "LoadSubject");
        Probe subject(peers.openKey(), 0, 0);
        const int result = v2 ? subject.LoadSubjectV2("U1") : subject.LoadSubject("U1");
        EXPECT_EQ(subject.sealSource(), 1);
        EXPECT_EQ(subject.subjectId(), "U1");
        EXPECT_EQ(subject.status(), "1");
        if (v2)
            EXPECT_EQ(result, K_OK);
        else
            EXPECT_NE(result, K_OK);
    }
}

TEST_F(SignSubject, NoKeyGivesItsCodes)
{
    Probe subject(-1, 1, 1);
    std::string serial;
    kSignResult* out = nullptr;
    EXPECT_FALSE(subject.IsHardUKey());
    EXPECT_EQ(subject.GetUKeySN(serial), K_NO_KEY);
    EXPECT_EQ(subject.GetCertsFromUKey(), K_NO_KEY);
    EXPECT_EQ(subject.LoadSealsFromDefUKey(), K_NO_KEY);
    EXPECT_EQ(subject.LoadSealsFromSZCAUKey(), K_NO_KEY);
    EXPECT_EQ(subject.LoadSealsFromUKeyEx(), K_NO_KEY_PIN);
    EXPECT_EQ(peers.host.lastError, K_NO_KEY_PIN);
    EXPECT_EQ(subject.VerifyPinFromUKey("x"), K_NO_KEY_PIN);
    EXPECT_EQ(subject.UpdatePwdFromUKey("x", "y"), K_NO_KEY_PIN);
    EXPECT_EQ(subject.SignRawDataFromUKey(nullptr, "AA==", 0, "", "c", "", out), K_NO_KEY);
    EXPECT_EQ(out, nullptr);
}

struct LayoutCase
{
    const char* name;
    std::vector<Layout> imports; // in this order
    bool garbageSzca;            // an SZCA file that is no seal, after the imports
    bool dropFirst;              // file "1" removed afterwards
    int result;
    size_t seals;
};

TEST_F(SignSubject, SealLoaderFollowsTheFirstLayoutName)
{
    kTestSignatureMaker maker;
    const QByteArray v4 = maker.makeSeal(4);
    const QByteArray v2 = maker.makeSeal(2);
    const LayoutCase cases[] = {
        {"index before numbered files", {Layout::Def, Layout::Numbered, Layout::Numbered}, false, false, K_OK, 1},
        {"numbered files before the index", {Layout::Numbered, Layout::Numbered, Layout::Def}, false, false, K_OK, 2},
        {"numbered 1 and 2, no 3", {Layout::Numbered, Layout::Numbered}, false, false, K_OK, 2},
        {"numbered without 1", {Layout::Numbered, Layout::Numbered}, false, true, K_OK, 0},
        {"szca seal and a file that is no seal", {Layout::Szca}, true, false, K_OK, 1},
        {"no layout at all", {}, false, false, K_NO_SEAL_LAYOUT, 0},
    };
    int n = 0;
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string serial = "L" + std::to_string(++n);
        ASSERT_EQ(makeToken(serial), SAR_OK);
        for (const Layout layout : c.imports) {
            ASSERT_EQ(importSeal(serial, layout == Layout::Szca ? v2 : v4, layout, "ES-" + serial, "name"), SAR_OK);
        }
        if (c.garbageSzca) {
            ASSERT_EQ(importSeal(serial, QByteArray("\x30\x03\x02\x01\x01", 5), Layout::Szca), SAR_OK);
        }
        if (c.dropFirst) {
            kTokenSession session;
            ASSERT_EQ(session.open(serial), SAR_OK);
            char one[] = "1";
            ASSERT_EQ(SKF_DeleteFile(session.app(), one), SAR_OK);
        }
        Probe subject(peers.openSerial(serial), 1, 1);
        EXPECT_EQ(subject.LoadSealsFromUKeyEx(), c.result);
        ASSERT_EQ(subject.seals().size(), c.seals);
        for (const auto& seal : subject.seals()) {
            EXPECT_EQ(seal->getSealSource(), ESEAL_SOURCE_UKEY);
            EXPECT_EQ(seal->getSubjectId(), serial);
        }
        if (c.imports.size() == 3 && c.imports[0] == Layout::Def) {
            EXPECT_EQ(subject.seals()[0]->getSealCode(), "ES-" + serial);
        }
    }
}

// Files written as they are, for content the importer would never write.
void writeFiles(const std::string& serial, const std::vector<std::pair<std::string, QByteArray>>& files)
{
    kTokenSession session;
    ASSERT_EQ(session.open(serial), SAR_OK);
    for (const auto& [name, bytes] : files) {
        std::string n = name;
        QByteArray b = bytes;
        ASSERT_EQ(KST_ReplaceFile(session.app(), &n[0], reinterpret_cast<BYTE*>(b.data()), ULONG(b.size()),
                                  SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT),
                  SAR_OK);
    }
}

QByteArray sealedUnder(const char* setting, const QByteArray& plain)
{
    kUtilityPlugin utility;
    const QByteArray key = QByteArray::fromBase64(kRuntime::settingDefault(setting).toLatin1());
    int len = 0;
    const unsigned char* p = utility.symEncrypt(reinterpret_cast<const unsigned char*>(key.constData()), key.size(),
                                                reinterpret_cast<const unsigned char*>(plain.constData()),
                                                plain.size(), &len);
    const QByteArray out = p ? QByteArray(reinterpret_cast<const char*>(p), len) : QByteArray();
    utility.releaseBuffers();
    return out;
}

TEST_F(SignSubject, HostileSealFilesGiveClearCodes)
{
    kTestSignatureMaker maker;
    const QByteArray seal = maker.makeSeal(4);
    const QByteArray goodEntry = "{\"fileName\":\"good\",\"esid\":\"E1\",\"sealName\":\"n\"}";
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, QByteArray>> files;
        int result;
        size_t seals;
    };
    const Case cases[] = {
        {"empty index", {{"kds-seseal-info", ""}}, K_SEAL_INDEX_EMPTY, 0},
        {"index that does not decrypt", {{"kds-seseal-info", QByteArray(64, 'g')}}, K_FALSE, 0},
        {"index that is not JSON", {{"kds-seseal-info", sealedUnder("UKeyIndexKey", "[{\"fileName\":")}}, K_FALSE, 0},
        {"index that is an object", {{"kds-seseal-info", sealedUnder("UKeyIndexKey", "{\"fileName\":\"a\"}")}}, K_OK, 0},
        {"index of odd elements", {{"kds-seseal-info", sealedUnder("UKeyIndexKey", "[1,\"x\",null,[],{}]")}}, K_OK, 0},
        {"entries with a missing, a broken and a good file",
         {{"good", sealedUnder("UKeySealKey", seal)},
          {"broken", sealedUnder("UKeySealKey", seal.left(seal.size() / 2))},
          {"kds-seseal-info",
           sealedUnder("UKeyIndexKey", "[{\"fileName\":\"gone\"},{\"fileName\":\"broken\"}," + goodEntry + "]")}},
         K_OK, 1},
        {"seal file under the index key", {{"good", sealedUnder("UKeyIndexKey", seal)},
                                           {"kds-seseal-info", sealedUnder("UKeyIndexKey", "[" + goodEntry + "]")}},
         K_OK, 0},
        {"numbered files that are no Base64 seal", {{"1", "not base64!"}, {"2", seal.left(10).toBase64()},
                                                    {"3", seal.toBase64()}, {"gdca", ""}},
         K_OK, 1},
        {"szca file cut short", {{"1", seal.left(seal.size() - 1)}, {"szca_rsa", ""}}, K_OK, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string serial = "H" + std::to_string(++n);
        ASSERT_EQ(makeToken(serial), SAR_OK);
        writeFiles(serial, c.files);
        Probe subject(peers.openSerial(serial), 1, 1);
        EXPECT_EQ(subject.LoadSealsFromUKeyEx(), c.result);
        EXPECT_EQ(subject.seals().size(), c.seals);
    }
}

TEST_F(SignSubject, SealListAndSealComeFromTheKey)
{
    kTestSignatureMaker maker;
    kTestSignatureMaker::SealParts parts;
    parts.esID = "ES-ONE";
    ASSERT_EQ(importSeal("U1", maker.makeSeal(parts), Layout::Numbered), SAR_OK);
    parts.esID = "ES-TWO";
    parts.sealType = 2;
    ASSERT_EQ(importSeal("U1", maker.makeSeal(parts), Layout::Numbered), SAR_OK);
    auto subject = offlineSubject();

    eSeal* seal = nullptr;
    EXPECT_EQ(subject->GetSeal("ES-TWO", seal), K_OK) << "the first request loads the seals";
    ASSERT_NE(seal, nullptr);
    EXPECT_EQ(seal->getEsID(), "ES-TWO");
    EXPECT_EQ(subject->GetSeal("ES-TWO", seal), K_OUT_NOT_EMPTY);
    eSeal* none = nullptr;
    EXPECT_EQ(subject->GetSeal("ES-NONE", none), K_OK);
    EXPECT_EQ(none, nullptr);
    std::vector<eSeal*> all;
    std::vector<eSeal*> type2;
    EXPECT_EQ(subject->GetSealList(all, 0), K_OK);
    EXPECT_EQ(subject->GetSealList(type2, 2), K_OK);
    EXPECT_EQ(all.size(), 2u);
    ASSERT_EQ(type2.size(), 1u);
    EXPECT_EQ(type2[0]->getEsID(), "ES-TWO");
}

TEST_F(SignSubject, PinChecksKeepOrReplaceThePassword)
{
    auto subject = offlineSubject();
    EXPECT_EQ(subject->VerifyPin("000000"), kPinIncorrect);
    EXPECT_EQ(subject->passwordText(), "000000") << "a checked PIN is kept whatever the answer";
    EXPECT_EQ(subject->VerifyPin(kTokenTestEnv::kUserPin), K_OK);
    EXPECT_EQ(subject->UpdatePin("999999", "654321"), kPinIncorrect);
    EXPECT_EQ(subject->passwordText(), kTokenTestEnv::kUserPin) << "a failed change keeps the old one";
    EXPECT_EQ(subject->UpdatePin(kTokenTestEnv::kUserPin, "654321"), K_OK);
    EXPECT_EQ(subject->passwordText(), "654321");
    EXPECT_EQ(subject->VerifyPinFromUKey("654321"), K_OK);
    for (const QString& line : peers.host.log)
        EXPECT_FALSE(line.contains("654321") || line.contains(kTokenTestEnv::kUserPin)) << line.toStdString();
}

TEST_F(SignSubject, RawSignaturesVerifyWithOpenSsl)
{
    ASSERT_EQ(addContainer("U1", "sm2", true), SAR_OK);
    ASSERT_EQ(addContainer("U1", "rsa", false), SAR_OK);
    auto subject = offlineSubject();
    ASSERT_EQ(subject->certs().size(), 2u);
    const QByteArray digest(32, '\x42');
    const QByteArray data("to be signed by the key");
    const std::string digestB64 = digest.toBase64().toStdString();
    const std::string dataB64 = data.toBase64().toStdString();

    kSignResult* out = nullptr;
    EXPECT_EQ(subject->SignRawDataFromUKey(nullptr, digestB64, 0, "", "sm2", "", out), kNotLoggedIn);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(subject->VerifyPin(kTokenTestEnv::kUserPin), K_OK);
    EXPECT_EQ(subject->SignRawDataFromUKey(nullptr, digestB64, 0, "", "nope", "", out), kUnknownContainer);

    Pkey sm2 = certKey(subject->certs()[0]->signCert);
    ASSERT_TRUE(sm2);
    struct Case
    {
        int signType;
        std::string input;
    };
    for (const Case& c : {Case{0, digestB64}, Case{3, dataB64}}) {
        SCOPED_TRACE(c.signType);
        ASSERT_EQ(subject->SignRawDataFromUKey(nullptr, c.input, c.signType, "", "sm2", "", out), K_OK);
        std::unique_ptr<kSignResult> result(out);
        out = nullptr;
        const QByteArray rs = QByteArray::fromBase64(QByteArray::fromStdString(result->signature));
        ASSERT_EQ(rs.size(), 64);
        EXPECT_EQ(result->kind, 1);
        EXPECT_EQ(result->certificate, subject->certs()[0]->signCertB64);
        if (c.signType == 0)
            EXPECT_TRUE(verifySm2Digest(sm2.get(), digest, rs));
        else
            EXPECT_TRUE(kSm2TestSigner::verify(publicXY(sm2.get()), data, kSm2TestSigner::rawToDer(rs)));
    }

    Pkey rsa = certKey(subject->certs()[1]->signCert);
    ASSERT_TRUE(rsa);
    ASSERT_EQ(subject->SignRawDataFromUKey(nullptr, dataB64, 3, "1.2.840.113549.1.1.11", "rsa", "given", out), K_OK);
    std::unique_ptr<kSignResult> result(out);
    out = nullptr;
    EXPECT_EQ(result->certificate, "given");
    EXPECT_TRUE(verifyRsaSha256(rsa.get(), data, QByteArray::fromBase64(QByteArray::fromStdString(result->signature))));
    // Sign type 0 takes the data as the hash itself.
    const std::string hashB64 =
        QCryptographicHash::hash(data, QCryptographicHash::Sha256).toBase64().toStdString();
    ASSERT_EQ(subject->SignRawDataFromUKey(nullptr, hashB64, 0, "1.2.840.113549.1.1.11", "rsa", "", out), K_OK);
    result.reset(out);
    out = nullptr;
    EXPECT_EQ(result->certificate, subject->certs()[1]->signCertB64);
    EXPECT_TRUE(verifyRsaSha256(rsa.get(), data, QByteArray::fromBase64(QByteArray::fromStdString(result->signature))));
}

} // namespace
