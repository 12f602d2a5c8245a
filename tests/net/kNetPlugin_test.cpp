// The net peer against loopback servers: requests as sent, answers as received, and every way a
// request can get no answer within its time-out.
#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "kLoopbackServer.h"
#include "kNetPlugin.h"
#include "kRawServer.h"
#include "kSettings.h"
#include "kTestConfig.h"
#include "kTestHost.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kConnectTimeout = 1;
constexpr long kTotalTimeout = 2;

std::string fixture(const char* name) { return KSEAL_SOURCE_DIR "/tests/fixtures/tls/" + std::string(name); }

kNetPlugin::Options shortTimeouts(std::size_t cap = std::size_t(64) << 20)
{
    kNetPlugin::Options o;
    o.connectTimeoutSeconds = kConnectTimeout;
    o.totalTimeoutSeconds = kTotalTimeout;
    o.maxBodyBytes = cap;
    return o;
}

// Frees the record on scope exit, so a failing expectation leaks nothing.
struct Answer
{
    kNetPlugin& peer;
    NetResponse* record;
    ~Answer() { peer.FreeResponse(record); }
    std::string body() const { return record && record->body ? std::string(record->body, record->bodyLength) : std::string(); }
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(kNetPlugin, RequestArrivesAsGivenAndTheAnswerAsSent)
{
    kLoopbackServer server([](const httplib::Request& request, httplib::Response& response) {
        response.status = request.path == "/missing" ? 404 : 200;
        response.set_content(std::string("an\0swer", 7), "application/octet-stream");
    });
    ASSERT_TRUE(server.running());
    kNetPlugin peer([] { return shortTimeouts(); });
    const std::string body("bo\0dy\r\n", 7);
    {
        Answer a{peer, peer.HttpRequest((server.base() + "/client/x?q=1").c_str(), "POST", body.data(),
                                        static_cast<int>(body.size()), "X-One: 1\r\n\r\nX-Two: two\n")};
        ASSERT_NE(a.record, nullptr);
        EXPECT_EQ(a.record->status, 200);
        EXPECT_EQ(a.record->bodyLength, 7);
        EXPECT_EQ(a.body(), std::string("an\0swer", 7));
        EXPECT_EQ(a.record->body[a.record->bodyLength], '\0');
        EXPECT_EQ(peer.liveResponses(), 1u);
    }
    EXPECT_EQ(peer.liveResponses(), 0u);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/client/x");
    EXPECT_EQ(seen[0].body, body);
    EXPECT_EQ(seen[0].headers.find("X-One")->second, "1");
    EXPECT_EQ(seen[0].headers.find("X-Two")->second, "two");
    // No "Expect: 100-continue" round trip before the body.
    EXPECT_EQ(seen[0].headers.count("Expect"), 0u);

    struct Case
    {
        const char* method;
        const char* path;
        int status;
    } cases[] = {{"GET", "/a", 200}, {"PUT", "/b", 200}, {"DELETE", "/c", 200}, {"POST", "/missing", 404}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Answer a{peer, peer.HttpRequest((server.base() + c.path).c_str(), c.method, nullptr, 0, nullptr)};
        ASSERT_NE(a.record, nullptr);
        EXPECT_EQ(a.record->status, c.status);
        EXPECT_EQ(server.requests().back().method, c.method);
    }
}

TEST(kNetPlugin, StatusesComeBackAndRedirectsAreNotFollowed)
{
    kLoopbackServer server([](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/moved") {
            response.status = 302;
            response.set_header("Location", "/target");
        } else if (request.path == "/fail") {
            response.status = 500;
            response.set_content("{\"code\":\"1\"}", "application/json");
        } else if (request.path == "/empty") {
            response.status = 200;
        } else {
            response.status = 200;
            response.set_content("target", "text/plain");
        }
    });
    kNetPlugin peer([] { return shortTimeouts(); });
    Answer moved{peer, peer.HttpRequest((server.base() + "/moved").c_str(), "POST", "x", 1, "")};
    ASSERT_NE(moved.record, nullptr);
    EXPECT_EQ(moved.record->status, 302);
    Answer failed{peer, peer.HttpRequest((server.base() + "/fail").c_str(), "POST", "x", 1, "")};
    ASSERT_NE(failed.record, nullptr);
    EXPECT_EQ(failed.record->status, 500);
    Answer empty{peer, peer.HttpRequest((server.base() + "/empty").c_str(), "POST", "", 0, "")};
    ASSERT_NE(empty.record, nullptr);
    EXPECT_EQ(empty.record->bodyLength, 0);
    EXPECT_EQ(empty.record->body, nullptr);
    for (const auto& seen : server.requests())
        EXPECT_NE(seen.path, "/target");
}

