// Request handling of the reference seal server, apart from HTTP: one path and body in, one
// status and body out.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <QByteArray>

#include "kReaderContext.h"

namespace neb {
class CJsonObject;
}
class IUtilityPlugin;
class kSealServerStore;

// Answers: "/test" plain {"code":"0","message":"success"} whatever the body. Every "/client/..."
// endpoint takes a body sealed with the transport key (symEncrypt's form) and answers HTTP 200
// with a sealed JSON {"code", "message"[, "data"]}; "code" is "0" on success, else one of the
// codes below. A body that does not open (wrong key, altered, truncated) gets HTTP 400, an
// unknown path 404, a body over kMaxBodyBytes 413, all with a plain JSON answer. Nothing a
// request holds ever throws out, crashes or reaches SQL other than as a bound value.
// Requests are handled one at a time (a mutex), so the store and the cipher need no locks.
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

    // path without query. Never throws.
    Reply handle(const std::string& path, const std::string& body);

    // symEncrypt's form of plain under key, and back; what clients and tests send and read.
    // Empty (open: false) on failure.
    static std::string sealBody(const QByteArray& key, const std::string& plain);
    [[nodiscard]] static bool openBody(const QByteArray& key, const std::string& sealed, std::string& plain);

    // One parsed request body; defined in the folder-private kSealServerHandler_p.h.
    struct Request;

private:
    using Endpoint = std::string (kSealServerHandler::*)(Request&);

    Reply dispatch(const std::string& path, const std::string& body);
    Endpoint endpoint(const std::string& path) const;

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

    kSealServerStore& m_store;
    QByteArray m_key;
    QByteArray m_userId;
    std::mutex m_mutex;
    // The seal reader's crypto peer and context: checking a seal here needs no module state.
    std::unique_ptr<IUtilityPlugin> m_crypto;
    kReaderContext m_readers;
};
