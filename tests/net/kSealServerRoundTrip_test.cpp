// Every seal-server endpoint end to end: the client through the real net peer against a real
// ksealserver on a free loopback port with a temporary database.
#include <memory>
#include <string>

#include <QFile>
#include <gtest/gtest.h>

#include "eSeal.h"
#include "eSealGM.h"
#include "kCertificate.h"
#include "kDigtEnvelopeData.h"
#include "kModuleTexts.h"
#include "kRuntime.h"
#include "kSealServerClient.h"
#include "kSealServerProcess.h"
#include "kSealServerStore.h"
#include "kSealServerTestKit.h"
#include "kSealSignPlugin.h"
#include "kSm2TestSigner.h"
#include "kCodes.h"
#include "kTestSignatureMaker.h"

using namespace sealclienttest;

namespace {

using Client = kSealServerClient;

const char kAccount[] = "demo";
const char kPassword[] = "demo-pass";
// An account whose name and password hold every character JSON must escape.
const std::string kOddAccount = "o\"brien\\";
const std::string kOddPassword = "p\"w\\\t";
// Serial bound to the demo account in SetUpTestSuite; SureUKeyIdFromSealSvr resolves it back to
// that account, while any other serial, such as "UK-0002", finds no account.
const char kUKeySerial[] = "UK-0001";

std::string b64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }
QByteArray unb64(const std::string& text) { return QByteArray::fromBase64(QByteArray::fromStdString(text)); }

class SealServerRoundTrip : public ::testing::Test
{
protected:
    // One server for the whole binary run: init is the slow part.
    static void SetUpTestSuite()
    {
        // The server is static and shared by every test in the suite, so a test that changes
        // server state, such as a password, must restore it before it ends.
        server = new kSealServerProcess;
        ASSERT_EQ(server->init(kAccount, kPassword).status, 0);
        // A second account is initialised; HostileRequestsGetErrorsAndTheServerCarriesOn later
        // counts exactly these two rows in the accounts table.
        ASSERT_EQ(server->init(QString::fromStdString(kOddAccount), QString::fromStdString(kOddPassword)).status, 0);
        // Kept on the heap for the whole suite so later tests can send the very certificate bytes
        // that were bound, and detect a mismatch with any other certificate.
        ukeyCert = new QByteArray(kSm2TestSigner().selfSignedCert(QStringLiteral("UKey holder")));
        ASSERT_EQ(server->bind(kAccount, kUKeySerial, ukeyCert->toBase64()).status, 0);
        // On failure, the server's first output line is printed to show why it did not start.
        ASSERT_TRUE(server->start()) << server->firstLine().toStdString();
    }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(server->stop(), 0) << "SIGTERM stops the server cleanly";
        delete server;
        delete ukeyCert;
        // Reset after deletion so SetUp's null check fails fast instead of using a freed server.
        server = nullptr;
        ukeyCert = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(server, nullptr);
        // PeerHost's destructor clears the process-wide server address after every test, so each
        // test must point it at the shared server again here.
        kModuleTexts::serverAddress() = server->base().toStdString();
    }

    // The tests compare this text with the last server error, in the form "<server
    // code>_<message>", for example "10401_account or password is wrong".
    std::string errorText() { return plugin.GetErrorString(409); }
    // The account's loaded subject: certificate and seals from the server.
    std::unique_ptr<Probe> loaded(const std::string& account, const std::string& password)
    {
        // The three loads run in this order, and each uses EXPECT rather than ASSERT, so a failure
        // still returns a partly filled subject; callers ASSERT on certs() and seals() before
        // indexing them.
        auto subject = std::make_unique<Probe>(account);
        subject->setPasswordText(password);
        EXPECT_EQ(subject->GetUserInfoFromSealSvr(), K_OK);
        EXPECT_EQ(subject->GetCertsFromSealSvr(account), K_OK);
        EXPECT_EQ(subject->LoadSealsFromSealSvr(account, 1), K_OK);
        return subject;
    }

    static kSealServerProcess* server;
    static QByteArray* ukeyCert;
    // Constructed for every test before SetUp, so each test gets a freshly installed Host with the
    // net peer; its destructor resets the transport key and the texts.
    PeerHost peers;
    kSealSignPlugin plugin;
};

kSealServerProcess* SealServerRoundTrip::server = nullptr;
QByteArray* SealServerRoundTrip::ukeyCert = nullptr;