TEST(kNetPlugin, AnswerBodyIsCappedAtTheLimit)
{
    constexpr std::size_t kCap = 1000;
    kLoopbackServer server([](const httplib::Request& request, httplib::Response& response) {
        const std::size_t n = std::stoul(request.get_param_value("n"));
        if (request.has_param("chunked")) {
            // No length announced: the cap must hold while the bytes stream in.
            response.set_chunked_content_provider("application/octet-stream",
                                                  [n](size_t, httplib::DataSink& sink) {
                                                      const std::string part(100, 'c');
                                                      for (std::size_t sent = 0; sent < n; sent += part.size())
                                                          if (!sink.write(part.data(), std::min(part.size(), n - sent)))
                                                              return false;
                                                      sink.done();
                                                      return true;
                                                  });
        } else {
            response.set_content(std::string(n, 'b'), "application/octet-stream");
        }
    });
    kNetPlugin peer([] { return shortTimeouts(kCap); });
    struct Case
    {
        std::size_t size;
        bool chunked;
        bool answered;
    } cases[] = {{kCap, false, true}, {kCap + 1, false, false}, {kCap, true, true}, {kCap + 1, true, false},
                 {100 * kCap, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : ""));
        const std::string url = server.base() + "/?n=" + std::to_string(c.size) + (c.chunked ? "&chunked=1" : "");
        Answer a{peer, peer.HttpRequest(url.c_str(), "GET", nullptr, 0, "")};
        EXPECT_EQ(a.record != nullptr, c.answered);
        if (a.record) {
            EXPECT_EQ(static_cast<std::size_t>(a.record->bodyLength), c.size);
        }
    }
}

