// Requests to the seal server through the net peer, and the answer handling every endpoint shares.
#include "kSealServerClient.h"

#include <climits>
#include <cstring>

#include <QByteArray>

#include "CJsonObject.h"
#include "ILocalHostNetPlugin.h"
#include "IUtilityPlugin.h"
#include "kModuleTexts.h"
#include "kRuntime.h"
#include "kCodes.h"
#include "kServerLink.h"
#include "kSettings.h"
#include "kTraceLog.h"
#include "kUtilityBuffers.h"

namespace {

constexpr char kJsonHeaders[] = "Content-Type: application/json; charset=utf-8\r\nAccept: application/json\r\n";
constexpr int kTransportKeyLength = 16;
// No answer (K_NOTHING_DONE): the net peer or the utility peer is missing, nothing came back, or
// the answer does not decrypt. A plain request without the net peer: K_NO_NET_PLUGIN.

const char kServerInfoPath[] = "/client/platform/serverInfo";
const char kVerifyCertTemplate[] = "{\"signCert\":\"%s\",\"validityRange\":true,\"date\":\"%s\"}";
const char kVerifySealTemplate[] = "{\"sealData\":\"%s\",\"date\":\"%s\"}";
const char kVerifyGeneralTemplate[] = "{\"sealCode\":\"%s\",\"validStartTime\":\"%s\",\"validEndTime\":\"%s\"}";

const unsigned char* bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

// The net peer, looked up (with the transport key) when no method has prepared the peers yet:
// any method may be the first to reach the server.
ILocalHostNetPlugin* netPeer()
{
    if (!kRuntime::netPlugin())
        kRuntime::preparePeerPlugins();
    return kRuntime::netPlugin();
}

// The link rule on the address before any peer is asked (kServerLink): K_OK, or the refusal's
// code, which is also the Host's last error code. Without a server address (the path alone)
// there is nothing to refuse, only no answer, as ever.
int linkCode(const std::string& url)
{
    if (url.empty() || url[0] == '/')
        return K_NOTHING_DONE;
    int code = K_OK;
    switch (kServerLink::check(url, kSettings::current().flag("AllowPlainHttp"))) {
    case kServerLink::Verdict::Allowed:
        return K_OK;
    case kServerLink::Verdict::PlainRefused:
        code = K_PLAIN_HTTP_REFUSED;
        break;
    case kServerLink::Verdict::Malformed:
        code = K_SERVER_ADDRESS_INVALID;
        break;
    }
    kRuntime::setLastErrorCode(code);
    return code;
}

// Runs one check endpoint and hands its "code" back.
int check(const char* path, const std::string& body, bool lenient, std::string* code)
{
    kSealServerClient::Answer answer;
    const int result = kSealServerClient::Post(kSealServerClient::url(path), body, answer, true,
                                               lenient ? kSealServerClient::lenientCertCodes()
                                                       : std::vector<std::string>());
    if (code)
        *code = answer.code;
    return result;
}

} // namespace

bool kSealServerClient::Answer::data(neb::CJsonObject& out) const
{
    return root.GetObject("data", out) && out.IsObject();
}

int kSealServerClient::SendSecureRequest(std::string& out, const std::string& url,
                                         const std::string& method, const std::string& body,
                                         std::string headers)
{
    out.clear();
    if (const int refused = linkCode(url))
        return refused;
    ILocalHostNetPlugin* net = netPeer();
    IUtilityPlugin* utility = net ? kRuntime::utility() : nullptr;
    if (!net || !utility)
        return K_NOTHING_DONE;
    kUtilityBuffers release(utility);
    const QByteArray key = kRuntime::transportKey();
    // Without a key nothing could be encrypted; sending the body in the clear is no option.
    if (key.size() != kTransportKeyLength || body.size() > static_cast<std::size_t>(INT_MAX / 2))
        return K_NOTHING_DONE;
    headers += kJsonHeaders;

    int sealedLength = 0;
    const unsigned char* sealed = utility->symEncrypt(bytes(key.constData()), kTransportKeyLength,
                                                      bytes(body.data()), static_cast<int>(body.size()),
                                                      &sealedLength);
    if (!sealed || sealedLength <= 0)
        return K_NOTHING_DONE;
    NetResponse* response = net->HttpRequest(url.c_str(), method.c_str(),
                                             reinterpret_cast<const char*>(sealed), sealedLength,
                                             headers.c_str());
    if (!response)
        return K_NOTHING_DONE;
    int code = response->status;
    if (response->status == 200) {
        code = K_NOTHING_DONE;
        int plainLength = 0;
        const unsigned char* plain =
            response->body && response->bodyLength > 0
                ? utility->symDecrypt(bytes(key.constData()), kTransportKeyLength,
                                      bytes(response->body), response->bodyLength, &plainLength)
                : nullptr;
        if (plain && plainLength >= 0) {
            out.assign(reinterpret_cast<const char*>(plain), static_cast<std::size_t>(plainLength));
            code = K_OK;
        }
    }
    net->FreeResponse(response);
    return code;
}