TEST_F(SealServerRoundTrip, ModuleOperations)
{
    EXPECT_EQ(Client::TestSealSvr(server->base().toStdString()), K_OK);
    EXPECT_EQ(plugin.TestSealSvr(server->base().data()), K_OK);
    // An unknown path comes back as the HTTP status itself, 404, rather than as a module code.
    EXPECT_EQ(Client::TestSealSvr(server->base().toStdString() + "/nowhere"), 404);
    EXPECT_EQ(kSignSubjectObject::GetPlatformType(), 2);
    EXPECT_EQ(plugin.GetPlatformType(), 2);
    std::string url;
    EXPECT_EQ(Client::GetSealRenewalUrl(url), K_OK);
    // The URL is the renewal address that the server's init configured for the platform.
    EXPECT_EQ(url, "http://localhost/seal/renewal");
    EXPECT_STREQ(plugin.GetSealRenewalUrl(), "http://localhost/seal/renewal");
}

TEST_F(SealServerRoundTrip, AccountCertificateAndSealsLoad)
{
    std::unique_ptr<Probe> subject = loaded(kAccount, kPassword);
    EXPECT_EQ(subject->name(), kAccount);
    EXPECT_EQ(subject->orgName(), "Demo Organisation");
    EXPECT_EQ(subject->status(), "0");
    // 19 is the length of "yyyy-MM-dd hh:mm:ss": 4+1+2+1+2 for the date, a space, and 2+1+2+1+2
    // for the time.
    EXPECT_EQ(subject->createDate().size(), 19u);
    EXPECT_FALSE(subject->userId().empty());

    ASSERT_EQ(subject->certs().size(), 1u);
    const kCertRecord& cert = *subject->certs()[0];
    EXPECT_EQ(cert.subjectCN, kAccount);
    EXPECT_EQ(cert.issuerCN, "kSeal Demo CA");
    EXPECT_EQ(cert.algorithmName, "SM3WithSM2");
    EXPECT_FALSE(cert.serialNumber.empty());

    // The server sends the SM2 seal first and the general seal second; the rest of this file
    // relies on that order.
    ASSERT_EQ(subject->seals().size(), 2u);
    eSeal& gm = *subject->seals()[0];
    eSeal& general = *subject->seals()[1];
    EXPECT_TRUE(gm.isSm2Seal());
    EXPECT_EQ(gm.getSealDataType(), ESEAL_DATA_SM2_V4);
    EXPECT_EQ(gm.getSealCode(), gm.getEsID());
    EXPECT_EQ(gm.getSealName(), "demo official seal");
    // The CA made it with SM3 and the system's user ID: the plug-in's own check accepts it.
    EXPECT_EQ(gm.verify(), ESEAL_VERIFY_OK);
    ASSERT_EQ(gm.getCertList().size(), 1);
    // The GM seal carries the account's signing certificate, byte for byte the one
    // GetCertsFromSealSvr loaded.
    EXPECT_EQ(gm.getCertList()[0], cert.signCert);
    EXPECT_FALSE(general.isSm2Seal());
    EXPECT_EQ(general.getSealName(), "demo general seal");
    EXPECT_EQ(general.verify(), ESEAL_VERIFY_OK);
    for (const auto& seal : subject->seals()) {
        EXPECT_EQ(seal->getSealSource(), ESEAL_SOURCE_SERVER);
        EXPECT_EQ(seal->getSubjectId(), kAccount);
    }

    // No password is set and the account does not exist; the server answers 10401, which does not
    // reveal whether the account exists.
    Probe stranger("nobody");
    EXPECT_EQ(stranger.GetUserInfoFromSealSvr(), K_SERVER_ERROR);
    EXPECT_EQ(errorText(), "10401_account or password is wrong");
    EXPECT_EQ(stranger.LoadSealsFromSealSvr("nobody", 1), K_SERVER_ERROR);
    EXPECT_EQ(stranger.GetCertsFromSealSvr("nobody"), K_SERVER_ERROR);
    // A refused load leaves the subject with no seals, not with partial ones.
    EXPECT_TRUE(stranger.seals().empty());
}

TEST_F(SealServerRoundTrip, QuotesAndBackslashesTravelAsData)
{
    std::unique_ptr<Probe> subject = loaded(kOddAccount, kOddPassword);
    EXPECT_EQ(subject->name(), kOddAccount);
    ASSERT_EQ(subject->certs().size(), 1u);
    EXPECT_EQ(subject->certs()[0]->subjectCN, kOddAccount);
    // Quotes, backslashes and tab survive the round trip in both directions: the name, the
    // certificate subject and the password check all match.
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr(kOddAccount, kOddPassword), K_OK);
    // Without escaping this would be a request for the account "o".
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr("o", kOddPassword), K_SERVER_ERROR);
}