TEST(kNetPlugin, ArgumentsThatCannotMakeARequestGetNoAnswer)
{
    kLoopbackServer server([](const httplib::Request&, httplib::Response& response) { response.status = 200; });
    kNetPlugin peer([] { return shortTimeouts(); });
    const std::string url = server.base() + "/";
    struct Case
    {
        const char* name;
        const char* url;
        const char* method;
        const char* body;
        int length;
    } cases[] = {
        {"null url", nullptr, "POST", "x", 1},
        {"empty url", "", "POST", "x", 1},
        {"null method", url.c_str(), nullptr, "x", 1},
        {"empty method", url.c_str(), "", "x", 1},
        {"lower-case method", url.c_str(), "post", "x", 1},
        {"method with a blank", url.c_str(), "PO ST", "x", 1},
        {"method with a line break", url.c_str(), "GET\r\nX", "x", 1},
        {"17-letter method", url.c_str(), "ABCDEFGHIJKLMNOPQ", "x", 1},
        {"negative length", url.c_str(), "POST", "x", -1},
        {"length without bytes", url.c_str(), "POST", nullptr, 5},
        {"other scheme", "ftp://127.0.0.1/", "POST", "x", 1},
        {"file scheme", "file:///etc/hostname", "GET", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(peer.HttpRequest(c.url, c.method, c.body, c.length, ""), nullptr);
    }
    EXPECT_TRUE(server.requests().empty());
    // The longest method that is allowed still goes out.
    Answer longest{peer, peer.HttpRequest(url.c_str(), "ABCDEFGHIJKLMNOP", nullptr, 0, "")};
    EXPECT_NE(longest.record, nullptr);
}

TEST(kNetPlugin, FreeResponseTakesBackOnlyItsOwnRecords)
{
    kLoopbackServer server([](const httplib::Request&, httplib::Response& response) { response.set_content("x", "text/plain"); });
    kNetPlugin peer([] { return shortTimeouts(); });
    NetResponse* record = peer.HttpRequest((server.base() + "/").c_str(), "GET", nullptr, 0, "");
    ASSERT_NE(record, nullptr);
    NetResponse foreign{200, nullptr, 0};
    peer.FreeResponse(nullptr);
    peer.FreeResponse(&foreign);
    EXPECT_EQ(peer.liveResponses(), 1u);
    peer.FreeResponse(record);
    peer.FreeResponse(record); // already given back: ignored
    EXPECT_EQ(peer.liveResponses(), 0u);
}

// Each fault ends with no answer, after about the time-out at the most.
TEST(kNetPlugin, NoAnswerWithinTheTimeOut)
{
    kNetPlugin peer([] { return shortTimeouts(); });
    const auto timed = [&peer](const std::string& url, double& seconds) {
        const auto start = Clock::now();
        NetResponse* r = peer.HttpRequest(url.c_str(), "POST", "{}", 2, "");
        seconds = secondsSince(start);
        peer.FreeResponse(r);
        return r;
    };
    double seconds = 0;
    const int unused = kRawServer::unusedPort();
    ASSERT_GT(unused, 0);
    EXPECT_EQ(timed("http://127.0.0.1:" + std::to_string(unused) + "/", seconds), nullptr);
    EXPECT_LT(seconds, kConnectTimeout + 1.0) << "refused";
    EXPECT_EQ(peer.lastTransferResult(), CURLE_COULDNT_CONNECT);

    {
        kRawServer hung(kRawServer::Mode::Hold);
        ASSERT_GT(hung.port(), 0);
        EXPECT_EQ(timed("http://127.0.0.1:" + std::to_string(hung.port()) + "/", seconds), nullptr);
        EXPECT_GE(seconds, kTotalTimeout - 0.2) << "accepted, never answered";
        EXPECT_LT(seconds, kTotalTimeout + 1.5) << "accepted, never answered";
        EXPECT_EQ(peer.lastTransferResult(), CURLE_OPERATION_TIMEDOUT);
        EXPECT_EQ(hung.accepted(), 1);
        EXPECT_EQ(hung.released(), 0) << "the peer's own time-out ended the wait";
    }
    {
        kRawServer backlog(kRawServer::Mode::NeverAccept);
        ASSERT_GT(backlog.port(), 0);
        EXPECT_EQ(timed("http://127.0.0.1:" + std::to_string(backlog.port()) + "/", seconds), nullptr);
        EXPECT_LT(seconds, kTotalTimeout + 1.5) << "never accepted";
        EXPECT_EQ(backlog.released(), 0) << "the peer's own time-out ended the wait";
    }
    {
        kRawServer dropping(kRawServer::Mode::Drop);
        EXPECT_EQ(timed("http://127.0.0.1:" + std::to_string(dropping.port()) + "/", seconds), nullptr);
        EXPECT_LT(seconds, 1.0) << "connection reset mid-request";
    }
}

TEST(kNetPlugin, ServerKilledMidRequestGivesNoAnswer)
{
    int port = 0;
    const int listener = kRawServer::listenOnly(port);
    ASSERT_GE(listener, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here: accept, read the request, die.
        const int fd = ::accept(listener, nullptr, nullptr);
        char buffer[256];
        if (fd >= 0)
            (void)::read(fd, buffer, sizeof buffer);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    ::close(listener);
    kNetPlugin peer([] { return shortTimeouts(); });
    const auto start = Clock::now();
    NetResponse* r = peer.HttpRequest(("http://127.0.0.1:" + std::to_string(port) + "/").c_str(), "POST", "{}", 2, "");
    const double seconds = secondsSince(start);
    peer.FreeResponse(r);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(r, nullptr);
    EXPECT_LT(seconds, kTotalTimeout + 1.0);
}

TEST(kNetPlugin, HttpsVerifiesThePeerAgainstTheConfiguredCa)
{
    kLoopbackServer server([](const httplib::Request&, httplib::Response& response) { response.set_content("tls", "text/plain"); },
                           fixture("server.pem"), fixture("server.key"));
    ASSERT_TRUE(server.running());
    struct Case
    {
        const char* name;
        std::string caFile;
        std::string host;
        bool answered;
        int result;
    } cases[] = {
        {"configured CA", fixture("ca.pem"), "127.0.0.1", true, CURLE_OK},
        {"name in the certificate", fixture("ca.pem"), "localhost", true, CURLE_OK},
        {"another CA", fixture("other_ca.pem"), "127.0.0.1", false, CURLE_PEER_FAILED_VERIFICATION},
        {"system store", "", "127.0.0.1", false, CURLE_PEER_FAILED_VERIFICATION},
        {"CA file missing", fixture("no-such-ca.pem"), "127.0.0.1", false, CURLE_SSL_CACERT_BADFILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string caFile = c.caFile;
        kNetPlugin peer([caFile] {
            kNetPlugin::Options o = shortTimeouts();
            o.caFile = caFile;
            return o;
        });
        const std::string url = "https://" + c.host + ":" + std::to_string(server.port()) + "/";
        Answer a{peer, peer.HttpRequest(url.c_str(), "POST", "x", 1, "")};
        EXPECT_EQ(a.record != nullptr, c.answered);
        if (a.record) {
            EXPECT_EQ(a.body(), "tls");
        }
        EXPECT_EQ(peer.lastTransferResult(), c.result);
    }
}

// The time-outs are Number settings of the table: a number is cut into 1..3600 seconds (so a
// zero never reaches curl, where it would mean no time-out at all); anything else keeps the
// table's fallback.
TEST(kNetPlugin, OptionsFromSettingsReadAsTheTableReadsThem)
{
    struct Case
    {
        const char* connect;
        const char* total;
        long expectConnect;
        long expectTotal;
    } cases[] = {
        {"", "", 5, 30},
        {"2", "7", 2, 7},
        {"0", "-3", 1, 1},
        {"1.5", "abc", 5, 30},
        {" 2", "2 ", 5, 30},
        {"3600", "3601", 3600, 3600},
        {"999999999999999999", "1000000000000000000", 3600, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.connect) + " / " + c.total);
        const kNetPlugin::Options o = kNetPlugin::optionsFrom(kSettings::of(
            {{"NetConnectTimeout", c.connect}, {"NetTimeout", c.total}, {"ServerCAFile", "ca.pem"}}));
        EXPECT_EQ(o.connectTimeoutSeconds, c.expectConnect);
        EXPECT_EQ(o.totalTimeoutSeconds, c.expectTotal);
        EXPECT_EQ(o.caFile, "ca.pem");
        EXPECT_EQ(o.maxBodyBytes, std::size_t(64) << 20);
    }
    const kNetPlugin::Options unset;
    EXPECT_EQ(unset.connectTimeoutSeconds, 5);
    EXPECT_EQ(unset.totalTimeoutSeconds, 30);
    EXPECT_EQ(unset.caFile, "");
}

TEST(kNetPlugin, OptionsComeFromSectionGlobalOfTheConfiguration)
{
    kTestConfig config;
    ASSERT_TRUE(config.write({{"ServerCAFile", "/etc/ssl/x.pem"}, {"NetConnectTimeout", "1"}, {"NetTimeout", "4"}}));
    const kNetPlugin::Options o = kNetPlugin::configuredOptions();
    EXPECT_EQ(o.caFile, "/etc/ssl/x.pem");
    EXPECT_EQ(o.connectTimeoutSeconds, 1);
    EXPECT_EQ(o.totalTimeoutSeconds, 4);
}

TEST(kNetPlugin, LibraryRegistersUnderItsInterfaceName)
{
    void* lib = ::dlopen(KSEAL_PLUGIN_DIR "/libkNetPlugin.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    using EntryFn = unsigned (*)(Host*);
    auto load = reinterpret_cast<EntryFn>(::dlsym(lib, "LoadPlugin"));
    auto unload = reinterpret_cast<EntryFn>(::dlsym(lib, "UnloadPlugin"));
    ASSERT_NE(load, nullptr);
    ASSERT_NE(unload, nullptr);
    kTestHost host;
    EXPECT_EQ(load(nullptr), 1u);
    EXPECT_EQ(load(&host), 0u);
    EXPECT_EQ(load(&host), 0u);
    EXPECT_EQ(host.registered, 1);
    IPlugin* found = nullptr;
    ASSERT_EQ(host.QueryPlugin("ILocalHostNetPlugin", &found), 0);
    EXPECT_NE(dynamic_cast<ILocalHostNetPlugin*>(found), nullptr);
    EXPECT_EQ(unload(&host), 0u);
    EXPECT_EQ(host.unregistered, 1);
    EXPECT_EQ(unload(&host), 0u);
    EXPECT_EQ(host.unregistered, 1);
}

} // namespace