int kSealServerClient::SendPlainRequest(std::string& out, const std::string& url,
                                        const std::string& method, const std::string& body,
                                        std::string headers)
{
    out.clear();
    if (const int refused = linkCode(url))
        return refused;
    ILocalHostNetPlugin* net = netPeer();
    if (!net) {
        kRuntime::setLastErrorCode(K_NO_NET_PLUGIN);
        return K_NO_NET_PLUGIN;
    }
    if (body.size() > static_cast<std::size_t>(INT_MAX))
        return K_NOTHING_DONE;
    headers += kJsonHeaders;
    NetResponse* response = net->HttpRequest(url.c_str(), method.c_str(), body.data(),
                                             static_cast<int>(body.size()), headers.c_str());
    if (!response)
        return K_NOTHING_DONE;
    int code = response->status;
    if (response->status == 200) {
        code = K_NOTHING_DONE;
        if (response->body && response->bodyLength > 0) {
            out.assign(response->body, static_cast<std::size_t>(response->bodyLength));
            code = K_OK;
        }
    }
    net->FreeResponse(response);
    return code;
}

int kSealServerClient::Post(const std::string& url, const std::string& body, Answer& answer,
                            bool secure, const std::vector<std::string>& accepted)
{
    answer = Answer();
    std::string text;
    const int sent = secure ? SendSecureRequest(text, url, "POST", body, std::string())
                            : SendPlainRequest(text, url, "POST", body, std::string());
    if (sent != K_OK) {
        answer.result = sent;
        return sent;
    }
    // Only an object is an answer: a body whose first bytes happen to read as a JSON number (the
    // reader stops after a complete value) is as unreadable as one that is no JSON at all.
    if (!answer.root.Parse(text) || !answer.root.IsObject()) {
        answer.stage = Answer::NotJson;
        answer.result = K_FALSE;
        return K_FALSE;
    }
    answer.code = answer.root.ValueText("code");
    answer.message = answer.root.ValueText("message");
    if (answer.code == "0") {
        answer.stage = Answer::Accepted;
        answer.result = K_OK;
        return K_OK;
    }
    for (const std::string& code : accepted)
        if (answer.code == code) {
            answer.stage = Answer::Accepted;
            answer.result = K_OK;
            return K_OK;
        }
    kModuleTexts::lastSealSvrError() = answer.code + "_" + answer.message;
    answer.stage = Answer::Refused;
    answer.result = K_SERVER_ERROR;
    return K_SERVER_ERROR;
}

std::string kSealServerClient::url(const char* path)
{
    // The Host may ask before any listing has stored the address.
    if (kModuleTexts::serverAddress().empty())
        kModuleTexts::serverAddress() = kSettings::current().text("Server");
    return kModuleTexts::serverAddress() + (path ? path : "");
}

std::string kSealServerClient::fill(const char* tmpl, std::initializer_list<std::string> values)
{
    std::string out;
    auto next = values.begin();
    for (const char* p = tmpl ? tmpl : ""; *p; ++p) {
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
            if (next != values.end())
                out += neb::CJsonObject::Escape(*next++);
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

int kSealServerClient::TestSealSvr(const std::string& serverUrl)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::TestSealSvr");
    Answer answer;
    const int result = Post(serverUrl + "/test", std::string(), answer, false);
    if (answer.stage == Answer::NotJson)
        K_TRACE_CLOSE(trace, " end K_FALSE");
    return result;
}

int kSealServerClient::GetSealRenewalUrl(std::string& out)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::GetSealRenewalUrl");
    out.clear();
    int result = K_OK;
    if (!kRuntime::offlineWork()) {
        Answer answer;
        result = Post(url(kServerInfoPath), std::string(), answer);
        neb::CJsonObject data;
        if (answer.stage == Answer::Transport)
            kModuleTexts::lastSealSvrError() = kNetworkFailed;
        else if (answer.stage == Answer::NotJson)
            K_TRACE_CLOSE(trace, " end -- K_FALSE");
        else if (answer.stage == Answer::Accepted && answer.data(data))
            out = data.ValueText("renewalUrl");
    }
    if (out.empty())
        out = kSettings::current().text("SealRenewalUrl");
    return result;
}

const std::vector<std::string>& kSealServerClient::lenientCertCodes()
{
    static const std::vector<std::string> codes{"12050", "12051", "12053"};
    return codes;
}

int kSealServerClient::VerifyCert(const std::string& certB64, const std::string& date, bool lenient,
                                  std::string* code)
{
    return check("/client/platform/verifyCert", fill(kVerifyCertTemplate, {certB64, date}), lenient, code);
}

int kSealServerClient::VerifySealData(const std::string& sealB64, const std::string& date,
                                      std::string* code)
{
    return check("/client/platform/verifySealData", fill(kVerifySealTemplate, {sealB64, date}), false, code);
}

int kSealServerClient::VerifySealDataGeneral(const std::string& sealCode, const std::string& validStart,
                                             const std::string& validEnd, std::string* code)
{
    return check("/client/platform/verifySealDataGeneral",
                 fill(kVerifyGeneralTemplate, {sealCode, validStart, validEnd}), false, code);
}
