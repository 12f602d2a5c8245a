// The link rule as a table of addresses, and the net peer applying it to the host libcurl reads,
// before anything is connected; client certificates for servers that ask for one. Nothing here
// sends a byte beyond the loopback address: "0.0.0.0" as a destination is this machine.
#include "kServerLink.h"

#include <string>

#include <gtest/gtest.h>

#include "kLoopbackServer.h"
#include "kNetPlugin.h"
#include "kRawServer.h"
#include "kSettings.h"

namespace {

using Verdict = kServerLink::Verdict;

std::string fixture(const char* name) { return KSEAL_SOURCE_DIR "/tests/fixtures/tls/" + std::string(name); }

const char* name(Verdict v)
{
    return v == Verdict::Allowed ? "Allowed" : v == Verdict::PlainRefused ? "PlainRefused" : "Malformed";
}

TEST(ServerLink, AddressesAsTheRuleReadsThem)
{
    const struct
    {
        std::string url;
        Verdict strict;    // AllowPlainHttp off
        Verdict permitted; // AllowPlainHttp on
    } cases[] = {
        // Loopback hosts over plain http.
        {"http://127.0.0.1:8080", Verdict::Allowed, Verdict::Allowed},
        {"http://127.0.0.1", Verdict::Allowed, Verdict::Allowed},
        {"http://127.255.255.254:1/client/user/info?x=1#f", Verdict::Allowed, Verdict::Allowed},
        {"HTTP://127.0.0.1:65535/", Verdict::Allowed, Verdict::Allowed},
        {"http://localhost:8080", Verdict::Allowed, Verdict::Allowed},
        {"http://LocalHost/", Verdict::Allowed, Verdict::Allowed},
        {"http://[::1]:8080/", Verdict::Allowed, Verdict::Allowed},
        {"http://[0:0:0:0:0:0:0:1]/", Verdict::Allowed, Verdict::Allowed},
        {"http://[::ffff:127.0.0.1]/", Verdict::Allowed, Verdict::Allowed},
        {"http://[::FFFF:7f00:2]:80/", Verdict::Allowed, Verdict::Allowed},
        // https goes anywhere: TLS verification decides.
        {"https://seal.example.com/", Verdict::Allowed, Verdict::Allowed},
        {"HTTPS://10.0.0.1:8443/api", Verdict::Allowed, Verdict::Allowed},
        {"https://[2001:db8::1]/", Verdict::Allowed, Verdict::Allowed},
        // Plain http to other hosts, also those that only look like loopback to some readers.
        {"http://seal.example.com/", Verdict::PlainRefused, Verdict::Allowed},
        {"http://10.0.0.1:8080", Verdict::PlainRefused, Verdict::Allowed},
        {"http://0.0.0.0:8080", Verdict::PlainRefused, Verdict::Allowed},
        {"http://[::]/", Verdict::PlainRefused, Verdict::Allowed},
        {"http://[::2]/", Verdict::PlainRefused, Verdict::Allowed},
        {"http://[::ffff:10.0.0.1]/", Verdict::PlainRefused, Verdict::Allowed},
        {"http://[::127.0.0.1]/", Verdict::PlainRefused, Verdict::Allowed},
        {"http://127.0.0.1.example.com/", Verdict::PlainRefused, Verdict::Allowed},
        {"http://localhost.example.com/", Verdict::PlainRefused, Verdict::Allowed},
        {"http://localhost./", Verdict::PlainRefused, Verdict::Allowed},
        {"http://2130706433/", Verdict::PlainRefused, Verdict::Allowed},
        {"http://127.1/", Verdict::PlainRefused, Verdict::Allowed},
        {"http://0x7f.0.0.1/", Verdict::PlainRefused, Verdict::Allowed},
        {"http://0177.0.0.1/", Verdict::PlainRefused, Verdict::Allowed},
        {"http://127.000.000.001/", Verdict::PlainRefused, Verdict::Allowed},
        // What follows '#', '?' or '/' is not the host.
        {"http://seal.example#@127.0.0.1/", Verdict::PlainRefused, Verdict::Allowed},
        {"http://seal.example?@127.0.0.1", Verdict::PlainRefused, Verdict::Allowed},
        {"http://seal.example/@127.0.0.1", Verdict::PlainRefused, Verdict::Allowed},
        // Read differently by different URL readers, or not an address at all: never taken.
        {"http://127.0.0.1@seal.example/", Verdict::Malformed, Verdict::Malformed},
        {"http://user:pw@127.0.0.1/", Verdict::Malformed, Verdict::Malformed},
        {"http://127.0.0.1:80@seal.example", Verdict::Malformed, Verdict::Malformed},
        {"https://user@seal.example/", Verdict::Malformed, Verdict::Malformed},
        {"http://127.0.0.1\\@seal.example/", Verdict::Malformed, Verdict::Malformed},
        {"http:\\\\127.0.0.1\\", Verdict::Malformed, Verdict::Malformed},
        {"http://%31%32%37.0.0.1/", Verdict::Malformed, Verdict::Malformed},
        {"http://[fe80::1%25lo]/", Verdict::Malformed, Verdict::Malformed},
        {"http://127.0.0.1 /", Verdict::Malformed, Verdict::Malformed},
        {" http://127.0.0.1", Verdict::Malformed, Verdict::Malformed},
        {"http://127.0.0.1\t", Verdict::Malformed, Verdict::Malformed},
        {"http://127.0.0.1\n.seal.example", Verdict::Malformed, Verdict::Malformed},
        {std::string("http://127.0.0.1\0.seal.example", 30), Verdict::Malformed, Verdict::Malformed},
        {"http://h\xc3\xa9.example/", Verdict::Malformed, Verdict::Malformed},
        {"http://bad_host/", Verdict::Malformed, Verdict::Malformed},
        {"http:/127.0.0.1/", Verdict::Malformed, Verdict::Malformed},
        {"http:///127.0.0.1/", Verdict::Malformed, Verdict::Malformed},
        {"127.0.0.1:8080", Verdict::Malformed, Verdict::Malformed},
        {"", Verdict::Malformed, Verdict::Malformed},
        {"/client/user/info", Verdict::Malformed, Verdict::Malformed},
        {"ftp://127.0.0.1/", Verdict::Malformed, Verdict::Malformed},
        {"file:///etc/passwd", Verdict::Malformed, Verdict::Malformed},
        {"httpx://127.0.0.1/", Verdict::Malformed, Verdict::Malformed},
        {"http://127.0.0.1:/", Verdict::Malformed, Verdict::Malformed},
        {"http://127.0.0.1:0/", Verdict::Malformed, Verdict::Malformed},
        {"http://127.0.0.1:65536/", Verdict::Malformed, Verdict::Malformed},
        {"http://127.0.0.1:123456/", Verdict::Malformed, Verdict::Malformed},
        {"http://127.0.0.1:80x/", Verdict::Malformed, Verdict::Malformed},
        {"http://127.0.0.1:80:81/", Verdict::Malformed, Verdict::Malformed},
        {"http://[::1/", Verdict::Malformed, Verdict::Malformed},
        {"http://[::1]x/", Verdict::Malformed, Verdict::Malformed},
        {"http://[127.0.0.1]/", Verdict::Malformed, Verdict::Malformed},
        {"http://[]/", Verdict::Malformed, Verdict::Malformed},
        {"http://:8080/", Verdict::Malformed, Verdict::Malformed},
        {"http://" + std::string(254, 'a') + "/", Verdict::Malformed, Verdict::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.url + "'");
        EXPECT_STREQ(name(kServerLink::check(c.url, false)), name(c.strict));
        EXPECT_STREQ(name(kServerLink::check(c.url, true)), name(c.permitted));
    }
    // The longest host name is still one.
    EXPECT_EQ(kServerLink::check("https://" + std::string(253, 'a') + "/", false), Verdict::Allowed);
}

// The form the net peer uses: scheme and host as libcurl's reader gives them.
TEST(ServerLink, SchemeAndHostAlreadySplit)
{
    const struct
    {
        const char* scheme;
        const char* host;
        Verdict verdict;
    } cases[] = {
        {"http", "127.0.0.1", Verdict::Allowed},
        {"HTTP", "[::1]", Verdict::Allowed},
        {"http", "[::ffff:127.0.0.2]", Verdict::Allowed},
        {"http", "localhost", Verdict::Allowed},
        {"https", "seal.example", Verdict::Allowed},
        {"http", "0.0.0.0", Verdict::PlainRefused},
        {"http", "::1", Verdict::PlainRefused}, // an IPv6 host comes in brackets
        {"http", "", Verdict::Malformed},
        {"ftp", "127.0.0.1", Verdict::Malformed},
        {"", "127.0.0.1", Verdict::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.host);
        EXPECT_STREQ(name(kServerLink::check(c.scheme, c.host, false)), name(c.verdict));
    }
}

kNetPlugin::Options quick()
{
    kNetPlugin::Options o;
    o.connectTimeoutSeconds = 1;
    o.totalTimeoutSeconds = 2;
    return o;
}

// Refused before a connection is made: the listener on this machine that "0.0.0.0" reaches sees
// nothing, unless the options allow plain http, when the same request arrives.
TEST(ServerLinkPeer, PlainHttpToAnotherHostConnectsNowhere)
{
    kRawServer listener(kRawServer::Mode::Drop, 2000);
    ASSERT_GT(listener.port(), 0);
    const std::string port = std::to_string(listener.port());
    const struct
    {
        std::string url;
        Verdict verdict;
    } cases[] = {
        {"http://0.0.0.0:" + port + "/client/user/info", Verdict::PlainRefused},
        {"http://user@0.0.0.0:" + port + "/", Verdict::PlainRefused},
        {"HTTP://0.0.0.0:" + port + "/", Verdict::PlainRefused},
        {"0.0.0.0:" + port, Verdict::Malformed},
        {"gopher://127.0.0.1:" + port + "/", Verdict::Malformed},
    };
    kNetPlugin strict(&quick);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(strict.HttpRequest(c.url.c_str(), "POST", "secret", 6, ""), nullptr);
        EXPECT_STREQ(name(strict.lastLinkVerdict()), name(c.verdict));
        EXPECT_EQ(strict.lastTransferResult(), -1);
        EXPECT_EQ(listener.accepted(), 0);
    }
    kNetPlugin permitted([] {
        kNetPlugin::Options o = quick();
        o.allowPlainHttp = true;
        return o;
    });
    EXPECT_EQ(permitted.HttpRequest(("http://0.0.0.0:" + port + "/").c_str(), "POST", "x", 1, ""), nullptr);
    EXPECT_EQ(permitted.lastLinkVerdict(), Verdict::Allowed);
    EXPECT_EQ(listener.accepted(), 1) << "allowed, the request is made";
}

