// Request handling of the reference seal server, apart from HTTP: one path and body in, one
// status and body out.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QByteArray>

#include "kLoginThrottle.h"
#include "kPasswordVault.h"
#include "kReaderContext.h"
#include "kSealServerStore.h"

namespace neb {
class CJsonObject;
}
class IUtilityPlugin;

// Answers: "/test" plain {"code":"0","message":"success"} whatever the body. Every "/client/..."
// endpoint takes a body sealed with the transport key (symEncrypt's form) and answers HTTP 200
// with a sealed JSON {"code", "message"[, "data"]}; "code" is "0" on success, else one of the
// codes below. A body that does not open (wrong key, altered, truncated) gets HTTP 400, an
// unknown path 404, a body over kMaxBodyBytes 413, all with a plain JSON answer. Nothing a
// request holds ever throws out, crashes or reaches SQL other than as a bound value.
//
// Accounts: an unknown account, an inactive one (status other than "0") and a wrong password get
// one answer (kNotAuthorised, "account or password is wrong"), on the endpoints with a password
// and on those without (info, cert, seals, saveStampLog); a password check for an unknown account
// costs the same hash as for a known one (a dummy record of the accounts' usual cost). Password
// checks back off per account and per source (kLoginThrottle); while one waits, the check is not
// made and the answer is kNotAuthorised with "too many failed logins". Every failed check is
// written to the log. A stamp log names one of the account's own seals.
//
// handle() may run on many threads at once: the store is locked around each of its calls, the
// seal reader around a seal check; password hashing, signing and the transport cipher run
// outside any lock.
class kSealServerHandler
{
public:
    static constexpr std::size_t kMaxBodyBytes = std::size_t(8) << 20;

    // Codes of refused requests.
    static constexpr const char* kBadRequest = "10400";    // not JSON, a member missing or unusable
    static constexpr const char* kNotAuthorised = "10401"; // unknown account or wrong password
    static constexpr const char* kNotFound = "10404";      // unknown seal, USB key or endpoint
    static constexpr const char* kFailure = "10500";       // the server itself failed
    static constexpr const char* kCertUnreadable = "12010";
    static constexpr const char* kCertOutsideValidity = "12011";
    static constexpr const char* kCertNotIssuedHere = "12012";
    static constexpr const char* kBadDate = "12014";       // "date" is not "yyyy-MM-dd hh:mm:ss"
    static constexpr const char* kSealUnreadable = "13010";
    static constexpr const char* kSealSignature = "13011"; // maker certificate, key or signature
    static constexpr const char* kSealOutsideValidity = "13012";
    static constexpr const char* kSealNotMadeHere = "13013";
    static constexpr const char* kSealUnknown = "13014";
    static constexpr const char* kSealMismatch = "13015";  // validity times differ from the record

    struct Reply
    {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
    };

    // The store stays the caller's and must outlive the handler. transportKey: 16 bytes;
    // with any other length every sealed endpoint answers 500. sm2UserId: the ID an account's
    // key signs under (the setting SM2UserId).
    kSealServerHandler(kSealServerStore& store, const QByteArray& transportKey, const QByteArray& sm2UserId);
    ~kSealServerHandler();
    kSealServerHandler(const kSealServerHandler&) = delete;
    kSealServerHandler& operator=(const kSealServerHandler&) = delete;

    // path without query; source: the client's address, what the back-off counts per source
    // (empty for in-process callers: then only the account is counted). Never throws.
    Reply handle(const std::string& path, const std::string& body, const std::string& source = std::string());

    // Where failed logins are written, one line each without a line break (nothing when unset).
    // Called on the request's thread, outside every lock; set before the first request.
    void setLog(std::function<void(const std::string&)> log) { m_log = std::move(log); }
    // The back-off rules; set before the first request.
    void setThrottlePolicy(const kLoginThrottle::Policy& policy);

    // symEncrypt's form of plain under key, and back; what clients and tests send and read.
    // Empty (open: false) on failure.
    static std::string sealBody(const QByteArray& key, const std::string& plain);
    [[nodiscard]] static bool openBody(const QByteArray& key, const std::string& sealed, std::string& plain);

    // One parsed request body; defined in the folder-private kSealServerHandler_p.h.
    struct Request;

private:
    using Endpoint = std::string (kSealServerHandler::*)(Request&);

    // The store, locked for as long as this lives: `store()->call(...)` holds the lock to the end
    // of the expression (recursive, so that two such calls may share one expression).
    class Locked
    {
    public:
        Locked(std::recursive_mutex& mutex, kSealServerStore& store) : m_lock(mutex), m_store(store) {}
        kSealServerStore* operator->() { return &m_store; }
        kSealServerStore& operator*() { return m_store; }

    private:
        std::lock_guard<std::recursive_mutex> m_lock;
        kSealServerStore& m_store;
    };
    Locked store() { return Locked(m_storeMutex, m_storeUnderLock); }

    Reply dispatch(const std::string& path, const std::string& body, const std::string& source);
    Endpoint endpoint(const std::string& path) const;

    // The active account named name when password is its own (its private key too when key is
    // given); otherwise false with the refusal to answer in refusal. Backs off and logs.
    bool login(const Request& r, const std::string& name, const std::string& password,
               kSealServerStore::Account& account, std::string& refusal, QByteArray* key = nullptr);
    // The active account the request's "userAccount" names; otherwise false with the refusal.
    bool knownAccount(Request& r, kSealServerStore::Account& account, std::string& refusal);

    std::string serverInfo(Request& r);
    std::string userInfo(Request& r);
    std::string seals(Request& r);
    std::string cert(Request& r);
    std::string sealAuthority(Request& r);
    std::string sureUkeyId(Request& r);
    std::string updatePwd(Request& r);
    std::string verifyPwd(Request& r);
    std::string sign(Request& r);
    std::string saveStampLog(Request& r);
    std::string verifyCert(Request& r);
    std::string verifySealData(Request& r);
    std::string verifySealDataGeneral(Request& r);

    // Only through store().
    kSealServerStore& m_storeUnderLock;
    std::recursive_mutex m_storeMutex;
    QByteArray m_key;
    QByteArray m_userId;
    // What a password check for an unknown account opens: the same cost, never a match.
    kPasswordVault::Record m_dummy;
    std::unique_ptr<kLoginThrottle> m_throttle;
    std::function<void(const std::string&)> m_log;
    // The seal reader's crypto peer and context: checking a seal here needs no module state.
    std::mutex m_readerMutex;
    std::unique_ptr<IUtilityPlugin> m_crypto;
    kReaderContext m_readers;
};
