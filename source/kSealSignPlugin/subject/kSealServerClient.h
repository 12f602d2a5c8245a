// Requests to the seal server through the net peer: the two transports, the answer handling
// every endpoint shares, and the operations that need no subject.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "CJsonObject.h"

// Codes (kCodes.h): 0 success; K_PLAIN_HTTP_REFUSED or K_SERVER_ADDRESS_INVALID (also the
// Host's last error code) for an address the link rule refuses (kServerLink, with the setting
// AllowPlainHttp), before anything is sent; 1 no server address, no net or utility peer, no
// transport key, no answer, or an answer that does not decrypt; an HTTP status other than 200
// unchanged; 258 no net peer (plain request); K_FALSE (672) an answer that is not JSON or lacks
// its data; 409 the server answered a "code" other than "0", its "<code>_<message>" kept as the
// last seal-server error text (kModuleTexts::lastSealSvrError, GetErrorString(409)).
// Stateless: the net peer, the utility peer and the transport key come from kRuntime (looked
// up there on the first request when no method has done it), the server base address from
// kModuleTexts::serverAddress() (the setting Server while it is empty). No locks (one Host
// thread).
class kSealServerClient
{
public:
    kSealServerClient() = delete;

    // Error text of a request that got no usable answer (platform type, renewal address).
    static constexpr const char* kNetworkFailed = "network request failed!";

    // Encrypts body with the transport key (symEncrypt of the utility peer), sends it with the
    // JSON content-type and accept lines appended to headers, and decrypts a 200 answer into
    // out (emptied first). 0, 1 or the HTTP status.
    static int SendSecureRequest(std::string& out, const std::string& url, const std::string& method,
                                 const std::string& body, std::string headers);
    // The same without encryption; 258 (also recorded as the Host's last error code) without
    // the net peer, 1 for no answer or a 200 answer without a body.
    static int SendPlainRequest(std::string& out, const std::string& url, const std::string& method,
                                const std::string& body, std::string headers);

    // What one exchange gave.
    struct Answer
    {
        enum Stage { Transport, NotJson, Refused, Accepted };
        Stage stage = Transport;
        int result = 1;          // the operation's code so far (see Post)
        std::string code;        // "code" as text (a number in decimal); empty before JSON
        std::string message;     // "message" as text
        neb::CJsonObject root;   // the parsed answer once it is JSON

        // The member "data" of the answer when it is an object.
        [[nodiscard]] bool data(neb::CJsonObject& out) const;
    };

    // POSTs body to url and applies the common answer handling. Returns (and keeps in
    // answer.result): the request code when it is not 0 (stage Transport); K_FALSE for an
    // answer that is not JSON (NotJson; the caller writes its own trace line); 0 when "code"
    // is "0" or one of accepted (Accepted); otherwise 409 with the last seal-server error text
    // set to code + "_" + message (Refused).
    static int Post(const std::string& url, const std::string& body, Answer& answer,
                    bool secure = true, const std::vector<std::string>& accepted = {});
    // The server base address followed by path, nothing added or normalised; an empty address
    // is first set from the setting Server.
    static std::string url(const char* path);
    // tmpl with each "%s" or "%d" replaced, in order, by the next value JSON-escaped, so that
    // a quote or backslash in a value cannot change the request. Placeholders without a value
    // become empty; values without a placeholder are dropped.
    static std::string fill(const char* tmpl, std::initializer_list<std::string> values);

    // Module operations.
    // serverUrl + "/test", plain, empty body: 0, the request code, K_FALSE or 409.
    static int TestSealSvr(const std::string& serverUrl);
    // out := "data"."renewalUrl" of /client/platform/serverInfo (not asked while working
    // offline), else the setting SealRenewalUrl. Returns the exchange's code (0 offline).
    static int GetSealRenewalUrl(std::string& out);

    // Online checks of the status code. Each returns 0, the request code, K_FALSE or 409 and
    // hands back the answer's "code" text through code (empty when there was none).
    // Certificate codes that only say the status is unknown; accepted in lenient mode.
    static const std::vector<std::string>& lenientCertCodes();
    // /client/platform/verifyCert; lenient also answers 0 (error text untouched) for
    // lenientCertCodes().
    static int VerifyCert(const std::string& certB64, const std::string& date, bool lenient,
                          std::string* code = nullptr);
    // /client/platform/verifySealData with the seal's DER in Base64.
    static int VerifySealData(const std::string& sealB64, const std::string& date,
                              std::string* code = nullptr);
    // /client/platform/verifySealDataGeneral; times as "yyyy-MM-dd hh:mm:ss".
    static int VerifySealDataGeneral(const std::string& sealCode, const std::string& validStart,
                                     const std::string& validEnd, std::string* code = nullptr);
};
