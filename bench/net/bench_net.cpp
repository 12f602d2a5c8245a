// Benchmarks of the seal-server path beside the raw primitive in the same run: a POST through
// the net peer beside a bare libcurl easy handle, the sealed request beside the plain one, and
// the server's sign endpoint beside PBKDF2 plus an SM2 signature in OpenSSL.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "kLoopbackServer.h"
#include "kModuleTexts.h"
#include "kNetPlugin.h"
#include "kOsslHandles.h"
#include "kPasswordVault.h"
#include "kRuntime.h"
#include "kSealServerClient.h"
#include "kSealServerHandler.h"
#include "kSealServerInProcess.h"
#include "kServerCrypto.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"

namespace {

constexpr std::size_t kBodyLen = 1024;

// Echoes the body, sealed bodies included, so both benchmarks move the same bytes.
kLoopbackServer& echo()
{
    static kLoopbackServer server([](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.body, "application/octet-stream");
    });
    return server;
}

void BM_NetPeerPost(benchmark::State& state)
{
    kNetPlugin peer([] { return kNetPlugin::Options(); });
    const std::string url = echo().base() + "/echo";
    const std::string body(kBodyLen, 'b');
    for (auto _ : state) {
        NetResponse* r = peer.HttpRequest(url.c_str(), "POST", body.data(), static_cast<int>(body.size()),
                                          "Content-Type: application/json\r\n");
        if (!r || r->bodyLength != static_cast<int>(kBodyLen))
            state.SkipWithError("no answer");
        peer.FreeResponse(r);
    }
}

size_t collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The same request on a bare easy handle: what libcurl and the loopback cost by themselves.
void BM_RawCurlPost(benchmark::State& state)
{
    const std::string url = echo().base() + "/echo";
    const std::string body(kBodyLen, 'b');
    for (auto _ : state) {
        CURL* h = curl_easy_init();
        std::string answer;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
        if (curl_easy_perform(h) != CURLE_OK || answer.size() != kBodyLen)
            state.SkipWithError("no answer");
        curl_slist_free_all(headers);
        curl_easy_cleanup(h);
    }
}

// SendSecureRequest: seal, POST, open; beside BM_NetPeerPost it shows the transport cipher.
void BM_SecureRequest(benchmark::State& state)
{
    kTestHost host;
    kUtilityPlugin utility;
    kNetPlugin net([] { return kNetPlugin::Options(); });
    host.add(&utility);
    host.add(&net);
    host.install();
    kRuntime::preparePeerPlugins();
    // The echo returns the sealed request, which opens as the request itself.
    const std::string url = echo().base() + "/echo";
    const std::string body(kBodyLen, 'b');
    std::string out;
    for (auto _ : state) {
        if (kSealServerClient::SendSecureRequest(out, url, "POST", body, std::string()) != 0 || out != body)
            state.SkipWithError("no answer");
    }
    kRuntime::setTransportKey(QByteArray());
}

// The sign endpoint at the production password cost: open the request, check the password
// (PBKDF2, 210000 rounds), unseal the key, sign, seal the answer.
void BM_ServerSign(benchmark::State& state)
{
    kSealServerInProcess server({{"demo", "pass"}}, kPasswordVault::kIterations);
    if (!server.ready()) {
        state.SkipWithError("no server");
        return;
    }
    const std::string request = kSealServerHandler::sealBody(
        server.key(), R"({"userAccount":"demo","appKey":"","softType":"","password":"pass","data":"AAECAwQFBgcICQ=="})");
    for (auto _ : state) {
        const kSealServerHandler::Reply reply = server.handler().handle("/client/user/sign", request);
        if (reply.status != 200)
            state.SkipWithError("refused");
    }
}

// Its two costly steps in raw OpenSSL: the same PBKDF2 and one SM2 signature.
void BM_Pbkdf2AndSm2Sign(benchmark::State& state)
{
    kOssl<EVP_PKEY> key = kServerCrypto::generateSm2Key();
    const unsigned char salt[16] = {1};
    unsigned char derived[64];
    const QByteArray data = QByteArray::fromBase64("AAECAwQFBgcICQ==");
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC("pass", 4, salt, sizeof salt, kPasswordVault::kIterations, EVP_sha512(), sizeof derived,
                          derived);
        benchmark::DoNotOptimize(kServerCrypto::sm2Sign(key.get(), data, "4427093696512046"));
    }
}

} // namespace

BENCHMARK(BM_NetPeerPost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawCurlPost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecureRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServerSign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pbkdf2AndSm2Sign)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
