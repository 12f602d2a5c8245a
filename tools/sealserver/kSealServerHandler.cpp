// Request handling of the reference seal server: transport, dispatch and the account endpoints.
#include "kSealServerHandler.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "CJsonObject.h"
#include "SealBuildInfo.h"
#include "eSealGMv2.h"
#include "eSealGMv4.h"
#include "kBase64.h"
#include "kClock.h"
#include "kPasswordVault.h"
#include "kSealServerHandler_p.h"
#include "kSealServerStore.h"
#include "kServerCrypto.h"
#include "kSymCipher.h"
#include "kUtilityPlugin.h"

using namespace sealserver;

namespace {

// Every member of every endpoint is bounded by the body cap already; passwords also by this,
// so that a password check costs the same slow hash whatever is sent.
constexpr std::size_t kMaxPasswordBytes = 1024;

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
const unsigned char* bytes(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }

kSealServerHandler::Reply plain(int status, const char* code, const std::string& message)
{
    kSealServerHandler::Reply reply;
    reply.status = status;
    reply.body = answer(code, message);
    return reply;
}

} // namespace

namespace sealserver {

std::string member(const char* key, const std::string& value)
{
    return std::string("\"") + key + "\":\"" + neb::CJsonObject::Escape(value) + "\"";
}

std::string answer(const char* code, const std::string& message, const std::string& data)
{
    std::string out = "{" + member("code", code) + "," + member("message", message);
    if (!data.empty())
        out += ",\"data\":" + data;
    return out + "}";
}

std::string badRequest(const kSealServerHandler::Request& r)
{
    return answer(kSealServerHandler::kBadRequest,
                  r.missing.empty() ? "the request is not a JSON object" : "missing member " + r.missing);
}

} // namespace sealserver

kSealServerHandler::kSealServerHandler(kSealServerStore& store, const QByteArray& transportKey,
                                       const QByteArray& sm2UserId)
    : m_storeUnderLock(store),
      m_key(transportKey),
      m_userId(sm2UserId),
      m_throttle(std::make_unique<kLoginThrottle>()),
      m_crypto(std::make_unique<kUtilityPlugin>())
{
    m_readers.setCrypto(m_crypto.get())
        .setSm2UserIds({m_userId})
        .setClock([] { return kClock::nowUtc(); });
    // A password nobody is told, at the cost most accounts have: an unknown account's check
    // takes as long as a known one's. (Failing here leaves an empty record, which opens nothing.)
    const QByteArray nobody = kServerCrypto::randomBytes(32).toBase64();
    const int iterations = store.commonKdfIterations(kPasswordVault::kIterations);
    if (!kPasswordVault::seal(nobody.toStdString(), kServerCrypto::randomBytes(32), m_dummy, iterations))
        m_dummy = kPasswordVault::Record();
}

void kSealServerHandler::setThrottlePolicy(const kLoginThrottle::Policy& policy)
{
    m_throttle = std::make_unique<kLoginThrottle>(policy);
}

kSealServerHandler::~kSealServerHandler() = default;

std::string kSealServerHandler::sealBody(const QByteArray& key, const std::string& plainText)
{
    kSymCipher cipher;
    if (key.size() != static_cast<int>(kSymCipher::kKeyLen) || !cipher.ready())
        return {};
    std::string out(plainText.size() + kSymCipher::kSealOverhead, '\0');
    if (!cipher.seal(bytes(key), bytes(plainText), plainText.size(), reinterpret_cast<unsigned char*>(&out[0])))
        return {};
    return out;
}

bool kSealServerHandler::openBody(const QByteArray& key, const std::string& sealed, std::string& plainText)
{
    kSymCipher cipher;
    if (key.size() != static_cast<int>(kSymCipher::kKeyLen) || !cipher.ready()
        || sealed.size() < kSymCipher::kSealOverhead)
        return false;
    std::string out(sealed.size() - kSymCipher::kSealOverhead, '\0');
    if (!cipher.open(bytes(key), bytes(sealed), sealed.size(), reinterpret_cast<unsigned char*>(&out[0])))
        return false;
    plainText = std::move(out);
    return true;
}

