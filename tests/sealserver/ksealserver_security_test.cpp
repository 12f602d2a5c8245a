// The built ksealserver against clients that mean harm, on loopback: account endpoints behind
// client certificates, back-off and the log of failed logins, slow clients and one source's
// share of the workers, and no secret on its command line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include "CJsonObject.h"
#include "kCertIssuer.h"
#include "kRuntime.h"
#include "kSealServerHandler.h"
#include "kSealServerProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

const QString kTls = QStringLiteral(KSEAL_SOURCE_DIR "/tests/fixtures/tls/");

QByteArray defaultKey()
{
    return QByteArray::fromBase64(kRuntime::settingDefault(QStringLiteral("TransportKey")).toLatin1());
}

// code and message of a sealed answer; "" when there is none.
std::string post(httplib::Client& client, const QByteArray& key, const char* path, const std::string& json)
{
    const auto reply = client.Post(path, kSealServerHandler::sealBody(key, json), "application/octet-stream");
    std::string plain;
    neb::CJsonObject answer;
    if (!reply)
        return std::string();
    if (reply->status != 200 || !kSealServerHandler::openBody(key, reply->body, plain) || !answer.Parse(plain))
        return "HTTP " + std::to_string(reply->status);
    return answer.ValueText("code") + " " + answer.ValueText("message");
}

std::string verifyPwd(const std::string& account, const std::string& password)
{
    return R"({"userAccount":")" + account + R"(","appKey":"","password":")" + password + "\"}";
}

