// ksealserver run as an operator runs it: commands, usage errors, the first line, SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include <QFile>
#include <gtest/gtest.h>

#include "kRawServer.h"
#include "kSealServerProcess.h"

namespace {

using Outcome = kSealServerProcess::Outcome;

// Without --password, init generates a password and prints it; with one given, nothing about the
// password is printed; adding the same account twice fails.
TEST(KsealserverCli, InitPrintsTheGeneratedPasswordOnce)
{
    kSealServerProcess server;
    // The first init also creates the demo CA; 1000 iterations keeps the hashing quick.
    const Outcome first = kSealServerProcess::run(
        {"init", "--db", server.db(), "--ca-key-file", server.caKeyFile(), "--kdf-iterations", "1000"});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains("created the demo CA"));
    EXPECT_TRUE(first.out.contains("account demo:"));
    EXPECT_TRUE(first.out.contains("password: "));
    // Adds account "second" with the given password "secret".
    const Outcome given = server.init("second", "secret");
    ASSERT_EQ(given.status, 0);
    EXPECT_FALSE(given.out.contains("password"));
    EXPECT_FALSE(given.out.contains("secret"));
    EXPECT_FALSE(given.out.contains("created the demo CA"));
    // The same account again exits 1 and says it exists.
    const Outcome again = server.init("second", "secret");
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(again.err.contains("exists"));
}

TEST(KsealserverCli, UsageErrorsExitTwo)
{
    kSealServerProcess server;
    // Every case must exit 2, with the message on stderr and nothing on stdout.
    struct Case
    {
        QStringList args;
        const char* message;
    } cases[] = {
        {{}, "no command"},
        {{"start"}, "unknown command"},
        {{"init", "--ca-key-file", "k"}, "--db FILE is required"},
        {{"init", "--db", server.db()}, "init needs --ca-key-file"},
        {{"init", "--db", server.db(), "--ca-key-file", "k", "--password", "secret"}, "--password is gone"},
        {{"serve", "--db", server.db(), "--transport-key", "AAAAAAAAAAAAAAAAAAAAAA=="}, "--transport-key is gone"},
        {{"export-ca", "--db", server.db(), "--cert", "c"}, "export-ca needs --ca-key-file"},
        {{"make-seal", "--db", server.db(), "--cert", "c", "--name", "n", "--out", "o"}, "make-seal needs --ca-key-file"},
        {{"seal-ca", "--db", server.db()}, "seal-ca needs --ca-key-file"},
        {{"serve", "--db", server.db(), "--client-ca", "ca.pem"}, "--client-ca needs --tls-cert"},
        {{"init", "--db"}, "needs a value"},
        {{"init", "--db", "a", "--db", "b"}, "given twice"},
        {{"init", "--db", "a", "--ca-key-file", "k", "--port", "1"}, "unknown option"},
        {{"init", "--db", server.db(), "--ca-key-file", "k", "--kdf-iterations", "999"}, "--kdf-iterations"},
        {{"init", "--db", server.db(), "--ca-key-file", "k", "--kdf-iterations", "many"}, "--kdf-iterations"},
        {{"bind", "--db", server.db(), "--account", "demo"}, "bind needs"},
        {{"serve", "--db", server.db(), "--port", "65536"}, "--port"},
        {{"serve", "--db", server.db(), "--port", "-1"}, "--port"},
        {{"serve", "--db", server.db(), "--tls-cert", "c.pem"}, "go together"},
    };
    // 999 iterations is refused, while the 1000 used by the first test is accepted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome r = kSealServerProcess::run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    // --help is not a usage error and exits 0.
    EXPECT_EQ(kSealServerProcess::run({"--help"}).status, 0);
}

TEST(KsealserverCli, ServeNeedsAnInitialisedDatabaseAndAFreePort)
{
    kSealServerProcess server;
    // serve on a database that has not been initialised exits 1.
    const Outcome missing = kSealServerProcess::run({"serve", "--db", server.db()});
    EXPECT_EQ(missing.status, 1);
    ASSERT_EQ(server.init("demo", "pw").status, 0);

    int port = 0;
    // Holds a bound port open so that serve cannot listen on it; the socket is closed only after
    // run returns.
    const int taken = kRawServer::listenOnly(port);
    ASSERT_GE(taken, 0);
    const Outcome busy = kSealServerProcess::run({"serve", "--db", server.db(), "--port", QString::number(port)});
    ::close(taken);
    EXPECT_EQ(busy.status, 1);
    EXPECT_TRUE(busy.err.contains("cannot listen"));

    // TLS certificate and key files that do not exist make serve exit 1.
    const Outcome badTls = kSealServerProcess::run({"serve", "--db", server.db(), "--tls-cert", server.file("none.pem"),
                                                "--tls-key", server.file("none.key")});
    EXPECT_EQ(badTls.status, 1);
}

// Every command refuses a database that other users may read, and names the mend.
TEST(KsealserverCli, DatabaseOpenToOtherUsersIsRefused)
{
    kSealServerProcess server;
    ASSERT_EQ(server.init("demo", "pw").status, 0);
    // init leaves the database unreadable by group and others.
    EXPECT_EQ(QFile::permissions(server.db()) & (QFile::ReadGroup | QFile::ReadOther), 0);
    // Opened to mode 0644, which the refusal message below quotes.
    ASSERT_TRUE(QFile::setPermissions(server.db(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    const QString cert = server.file("c.cer");
    // serve and export-ca both refuse the file and name the chmod that mends it.
    for (const QStringList& args : {QStringList{"serve", "--db", server.db()},
                                    QStringList{"export-ca", "--db", server.db(), "--ca-key-file", server.caKeyFile(),
                                                "--cert", cert}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome r = kSealServerProcess::run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.contains("is open to other users (mode 0644)")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("chmod 600")) << r.err.toStdString();
    }
    // Adding an account is refused too, and the refused export-ca wrote no certificate.
    const Outcome added = server.init("second", "pw");
    EXPECT_EQ(added.status, 1);
    EXPECT_FALSE(QFile::exists(cert));
}

TEST(KsealserverCli, FirstLineNamesThePortAndSigtermStopsCleanly)
{
    kSealServerProcess server;
    ASSERT_EQ(server.init("demo", "pw").status, 0);
    ASSERT_TRUE(server.start());
    // The first line printed names the chosen port, and base() agrees with it.
    EXPECT_EQ(server.firstLine(), "listening on http://127.0.0.1:" + QByteArray::number(server.port()));
    EXPECT_EQ(server.base(), "http://127.0.0.1:" + QByteArray::number(server.port()));
    // SIGTERM via stop must end the server with exit code 0 within 5 seconds.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.stop(), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);

    // SIGINT as well, and right after start, before any request.
    ASSERT_TRUE(server.start());
    ::kill(static_cast<pid_t>(server.process()->processId()), SIGINT);
    // SIGINT sent right after start also ends in a normal exit with code 0, within 10 seconds.
    ASSERT_TRUE(server.process()->waitForFinished(10000));
    EXPECT_EQ(server.process()->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process()->exitCode(), 0);
}

} // namespace