TEST_F(SealServerRoundTrip, PasswordsVerifyAndChange)
{
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr(kAccount, kPassword), K_OK);
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr(kAccount, "wrong"), K_SERVER_ERROR);
    EXPECT_EQ(errorText(), "10401_account or password is wrong");
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr("nobody", kPassword), K_SERVER_ERROR);
    EXPECT_EQ(errorText(), "10401_account or password is wrong");

    EXPECT_EQ(kSignSubjectObject::UpdatePwdFromSealSvr(kOddAccount, "wrong", "new"), K_SERVER_ERROR);
    // An empty new password is refused with its own code, 10400, separate from the wrong-password
    // refusal on the line before.
    EXPECT_EQ(kSignSubjectObject::UpdatePwdFromSealSvr(kOddAccount, kOddPassword, ""), K_SERVER_ERROR);
    EXPECT_EQ(errorText(), "10400_unusable new password");
    // ASSERT, because the rest of the test and the restore at its end need the changed password;
    // the new password holds a quote, so it must be escaped too.
    ASSERT_EQ(kSignSubjectObject::UpdatePwdFromSealSvr(kOddAccount, kOddPassword, "changed\""), K_OK);
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr(kOddAccount, "changed\""), K_OK);
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr(kOddAccount, kOddPassword), K_SERVER_ERROR);
    // The key was sealed again under the new password: signing still works.
    Probe subject(kOddAccount);
    subject.setPasswordText("changed\"");
    ASSERT_EQ(subject.GetCertsFromSealSvr(kOddAccount), K_OK);
    kSignResult* out = nullptr;
    // With no seal, 32 bytes of 0x01 are signed with the account key, which the server has to
    // unseal with the new password.
    ASSERT_EQ(subject.SignRawDataFromSealSvr(nullptr, b64(QByteArray(32, '\x01')), "", out), K_OK);
    // The caller owns the result that SignRawDataFromSealSvr allocates.
    delete out;
    // Restores the original password on the shared server; without this, later tests that log in
    // with kOddPassword would fail.
    ASSERT_EQ(kSignSubjectObject::UpdatePwdFromSealSvr(kOddAccount, "changed\"", kOddPassword), K_OK);
}

TEST_F(SealServerRoundTrip, RemoteSignaturesVerifyWithTheAccountKey)
{
    std::unique_ptr<Probe> subject = loaded(kAccount, kPassword);
    ASSERT_FALSE(subject->certs().empty());
    ASSERT_FALSE(subject->seals().empty());
    kCertificate cert;
    // The public key comes from the account certificate, so the signatures below are checked
    // independently of the server.
    ASSERT_TRUE(cert.open(subject->certs()[0]->signCert));
    const QByteArray publicKey = QByteArray::fromStdString(cert.subjectPublicKey());

    const QByteArray toSign = "the to-be-signed part of an electronic signature";
    kSignResult* out = nullptr;
    // The GM seal gives kind 1: a bare SM2 signature over the input, checked with the system user
    // ID.
    ASSERT_EQ(subject->SignRawDataFromSealSvr(subject->seals()[0].get(), b64(toSign), "", out), K_OK);
    std::unique_ptr<kSignResult> first(out);
    EXPECT_EQ(first->kind, 1);
    EXPECT_EQ(first->certificate, subject->certs()[0]->signCertB64);
    EXPECT_TRUE(kSm2TestSigner::verify(publicKey, toSign, unb64(first->signature), kSm2TestSigner::kSystemId));

    const QByteArray digest = QByteArray::fromHex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Each signature-algorithm OID still yields an SM2 signature, checked below with the account
    // key.
    for (const char* oid : {"1.2.840.113549.1.1.11", "1.2.840.113549.1.1.5"}) {
        SCOPED_TRACE(oid);
        out = nullptr;
        ASSERT_EQ(subject->SignRawDataFromSealSvr(subject->seals()[1].get(), b64(digest), oid, out), K_OK);
        std::unique_ptr<kSignResult> second(out);
        // The general seal gives kind 2: a signed-data envelope that carries the digest, the
        // certificate and the signature.
        EXPECT_EQ(second->kind, 2);
        kDigtEnvelopeData::SignedDataInfo info;
        ASSERT_TRUE(kDigtEnvelopeData::readSignedData(unb64(second->signature), &info));
        EXPECT_EQ(info.messageDigest, digest);
        EXPECT_EQ(info.certificate, subject->certs()[0]->signCert);
        // The signature covers the signed attributes rebuilt from the digest, not the digest
        // alone.
        const QByteArray attributes = kDigtEnvelopeData::buildSignedAttributes(
            reinterpret_cast<const uint8_t*>(digest.constData()), digest.size());
        EXPECT_TRUE(kSm2TestSigner::verify(publicKey, attributes, info.signature, kSm2TestSigner::kSystemId));
    }

    subject->setPasswordText("wrong");
    out = nullptr;
    EXPECT_EQ(subject->SignRawDataFromSealSvr(subject->seals()[0].get(), b64(toSign), "", out), K_SERVER_ERROR);
    // On refusal, no result is allocated, so there is nothing to free.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(errorText(), "10401_account or password is wrong");
}