// A TCP connection to the server from a loopback address of the test's choice (all of
// 127.0.0.0/8 reaches the loopback interface); -1 on failure.
int connectFrom(const char* source, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// What the server sends (until it closes or ms pass); "closed" when it closes without a byte.
std::string receive(int fd, int ms)
{
    std::string got;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return got;
        char buffer[1024];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return got.empty() ? "closed" : got;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

// The command line the kernel shows every user for pid.
QByteArray commandLineOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A PEM key pair and certificate: a CA's own, or one it issues (P-256; clients of TLS 1.3).
struct Identity
{
    kOssl<EVP_PKEY> key;
    kOssl<X509> cert;

    static Identity make(const std::string& name, const Identity* issuer)
    {
        Identity id;
        id.key.reset(EVP_EC_gen("P-256"));
        kCertIssuer::Request r;
        r.subjectKey = id.key.get();
        r.commonName = name;
        r.notBefore = std::time(nullptr) - 3600;
        r.notAfter = std::time(nullptr) + 24 * 3600;
        r.profile = issuer ? kCertIssuer::Profile::EndEntity : kCertIssuer::Profile::Authority;
        r.keyUsage = issuer ? kCertIssuer::DigitalSignature : kCertIssuer::KeyCertSign;
        r.issuerCert = issuer ? issuer->cert.get() : nullptr;
        r.signingKey = issuer ? issuer->key.get() : id.key.get();
        id.cert = kCertIssuer::issue(r);
        return id;
    }
    bool write(const QString& certFile, const QString& keyFile) const
    {
        kOssl<BIO> c(BIO_new_file(certFile.toLocal8Bit().constData(), "w"));
        kOssl<BIO> k(BIO_new_file(keyFile.toLocal8Bit().constData(), "w"));
        return cert && c && k && PEM_write_bio_X509(c.get(), cert.get()) == 1
               && PEM_write_bio_PrivateKey(k.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    }
};

class SealServerSecurity : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(server.init("demo", "demo-pass").status, 0); }

    kSealServerProcess server;
};

// With --client-ca, a client without a certificate of that CA gets no answer from any endpoint
// that names an account without a password; one with such a certificate is answered.
TEST_F(SealServerSecurity, ClientCertificatesGuardTheAccountEndpoints)
{
    const Identity ca = Identity::make("kSeal test client CA", nullptr);
    const Identity client = Identity::make("client", &ca);
    const Identity stranger = Identity::make("stranger", nullptr);
    const Identity strangersClient = Identity::make("client", &stranger);
    ASSERT_TRUE(ca.write(server.file("client-ca.pem"), server.file("client-ca.key")));
    ASSERT_TRUE(client.write(server.file("client.pem"), server.file("client.key")));
    ASSERT_TRUE(strangersClient.write(server.file("other.pem"), server.file("other.key")));
    ASSERT_TRUE(server.start({"--tls-cert", kTls + "server.pem", "--tls-key", kTls + "server.key", "--client-ca",
                              server.file("client-ca.pem")}));
    std::string gmSeal;
    struct Endpoint
    {
        const char* path;
        std::string json;
    } endpoints[] = {
        {"/client/user/info", R"({"userAccount":"demo"})"},
        {"/client/user/cert", R"({"userAccount":"demo"})"},
        {"/client/user/seals", R"({"userAccount":"demo","appKey":"","storeType":"1","softType":""})"},
        {"/client/user/saveStampLog", ""}, // filled in with a seal of the account's once the seals are read
    };
    struct Client
    {
        const char* name;
        QString cert, key;
        bool answered;
    } clients[] = {
        {"no certificate", QString(), QString(), false},
        {"a certificate of another CA", server.file("other.pem"), server.file("other.key"), false},
        {"a certificate of the client CA", server.file("client.pem"), server.file("client.key"), true},
    };
    for (const Client& c : clients) {
        httplib::SSLClient https("127.0.0.1", server.port(), c.cert.toStdString(), c.key.toStdString());
        https.set_ca_cert_path((kTls + "ca.pem").toStdString());
        https.enable_server_certificate_verification(true);
        https.set_connection_timeout(5);
        https.set_read_timeout(5);
        for (Endpoint& e : endpoints) {
            SCOPED_TRACE(std::string(c.name) + " " + e.path);
            if (e.json.empty())
                e.json = R"({"userAccount":"demo","sealCode":"S","sealName":"N","docId":"D","docName":"D","appKey":"","documentType":"pdf","softType":""})";
            const auto reply = https.Post(e.path, kSealServerHandler::sealBody(defaultKey(), e.json), "application/octet-stream");
            EXPECT_EQ(static_cast<bool>(reply), c.answered);
            if (reply) {
                EXPECT_EQ(reply->status, 200);
            }
        }
    }
    EXPECT_EQ(server.stop(), 0);
}

// Ten wrong passwords over HTTP: each is one line on the server's standard error naming the
// account and the client's address and never the password; the next check waits, even with the
// right password, and succeeds once the wait is over.
TEST_F(SealServerSecurity, WrongPasswordsBackOffAndAreLogged)
{
    ASSERT_TRUE(server.start());
    httplib::Client http("127.0.0.1", server.port());
    http.set_read_timeout(10);
    const QByteArray key = defaultKey();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(post(http, key, "/client/user/verifyPwd", verifyPwd("demo", "guess-" + std::to_string(i))),
                  "10401 account or password is wrong");
    const std::string waiting = post(http, key, "/client/user/verifyPwd", verifyPwd("demo", "demo-pass"));
    EXPECT_EQ(waiting.rfind("10401 too many failed logins: try again in ", 0), 0u) << waiting;

    QProcess& p = *server.process();
    p.setReadChannel(QProcess::StandardError);
    QByteArray log;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (log.count("failed login") < 10 && Clock::now() < until) {
        p.waitForReadyRead(100);
        log += p.readAllStandardError();
    }
    const QList<QByteArray> lines = log.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 10) << log.toStdString();
    for (const QByteArray& line : lines) {
        EXPECT_TRUE(line.contains("ksealserver: failed login: account \"demo\" from 127.0.0.1")) << line.toStdString();
        EXPECT_FALSE(line.contains("guess")) << line.toStdString();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(post(http, key, "/client/user/verifyPwd", verifyPwd("demo", "demo-pass")), "0 success");
    EXPECT_EQ(server.stop(), 0);
}

// Eight clients that send a request's header one byte every four seconds do not keep a ninth
// from being served at once, and each of them is cut off at the header deadline (10 s).
TEST_F(SealServerSecurity, EightSlowClientsDoNotStopANinth)
{
    ASSERT_TRUE(server.start());
    constexpr int kSlow = 8;
    const std::string header = "POST /client/user/info HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\n";
    std::atomic<int> connected{0}, cut{0};
    std::vector<double> heldSeconds(kSlow, 0.0);
    std::vector<std::thread> slow;
    for (int i = 0; i < kSlow; ++i)
        slow.emplace_back([&, i] {
            const int fd = connectFrom("127.0.0.1", server.port());
            if (fd < 0)
                return;
            ++connected;
            const auto start = Clock::now();
            // At most 30 s: the test fails rather than hangs if the server never cuts them.
            for (std::size_t sent = 0; sent < header.size() && Clock::now() - start < std::chrono::seconds(30); ++sent) {
                if (::send(fd, &header[sent], 1, MSG_NOSIGNAL) != 1 || receive(fd, 4000) == "closed") {
                    ++cut;
                    break;
                }
            }
            heldSeconds[static_cast<std::size_t>(i)] = std::chrono::duration<double>(Clock::now() - start).count();
            ::close(fd);
        });
    while (connected < kSlow)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    httplib::Client ninth("127.0.0.1", server.port());
    ninth.set_connection_timeout(2);
    ninth.set_read_timeout(3);
    EXPECT_EQ(post(ninth, defaultKey(), "/client/user/info", R"({"userAccount":"demo"})"), "0 success");
    EXPECT_EQ(cut.load(), 0) << "the slow clients still hold their connections";
    for (std::thread& t : slow)
        t.join();
    EXPECT_EQ(cut.load(), kSlow);
    for (const double held : heldSeconds) {
        EXPECT_GT(held, 9.0);
        EXPECT_LT(held, 15.0);
    }
    EXPECT_EQ(server.stop(), 0);
}

// One address holds at most 16 connections: the 17th is refused at once, while other addresses
// are served; a freed place is taken again; SIGTERM does not wait for the held connections.
TEST_F(SealServerSecurity, OneSourceCannotTakeEveryWorker)
{
    ASSERT_TRUE(server.start());
    std::vector<int> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(connectFrom("127.0.0.2", server.port()));
        ASSERT_GE(held.back(), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int over = connectFrom("127.0.0.2", server.port());
    ASSERT_GE(over, 0);
    const std::string refused = receive(over, 2000);
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
    ::close(over);

    httplib::Client other("127.0.0.1", server.port());
    other.set_read_timeout(3);
    EXPECT_EQ(post(other, defaultKey(), "/client/user/info", R"({"userAccount":"demo"})"), "0 success");

    ::close(held.back());
    held.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int again = connectFrom("127.0.0.2", server.port());
    ASSERT_GE(again, 0);
    const std::string get = "GET /test HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(again, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    const std::string answer = receive(again, 3000);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    ::close(again);

    const auto stopping = Clock::now();
    EXPECT_EQ(server.stop(), 0);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - stopping).count(), 3.0);
    for (const int fd : held)
        ::close(fd);
}