// A server that asks for a client certificate from its CA answers only a peer that shows one.
TEST(ServerLinkPeer, ClientCertificatesForMutualTls)
{
    kLoopbackServer server([](const httplib::Request&, httplib::Response& response) { response.set_content("mtls", "text/plain"); },
                           fixture("server.pem"), fixture("server.key"), fixture("client_ca.pem"));
    ASSERT_TRUE(server.running());
    const struct
    {
        const char* name;
        std::string cert;
        std::string key;
        bool answered;
    } cases[] = {
        {"certificate and key", fixture("client.pem"), fixture("client.key"), true},
        {"both in one file", fixture("client_combined.pem"), "", true},
        {"no certificate", "", "", false},
        {"a certificate of another CA", fixture("stranger_client.pem"), fixture("stranger_client.key"), false},
        {"the certificate with another key", fixture("client.pem"), fixture("stranger_client.key"), false},
        {"a key alone", "", fixture("client.key"), false},
        {"certificate file missing", fixture("no-such.pem"), fixture("client.key"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cert = c.cert;
        const std::string key = c.key;
        kNetPlugin peer([cert, key] {
            kNetPlugin::Options o = quick();
            o.caFile = fixture("ca.pem");
            o.clientCertFile = cert;
            o.clientKeyFile = key;
            return o;
        });
        NetResponse* r = peer.HttpRequest((server.base() + "/").c_str(), "POST", "x", 1, "");
        EXPECT_EQ(r != nullptr, c.answered);
        if (r) {
            EXPECT_EQ(std::string(r->body, static_cast<std::size_t>(r->bodyLength)), "mtls");
        }
        peer.FreeResponse(r);
    }
    EXPECT_EQ(server.requests().size(), 2u) << "only the peers with the right certificate got a request through";
}

TEST(ServerLinkPeer, OptionsFromTheSettings)
{
    const kNetPlugin::Options set = kNetPlugin::optionsFrom(kSettings::of({{"ServerClientCert", "/etc/c.pem"},
                                                                          {"ServerClientKey", "/etc/c.key"},
                                                                          {"AllowPlainHttp", "TRUE"}}));
    EXPECT_EQ(set.clientCertFile, "/etc/c.pem");
    EXPECT_EQ(set.clientKeyFile, "/etc/c.key");
    EXPECT_TRUE(set.allowPlainHttp);
    // Relative files are refused by the table, and plain http stays off unless a flag says on.
    const kNetPlugin::Options refused = kNetPlugin::optionsFrom(
        kSettings::of({{"ServerClientCert", "c.pem"}, {"ServerClientKey", "c.key"}, {"AllowPlainHttp", "yes"}}));
    EXPECT_EQ(refused.clientCertFile, "");
    EXPECT_EQ(refused.clientKeyFile, "");
    EXPECT_FALSE(refused.allowPlainHttp);
    EXPECT_FALSE(kNetPlugin::Options().allowPlainHttp);
}

} // namespace