TEST_F(SealServerRoundTrip, SealAuthorityAndUKeyOwner)
{
    std::unique_ptr<Probe> demo = loaded(kAccount, kPassword);
    std::unique_ptr<Probe> odd = loaded(kOddAccount, kOddPassword);
    ASSERT_EQ(demo->seals().size(), 2u);
    ASSERT_EQ(odd->seals().size(), 2u);
    const std::string own = demo->seals()[0]->getSealCode();
    EXPECT_EQ(demo->CheckSealAuthorityFromSealSvr(kAccount, own), K_OK);
    EXPECT_EQ(demo->CheckSealAuthorityFromSealSvr(kAccount, demo->seals()[1]->getSealCode()), K_OK);
    // A seal that belongs to the other account is refused with 10404 even though the password is
    // right.
    EXPECT_EQ(demo->CheckSealAuthorityFromSealSvr(kAccount, odd->seals()[0]->getSealCode()), K_SERVER_ERROR);
    EXPECT_EQ(errorText(), "10404_the account holds no such seal");
    demo->setPasswordText("wrong");
    EXPECT_EQ(demo->CheckSealAuthorityFromSealSvr(kAccount, own), K_SERVER_ERROR);
    EXPECT_EQ(errorText(), "10401_account or password is wrong");

    // A subject made with key handle 7 and a placeholder account; the server's answer is supposed
    // to replace "unset" in id.
    Probe key("unset", 7);
    std::string id = "unset";
    EXPECT_EQ(key.SureUKeyIdFromSealSvr(id, kUKeySerial, b64(*ukeyCert)), K_OK);
    EXPECT_EQ(id, kAccount);
    id = "unset";
    EXPECT_EQ(key.SureUKeyIdFromSealSvr(id, "UK-0002", b64(*ukeyCert)), K_SERVER_ERROR);
    EXPECT_EQ(errorText(), "10404_no account holds this USB key");
    // The right serial with a different certificate is refused, so the server checks the
    // certificate and not only the serial.
    EXPECT_EQ(key.SureUKeyIdFromSealSvr(id, kUKeySerial, b64(kSm2TestSigner().selfSignedCert("other"))), K_SERVER_ERROR);
    EXPECT_EQ(key.SureUKeyIdFromSealSvr(id, kUKeySerial, "not base64!"), K_SERVER_ERROR);
    EXPECT_EQ(errorText(), "10400_signCert is not Base64");
    // None of the failures overwrote id; only a success writes the account into it.
    EXPECT_EQ(id, "unset");
}