kSealServerHandler::Endpoint kSealServerHandler::endpoint(const std::string& path) const
{
    static const std::pair<const char*, Endpoint> table[] = {
        {"/client/platform/serverInfo", &kSealServerHandler::serverInfo},
        {"/client/user/info", &kSealServerHandler::userInfo},
        {"/client/user/seals", &kSealServerHandler::seals},
        {"/client/user/cert", &kSealServerHandler::cert},
        {"/client/user/sealAuthority", &kSealServerHandler::sealAuthority},
        {"/client/user/sureUkeyId", &kSealServerHandler::sureUkeyId},
        {"/client/user/updatePwd", &kSealServerHandler::updatePwd},
        {"/client/user/verifyPwd", &kSealServerHandler::verifyPwd},
        {"/client/user/sign", &kSealServerHandler::sign},
        {"/client/user/saveStampLog", &kSealServerHandler::saveStampLog},
        {"/client/platform/verifyCert", &kSealServerHandler::verifyCert},
        {"/client/platform/verifySealData", &kSealServerHandler::verifySealData},
        {"/client/platform/verifySealDataGeneral", &kSealServerHandler::verifySealDataGeneral},
    };
    for (const auto& row : table)
        if (path == row.first)
            return row.second;
    return nullptr;
}

kSealServerHandler::Reply kSealServerHandler::handle(const std::string& path, const std::string& body,
                                                     const std::string& source)
{
    try {
        return dispatch(path, body, source);
    } catch (const std::exception&) {
    } catch (...) {
    }
    return plain(500, kFailure, "internal error");
}

kSealServerHandler::Reply kSealServerHandler::dispatch(const std::string& path, const std::string& body,
                                                       const std::string& source)
{
    if (path == "/test")
        return plain(200, "0", "success");
    const Endpoint call = endpoint(path);
    if (!call)
        return plain(404, kNotFound, "no such endpoint");
    if (body.size() > kMaxBodyBytes)
        return plain(413, kBadRequest, "request body too large");
    if (m_key.size() != static_cast<int>(kSymCipher::kKeyLen))
        return plain(500, kFailure, "no transport key");
    std::string text;
    if (!openBody(m_key, body, text))
        return plain(400, kBadRequest, "the request body does not decrypt");
    Request request;
    request.source = source;
    std::string result;
    // An endpoint without members is asked with an empty body.
    if (!request.json.Parse(text.empty() ? std::string("{}") : text) || !request.json.IsObject())
        result = badRequest(request);
    else
        result = (this->*call)(request);
    Reply reply;
    reply.body = sealBody(m_key, result);
    reply.contentType = "application/octet-stream";
    if (reply.body.empty())
        return plain(500, kFailure, "cannot encrypt the answer");
    return reply;
}

namespace {

const char* const kWrongLogin = "account or password is wrong";
const char kSm2WithSm3[] = "1.2.156.10197.1.501";

// When toSign is the part of a GM seal (version 4, else 2) that its maker signs, the whole seal
// as the plug-in's builder makes it with the account's certificate and this signature; null
// for any other data. What the signature covers is checked under context.
std::unique_ptr<eSealGM> builtSeal(const QByteArray& toSign, const QByteArray& cert, const QByteArray& signature,
                                   const kReaderContext& context)
{
    SealBuildInfo info;
    info.preSealData = toSign;
    info.signerCert = cert;
    info.signAlgID = kSm2WithSm3;
    info.signedValue = signature;
    std::unique_ptr<eSealGM> seal = std::make_unique<eSealGMv4>();
    seal->setContext(context);
    if (seal->BuildSealData(&info) != 0) {
        seal = std::make_unique<eSealGMv2>();
        seal->setContext(context);
        if (seal->BuildSealData(&info) != 0)
            return nullptr;
    }
    // A version-2 signed part names its maker itself: another certificate there fails here. A
    // seal dated outside now is still the account's seal.
    const int verified = seal->verify();
    if (verified != ESEAL_VERIFY_OK && verified != ESEAL_ERR_VALIDITY)
        return nullptr;
    return seal;
}

// A seal the account has just made (the plug-in's BuildSeal has it signed here) is kept for
// the account under its identifier, the code a GM seal has here, so that its authority check
// and the seal list know it as they know the seals this server made. Only a seal that names
// the account's certificate as its owner, under an identifier no seal has yet, is kept; the
// signature is answered either way.
void keepBuiltSeal(kSealServerStore& store, const kSealServerStore::Account& account, const QByteArray& toSign,
                   const QByteArray& signature, const kReaderContext& context)
{
    const std::unique_ptr<eSealGM> seal = builtSeal(toSign, account.cert, signature, context);
    kSealServerStore::Seal existing;
    if (!seal || seal->getEsID().empty() || !seal->getCertList().contains(account.cert)
        || store.seal(seal->getEsID(), existing))
        return;
    kSealServerStore::Seal kept;
    kept.code = seal->getEsID();
    kept.account = account.account;
    kept.sort = seal->getVersion() == 2 ? "2" : "4";
    kept.name = seal->getSealName();
    kept.data = seal->getSealData();
    (void)store.addSeal(kept);
}

// An account that may log in and be asked about; any other status is a closed one.
bool active(const kSealServerStore::Account& a) { return a.status == "0"; }

// Text from a request, fit for one log line: printable ASCII kept, the rest as \xNN, cut.
std::string loggable(const std::string& text)
{
    constexpr std::size_t kMaxShown = 64;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < kMaxShown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return text.size() > kMaxShown ? out + "..." : out;
}

long long secondsUp(kLoginThrottle::Clock::duration d)
{
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d + std::chrono::seconds(1) - std::chrono::nanoseconds(1));
    return static_cast<long long>(s.count());
}

} // namespace

