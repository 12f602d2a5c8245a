// One request body through the seal server's handler, transport layer included: the first
// byte picks the endpoint (low bits) and whether the rest is sealed with the transport key
// (high bit); the answer must be one of the documented forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CJsonObject.h"
#include "kSealServerInProcess.h"

namespace {

const char* const kPaths[] = {
    "/test", "/client/platform/serverInfo", "/client/user/info", "/client/user/seals", "/client/user/cert",
    "/client/user/sealAuthority", "/client/user/sureUkeyId", "/client/user/updatePwd", "/client/user/verifyPwd",
    "/client/user/sign", "/client/user/saveStampLog", "/client/platform/verifyCert",
    "/client/platform/verifySealData", "/client/platform/verifySealDataGeneral",
};
constexpr size_t kPathCount = sizeof kPaths / sizeof kPaths[0];

kSealServerInProcess* g_server = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_server = new kSealServerInProcess;
    if (!g_server->ready())
        std::abort();
    // The temporary database goes with the process.
    std::atexit([] {
        delete g_server;
        g_server = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const char* path = kPaths[(data[0] & 0x7F) % kPathCount];
    const bool sealed = (data[0] & 0x80) != 0;
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (sealed)
        body = kSealServerHandler::sealBody(g_server->key(), body);
    const kSealServerHandler::Reply reply = g_server->handler().handle(path, body);
    const bool test = path == std::string("/test");
    if (test) {
        if (reply.status != 200)
            std::abort();
        return 0;
    }
    // Bytes that were not sealed under the key never open.
    if (!sealed) {
        if (reply.status != 400)
            std::abort();
        return 0;
    }
    std::string plain;
    neb::CJsonObject answer;
    if (reply.status != 200 || !kSealServerHandler::openBody(g_server->key(), reply.body, plain) || !answer.Parse(plain)
        || answer.ValueText("code").empty())
        std::abort();
    return 0;
}