TEST_F(SealServerRoundTrip, StampLogIsStoredUnlessOffline)
{
    std::unique_ptr<Probe> subject = loaded(kAccount, kPassword);
    kSealServerStore store;
    ASSERT_TRUE(store.open(server->db().toStdString(), false));
    // Counted first, because the shared server may already hold stamp logs from other tests.
    const auto before = store.count(kSealServerStore::Table::StampLog);
    // Every column lands in its own place: each value differs from the others.
    kModuleTexts::appKey() = "app-key-7";
    kModuleTexts::softType() = "soft-type-9";
    const eSeal& seal = *subject->seals()[0];
    // Both bounds are widened by a second because loggedAt keeps only whole seconds. For example,
    // a call at 12:00:00.900 has start 11:59:59.900, and the stored 12:00:00 falls inside the
    // range.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
    EXPECT_EQ(subject->SaveStampLog(seal.getEsID(), "doc-1", "contract \"final\".pdf", "pdf"), K_OK);
    const QDateTime end = QDateTime::currentDateTime().addSecs(1);
    // Cleared at once so that the next calls in this test send no app key or soft type.
    kModuleTexts::appKey().clear();
    kModuleTexts::softType().clear();
    EXPECT_EQ(store.count(kSealServerStore::Table::StampLog), before + 1);
    std::vector<kSealServerStore::StampLogEntry> rows;
    ASSERT_TRUE(store.stampLogs(rows));
    ASSERT_FALSE(rows.empty());
    const kSealServerStore::StampLogEntry& row = rows.back();
    // loggedAt is copied from the row itself, so the equality checks every other column and the
    // time is checked separately below.
    kSealServerStore::StampLogEntry expected{kAccount,  seal.getEsID(), seal.getSealName(), "doc-1",
                                             "contract \"final\".pdf", "app-key-7", "pdf", "soft-type-9",
                                             row.loggedAt};
    EXPECT_EQ(row, expected);
    const QDateTime logged = QDateTime::fromString(QString::fromStdString(row.loggedAt), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    EXPECT_TRUE(logged >= start.addSecs(-1) && logged <= end) << row.loggedAt;
    kRuntime::setOfflineWork(true);
    // In offline work the call still reports K_OK, but the count shows that nothing reached the
    // server.
    EXPECT_EQ(subject->SaveStampLog(subject->seals()[0]->getEsID(), "doc-2", "other", "pdf"), K_OK);
    EXPECT_EQ(store.count(kSealServerStore::Table::StampLog), before + 1);
    kRuntime::setOfflineWork(false);
    Probe stranger("nobody");
    EXPECT_EQ(stranger.SaveStampLog("x", "doc", "name", "pdf"), K_SERVER_ERROR);
}

TEST_F(SealServerRoundTrip, OnlineChecksOfCertificatesAndSeals)
{
    std::unique_ptr<Probe> subject = loaded(kAccount, kPassword);
    ASSERT_EQ(subject->seals().size(), 2u);
    const std::string cert = subject->certs()[0]->signCertB64;
    kTestSignatureMaker foreign;
    struct CertCase
    {
        const char* name;
        std::string cert;
        std::string date;
        int expected;
        const char* code;
    } certs[] = {
        {"now", cert, "", K_OK, "0"},
        {"valid date", cert, subject->certs()[0]->notAfter.substr(0, 4) + "-01-01 00:00:00", K_OK, "0"},
        {"before", cert, "2000-01-01 00:00:00", K_SERVER_ERROR, "12011"},
        {"after", cert, "2200-01-01 00:00:00", K_SERVER_ERROR, "12011"},
        {"bad date", cert, "yesterday", K_SERVER_ERROR, "12014"},
        {"foreign", b64(foreign.signerCert()), "", K_SERVER_ERROR, "12012"},
        {"not a certificate", "AAAA", "", K_SERVER_ERROR, "12010"},
    };
    for (const CertCase& c : certs) {
        SCOPED_TRACE(c.name);
        std::string code;
        EXPECT_EQ(Client::VerifyCert(c.cert, c.date, false, &code), c.expected);
        EXPECT_EQ(code, c.code);
    }

    const eSeal& gm = *subject->seals()[0];
    QByteArray tampered = gm.getSealData();
    // Flips the lowest bit of the fifth-last byte, inside the seal's signature, so parsing still
    // works and only the signature check fails.
    tampered[tampered.size() - 5] = static_cast<char>(tampered[tampered.size() - 5] ^ 0x01);
    const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    struct SealCase
    {
        const char* name;
        std::string seal;
        std::string date;
        const char* code;
    } seals[] = {
        {"own seal", gm.getSealDataB64(), "", "0"},
        {"before its validity", gm.getSealDataB64(), gm.getValidStart().addDays(-1).toString(format).toStdString(), "13012"},
        {"signature altered", b64(tampered), "", "13011"},
        {"another maker's seal", b64(foreign.makeSeal(4)), "", "13013"},
        {"not a seal", "AAAA", "", "13010"},
    };
    for (const SealCase& c : seals) {
        SCOPED_TRACE(c.name);
        std::string code;
        // The expected return follows from the code: "0" means K_OK, and any other code means
        // K_SERVER_ERROR.
        EXPECT_EQ(Client::VerifySealData(c.seal, c.date, &code), std::string(c.code) == "0" ? K_OK : K_SERVER_ERROR);
        EXPECT_EQ(code, c.code);
    }

    const eSeal& general = *subject->seals()[1];
    const std::string start = general.getValidStart().toString(format).toStdString();
    const std::string end = general.getValidEnd().toString(format).toStdString();
    std::string code;
    EXPECT_EQ(Client::VerifySealDataGeneral(general.getEsID(), start, end, &code), K_OK);
    // An end date past the seal's real validity gives 13015.
    EXPECT_EQ(Client::VerifySealDataGeneral(general.getEsID(), start, "2099-01-01 00:00:00", &code), K_SERVER_ERROR);
    EXPECT_EQ(code, "13015");
    EXPECT_EQ(Client::VerifySealDataGeneral("GS-UNKNOWN", start, end, &code), K_SERVER_ERROR);
    EXPECT_EQ(code, "13014");
    // The GM seal's ID is not found either, so this check only knows general seals.
    EXPECT_EQ(Client::VerifySealDataGeneral(gm.getEsID(), start, end, &code), K_SERVER_ERROR);
    EXPECT_EQ(code, "13014");
}

TEST_F(SealServerRoundTrip, HostileRequestsGetErrorsAndTheServerCarriesOn)
{
    // Another transport key: the server cannot open the body.
    kRuntime::setTransportKey(QByteArray::fromHex("00112233445566778899aabbccddeeff"));
    // The server cannot open a body sealed under another key and answers HTTP 400, which the
    // client returns as it is.
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr(kAccount, kPassword), 400);
    peers.host.install();
    // Installing the Host again and preparing the peers sets the default transport key back for
    // the calls below.
    kRuntime::preparePeerPlugins();
    // A body over the server's cap.
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr(kAccount, std::string(9 << 20, 'p')), 413);
    // SQL in every value is only ever data.
    const std::string sql = "x'; DROP TABLE accounts; --";
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr(sql, sql), K_SERVER_ERROR);
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr(kAccount + std::string("' OR '1'='1"), kPassword),
              K_SERVER_ERROR);
    // After the hostile requests, a normal login still works on the same running server.
    EXPECT_EQ(kSignSubjectObject::VerifyPinFromSealSvr(kAccount, kPassword), K_OK);
    kSealServerStore store;
    ASSERT_TRUE(store.open(server->db().toStdString(), false));
    EXPECT_TRUE(store.integrityOk());
    // Still exactly the two accounts from SetUpTestSuite: no SQL text added or dropped rows.
    EXPECT_EQ(store.count(kSealServerStore::Table::Accounts), 2);
}