bool kSealServerHandler::login(const Request& r, const std::string& name, const std::string& password,
                               kSealServerStore::Account& account, std::string& refusal, QByteArray* key)
{
    const kLoginThrottle::Clock::duration wait = m_throttle->wait(name, r.source);
    if (wait > kLoginThrottle::Clock::duration::zero()) {
        refusal = answer(kNotAuthorised, "too many failed logins: try again in " + std::to_string(secondsUp(wait)) + " s");
        return false;
    }
    const bool found = password.size() <= kMaxPasswordBytes && store()->account(name, account);
    // Whatever is missing, one slow hash is made, so the time does not tell which.
    QByteArray secret;
    const bool opened =
        kPasswordVault::open(password.size() <= kMaxPasswordBytes ? password : std::string(),
                             found ? account.vault : m_dummy, secret);
    if (found && opened && active(account)) {
        m_throttle->succeeded(name);
        if (key)
            *key = secret;
        secret.fill('\0');
        return true;
    }
    secret.fill('\0');
    const kLoginThrottle::Failures failures = m_throttle->failed(name, r.source);
    if (m_log) {
        std::string line = "failed login: account \"" + loggable(name) + "\" from " + (r.source.empty() ? "-" : loggable(r.source))
                           + " (" + std::to_string(failures.account) + " in a row for the account, "
                           + std::to_string(failures.source) + " from the source)";
        if (failures.wait > kLoginThrottle::Clock::duration::zero())
            line += "; no check for " + std::to_string(secondsUp(failures.wait)) + " s";
        m_log(line);
    }
    refusal = answer(kNotAuthorised, kWrongLogin);
    return false;
}

bool kSealServerHandler::knownAccount(Request& r, kSealServerStore::Account& a, std::string& refusal)
{
    std::string name;
    if (!r.field("userAccount", name))
        refusal = badRequest(r);
    else if (!store()->account(name, a) || !active(a))
        refusal = answer(kNotAuthorised, kWrongLogin);
    else
        return true;
    return false;
}

std::string kSealServerHandler::userInfo(Request& r)
{
    kSealServerStore::Account a;
    std::string refusal;
    if (!knownAccount(r, a, refusal))
        return refusal;
    return answer("0", "success",
                  "{" + member("userName", a.userName) + "," + member("orgName", a.orgName) + ","
                      + member("createDate", a.createDate) + "," + member("validDate", a.validDate) + ","
                      + member("userStatus", a.status) + "}");
}

std::string kSealServerHandler::seals(Request& r)
{
    std::string appKey, storeType, softType, refusal;
    if (!r.field("appKey", appKey) || !r.field("storeType", storeType) || !r.field("softType", softType))
        return badRequest(r);
    kSealServerStore::Account a;
    std::vector<kSealServerStore::Seal> list;
    if (!knownAccount(r, a, refusal))
        return refusal;
    if (!store()->sealsOf(a.account, list))
        return answer(kFailure, "cannot read the seals");
    std::string items;
    for (const kSealServerStore::Seal& seal : list) {
        if (!items.empty())
            items += ",";
        // A general seal is stored as the very object the client reads.
        if (seal.sort == "1")
            items += seal.data.toStdString();
        else
            items += "{" + member("sealSort", seal.sort) + "," + member("sealCode", seal.code) + ","
                     + member("sealName", seal.name) + "," + member("sealData", seal.data.toBase64().toStdString())
                     + "}";
    }
    return answer("0", "success", "{" + member("userId", a.userId) + ",\"seals\":[" + items + "]}");
}

std::string kSealServerHandler::cert(Request& r)
{
    kSealServerStore::Account a;
    std::string refusal;
    if (!knownAccount(r, a, refusal))
        return refusal;
    return answer("0", "success", "{" + member("signCert", a.cert.toBase64().toStdString()) + "}");
}

std::string kSealServerHandler::sealAuthority(Request& r)
{
    std::string name, password, code;
    if (!r.field("userAccount", name) || !r.field("password", password) || !r.field("sealCode", code))
        return badRequest(r);
    kSealServerStore::Account a;
    kSealServerStore::Seal seal;
    std::string refusal;
    if (!login(r, name, password, a, refusal))
        return refusal;
    if (!store()->seal(code, seal) || seal.account != a.account)
        return answer(kNotFound, "the account holds no such seal");
    return answer("0", "success");
}