// What every user of the machine can read of the server's processes: the password goes in on
// standard input, the transport key in a file, and neither shows in /proc/PID/cmdline.
TEST(SealServerSecrets, NoSecretOnTheCommandLine)
{
    kSealServerProcess server;
    const QByteArray password = "pw-" + QByteArray::number(QRandomGenerator::global()->generate());
    QProcess init;
    init.start(kSealServerProcess::program(), {"init", "--db", server.db(), "--ca-key-file", server.caKeyFile(),
                                               "--password-file", "-", "--kdf-iterations", "1000"});
    ASSERT_TRUE(init.waitForStarted(10000));
    const QByteArray initLine = commandLineOf(init.processId());
    init.write(password + "\n");
    init.closeWriteChannel();
    ASSERT_TRUE(init.waitForFinished(60000));
    ASSERT_EQ(init.exitCode(), 0) << init.readAllStandardError().toStdString();
    EXPECT_TRUE(initLine.contains("--password-file")) << "read while init waited for its input";
    EXPECT_FALSE(initLine.contains(password));

    unsigned char raw[16];
    ASSERT_EQ(RAND_bytes(raw, sizeof raw), 1);
    const QByteArray key(reinterpret_cast<const char*>(raw), sizeof raw);
    QFile keyFile(server.file("transport.key"));
    ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly) && keyFile.write(key.toBase64() + "\n") > 0);
    keyFile.close();
    ASSERT_TRUE(server.start({"--transport-key-file", keyFile.fileName()}));
    const QByteArray serveLine = commandLineOf(server.process()->processId());
    EXPECT_TRUE(serveLine.contains("serve"));
    EXPECT_FALSE(serveLine.contains(key.toBase64()));
    EXPECT_FALSE(serveLine.contains(password));
    EXPECT_FALSE(serveLine.contains(server.caKeyFile().toUtf8())) << "serve never needs the CA key";

    httplib::Client http("127.0.0.1", server.port());
    EXPECT_EQ(post(http, key, "/client/user/verifyPwd", verifyPwd("demo", password.toStdString())), "0 success");
    EXPECT_EQ(post(http, defaultKey(), "/client/user/verifyPwd", verifyPwd("demo", password.toStdString())), "HTTP 400")
        << "the file's key replaces the setting's";
    EXPECT_EQ(server.stop(), 0);
}

} // namespace