// A server with a TLS certificate from a test CA: the peer talks to it only when that CA is
// the configured one.
TEST(SealServerTls, AnswersOnlyUnderTheConfiguredCa)
{
    kSealServerProcess tls;
    ASSERT_EQ(tls.init(kAccount, kPassword).status, 0);
    const QString dir = QStringLiteral(KSEAL_SOURCE_DIR "/tests/fixtures/tls/");
    // A separate server, outside the shared fixture, because it needs TLS flags at start.
    ASSERT_TRUE(tls.start({"--tls-cert", dir + "server.pem", "--tls-key", dir + "server.key"}));
    EXPECT_TRUE(tls.firstLine().startsWith("listening on https://127.0.0.1:"));
    PeerHost peers;
    struct Case
    {
        const char* name;
        std::string caFile;
        int expected;
    } cases[] = {
        {"configured CA", (dir + "ca.pem").toStdString(), K_OK},
        {"system store", "", 1},
        {"another CA", (dir + "other_ca.pem").toStdString(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration is rewritten for each case before the peer that reads it is built.
        peers.config.write({{"ServerCAFile", c.caFile}, {"NetConnectTimeout", "1"}, {"NetTimeout", "2"}});
        kNetPlugin configured(&kNetPlugin::configuredOptions); // what the loadable peer reads
        kRuntime::setNetPlugin(&configured);
        EXPECT_EQ(Client::TestSealSvr(tls.base().toStdString()), c.expected);
        kModuleTexts::serverAddress() = tls.base().toStdString();
        EXPECT_EQ(kSignSubjectObject::GetPlatformType(), c.expected == K_OK ? 2 : K_SERVER_ERROR);
        // Puts the Host's peer back before configured goes out of scope at the end of the
        // iteration, so the runtime never holds a destroyed peer.
        kRuntime::setNetPlugin(&peers.net);
    }
    EXPECT_EQ(tls.stop(), 0);
}

} // namespace