std::string kSealServerHandler::sureUkeyId(Request& r)
{
    std::string serial, certB64, name;
    QByteArray der;
    if (!r.field("ukeySerialNumber", serial) || !r.field("signCert", certB64))
        return badRequest(r);
    if (!Base64DecodeStrict(certB64, der) || der.isEmpty())
        return answer(kBadRequest, "signCert is not Base64");
    if (!store()->ukeyAccount(serial, der, name))
        return answer(kNotFound, "no account holds this USB key");
    return answer("0", "success", "{" + member("ukeyId", name) + "}");
}

std::string kSealServerHandler::updatePwd(Request& r)
{
    std::string name, password, newPassword;
    if (!r.field("userAccount", name) || !r.field("password", password) || !r.field("newPassword", newPassword))
        return badRequest(r);
    if (newPassword.empty() || newPassword.size() > kMaxPasswordBytes)
        return answer(kBadRequest, "unusable new password");
    kSealServerStore::Account a;
    QByteArray key;
    std::string refusal;
    if (!login(r, name, password, a, refusal, &key))
        return refusal;
    kPasswordVault::Record vault;
    // The account keeps the cost its password hash was made with.
    const bool sealed = kPasswordVault::seal(newPassword, key, vault, a.vault.iterations);
    key.fill('\0');
    if (!sealed || !store()->updateVault(a.account, vault))
        return answer(kFailure, "cannot store the new password");
    return answer("0", "success");
}

std::string kSealServerHandler::verifyPwd(Request& r)
{
    std::string name, appKey, password;
    if (!r.field("userAccount", name) || !r.field("appKey", appKey) || !r.field("password", password))
        return badRequest(r);
    kSealServerStore::Account a;
    std::string refusal;
    if (!login(r, name, password, a, refusal))
        return refusal;
    return answer("0", "success");
}

std::string kSealServerHandler::sign(Request& r)
{
    std::string name, appKey, softType, password, data, signType;
    if (!r.field("userAccount", name) || !r.field("appKey", appKey) || !r.field("softType", softType)
        || !r.field("password", password) || !r.field("data", data))
        return badRequest(r);
    // The second form names the digest of an RSA signature; the account's SM2 key signs the
    // signed attributes with SM3 either way.
    if (r.json.HasKey("signType") && r.field("signType", signType) && signType != "03" && signType != "05")
        return answer(kBadRequest, "unknown signType");
    QByteArray toSign;
    if (!Base64DecodeStrict(data, toSign) || toSign.isEmpty())
        return answer(kBadRequest, "data is not Base64");
    kSealServerStore::Account a;
    QByteArray keyDer;
    std::string refusal;
    if (!login(r, name, password, a, refusal, &keyDer))
        return refusal;
    kOssl<EVP_PKEY> key = kServerCrypto::privateKeyFromDer(keyDer);
    keyDer.fill('\0');
    const QByteArray signature = key ? kServerCrypto::sm2Sign(key.get(), toSign, m_userId) : QByteArray();
    if (signature.isEmpty())
        return answer(kFailure, "signing failed");
    // The second form signs signed attributes, never a seal.
    if (!r.json.HasKey("signType")) {
        // The readers' crypto peer serves every request and the seal uses it until it is gone;
        // the store stays locked from the look-up of the identifier to the insert.
        std::lock_guard<std::mutex> reading(m_readerMutex);
        Locked locked = store();
        keepBuiltSeal(*locked, a, toSign, signature, m_readers);
    }
    return answer("0", "success", "{" + member("signedValue", signature.toBase64().toStdString()) + "}");
}

std::string kSealServerHandler::saveStampLog(Request& r)
{
    kSealServerStore::StampLogEntry e;
    kSealServerStore::Account a;
    std::string refusal;
    if (!r.field("sealCode", e.sealCode) || !r.field("sealName", e.sealName) || !r.field("docId", e.docId)
        || !r.field("docName", e.docName) || !r.field("appKey", e.appKey) || !r.field("documentType", e.documentType)
        || !r.field("softType", e.softType))
        return badRequest(r);
    if (!knownAccount(r, a, refusal))
        return refusal;
    // Only the account's own seals are stamped in its name.
    kSealServerStore::Seal seal;
    if (!store()->seal(e.sealCode, seal) || seal.account != a.account)
        return answer(kNotFound, "the account holds no such seal");
    e.account = a.account;
    if (!store()->addStampLog(e))
        return answer(kFailure, "cannot store the entry");
    return answer("0", "success");
}
