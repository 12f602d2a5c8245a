// ksealserver: the reference seal server (init, bind, serve, export-ca, make-seal).
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <QByteArray>
#include <QFile>
#include <httplib.h>

#include "kGmEngine.h"
#include "kPasswordVault.h"
#include "kRuntime.h"
#include "kSealServerAdmin.h"
#include "kSealServerHandler.h"
#include "kSealServerStore.h"
#include "kSettingTable.h"
#include "kSettings.h"

namespace {

const char kUsage[] =
    "usage: ksealserver init --db FILE [--account NAME] [--password PW] [--kdf-iterations N] [--sm2-user-id ID]\n"
    "       ksealserver bind --db FILE --account NAME --ukey-serial S --cert FILE\n"
    "       ksealserver serve --db FILE [--host 127.0.0.1] [--port N] [--tls-cert F --tls-key F]\n"
    "                         [--transport-key BASE64] [--sm2-user-id ID]\n"
    "       ksealserver export-ca --db FILE --cert OUT [--key OUT]\n"
    "       ksealserver make-seal --db FILE --cert FILE --name NAME --out OUT [--sm2-user-id ID]\n"
    "init creates the database (demo CA, platform information) and adds an account with its key,\n"
    "certificate and seals; a password is generated and printed when none is given. The password\n"
    "is kept as a salted PBKDF2-HMAC-SHA512 hash of N iterations (default 210000, at least 1000).\n"
    "bind records that a USB key (serial number and signing certificate, DER or Base64) belongs to\n"
    "an account. serve answers the seal-server endpoints; --port 0 picks a free port; the first\n"
    "line on standard output is \"listening on http://HOST:PORT\". SIGTERM or SIGINT stops it.\n"
    "--transport-key and --sm2-user-id default to the settings TransportKey and SM2UserId of kseal's\n"
    "configuration file (kseal config path), their built-in values when empty. The ID is the one\n"
    "seals and signatures are signed and verified under.\n"
    "export-ca writes the demo CA's certificate and, with --key, its private key (DER, new files,\n"
    "mode 0600), for issuing a USB key's certificates from the same CA. make-seal writes a\n"
    "version-4 seal (DER) that owns the given certificate, made and signed by the demo CA.\n";

using Options = std::map<std::string, std::string>;

int usage(const char* problem)
{
    std::fprintf(stderr, "ksealserver: %s\n%s", problem, kUsage);
    return 2;
}

int failure(const std::string& what)
{
    std::fprintf(stderr, "ksealserver: %s\n", what.c_str());
    return 1;
}

// "--name value" pairs, each name at most once and among the allowed ones.
bool parse(int argc, char** argv, std::initializer_list<const char*> allowed, Options& out, std::string& problem)
{
    for (int i = 2; i < argc; i += 2) {
        const std::string name = argv[i];
        bool known = false;
        for (const char* a : allowed)
            known = known || name == a;
        if (!known) {
            problem = "unknown option " + name;
            return false;
        }
        if (i + 1 >= argc) {
            problem = "option " + name + " needs a value";
            return false;
        }
        if (!out.emplace(name, argv[i + 1]).second) {
            problem = "option " + name + " given twice";
            return false;
        }
    }
    return true;
}

std::string value(const Options& o, const char* name, const std::string& fallback = std::string())
{
    const auto it = o.find(name);
    return it == o.end() ? fallback : it->second;
}

// A decimal number of at most maxDigits digits.
bool numberOf(const std::string& text, std::size_t maxDigits, int& out)
{
    if (text.empty() || text.size() > maxDigits)
        return false;
    out = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// The SM2 user ID: --sm2-user-id, else the setting SM2UserId; both read as the table reads it.
bool sm2UserIdOf(const Options& o, const kSettings& settings, QByteArray& out)
{
    const auto given = o.find("--sm2-user-id");
    std::string id = settings.text("SM2UserId");
    if (given != o.end()
        && kSettingTable::read(*kSettingTable::find("SM2UserId"), given->second, id) != kSettingTable::Reading::Taken)
        return false;
    out = QByteArray::fromStdString(id);
    return true;
}

int runInit(const Options& o, const QByteArray& userId)
{
    kSealServerAdmin::InitResult result;
    std::string error;
    const std::string account = value(o, "--account", kSealServerAdmin::kDefaultAccount);
    int iterations = 0;
    if (!numberOf(value(o, "--kdf-iterations", std::to_string(kPasswordVault::kIterations)), 8, iterations)
        || iterations < kPasswordVault::kMinIterations || iterations > kPasswordVault::kMaxIterations)
        return usage("--kdf-iterations takes a number from 1000 to 10000000");
    if (!kSealServerAdmin::init(value(o, "--db"), account, value(o, "--password"), iterations, userId, result, error))
        return failure(error);
    if (result.createdCa)
        std::printf("created the demo CA\n");
    std::printf("account %s: seals %s (GM) and %s (general)\n", account.c_str(), result.gmSealCode.c_str(),
                result.generalSealCode.c_str());
    if (!result.generatedPassword.empty())
        std::printf("password: %s\n", result.generatedPassword.c_str());
    return 0;
}

int runBind(const Options& o)
{
    QFile file(QString::fromLocal8Bit(value(o, "--cert").c_str()));
    if (!file.open(QIODevice::ReadOnly))
        return failure("cannot read " + value(o, "--cert"));
    std::string error;
    if (!kSealServerAdmin::bind(value(o, "--db"), value(o, "--account"), value(o, "--ukey-serial"),
                                file.read(1 << 20), error))
        return failure(error);
    std::printf("USB key %s bound to %s\n", value(o, "--ukey-serial").c_str(), value(o, "--account").c_str());
    return 0;
}

int runExportCa(const Options& o)
{
    std::string error;
    if (!kSealServerAdmin::exportCa(value(o, "--db"), value(o, "--cert"), value(o, "--key"), error))
        return failure(error);
    std::printf("wrote the demo CA certificate%s\n", value(o, "--key").empty() ? "" : " and key");
    return 0;
}

int runMakeSeal(const Options& o, const QByteArray& userId)
{
    QFile file(QString::fromLocal8Bit(value(o, "--cert").c_str()));
    if (!file.open(QIODevice::ReadOnly))
        return failure("cannot read " + value(o, "--cert"));
    QByteArray seal;
    std::string esId;
    std::string error;
    if (!kSealServerAdmin::makeSeal(value(o, "--db"), file.read(1 << 20), value(o, "--name"), userId, seal, esId,
                                    error))
        return failure(error);
    QFile out(QString::fromLocal8Bit(value(o, "--out").c_str()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(seal) != seal.size() || !out.flush())
        return failure("cannot write " + value(o, "--out"));
    std::printf("seal %s\n", esId.c_str());
    return 0;
}

int runServe(const Options& o, const kSettings& settings, const QByteArray& userId)
{
    int port = 0;
    const std::string host = value(o, "--host", "127.0.0.1");
    const std::string tlsCert = value(o, "--tls-cert");
    const std::string tlsKey = value(o, "--tls-key");
    if (!numberOf(value(o, "--port", "0"), 5, port) || port > 65535)
        return usage("--port takes a number from 0 to 65535");
    if (tlsCert.empty() != tlsKey.empty())
        return usage("--tls-cert and --tls-key go together");
    QByteArray key;
    const auto givenKey = o.find("--transport-key");
    if (givenKey != o.end()
            ? !kSettingTable::parseKey(givenKey->second, kSettingTable::find("TransportKey")->max, key)
            : !settings.key("TransportKey", key))
        return usage("--transport-key (or the setting TransportKey) must be Base64 of 16 bytes");

    kSealServerStore store;
    QByteArray ca;
    if (!store.open(value(o, "--db"), false))
        return failure(store.lastError());
    if (!store.meta("caCert", ca))
        return failure("the database holds no CA: run ksealserver init first");
    kSealServerHandler handler(store, key, userId);

    // The signal thread alone takes SIGTERM and SIGINT; every thread made from here on
    // inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<httplib::Server> server;
    if (tlsCert.empty())
        server = std::make_unique<httplib::Server>();
    else
        server = std::make_unique<httplib::SSLServer>(tlsCert.c_str(), tlsKey.c_str());
    if (!server->is_valid())
        return failure("cannot load the TLS certificate or key");
    server->set_payload_max_length(kSealServerHandler::kMaxBodyBytes);
    server->set_read_timeout(10, 0);
    server->set_write_timeout(10, 0);
    const auto answer = [&handler](const httplib::Request& request, httplib::Response& response) {
        const kSealServerHandler::Reply reply = handler.handle(request.path, request.body);
        response.status = reply.status;
        response.set_content(reply.body, reply.contentType.c_str());
    };
    server->Post(R"(/.*)", answer);
    server->Get("/test", answer);

    const int bound = port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
    if (bound <= 0)
        return failure("cannot listen on " + host + ":" + std::to_string(port));
    std::printf("listening on %s://%s:%d\n", tlsCert.empty() ? "http" : "https", host.c_str(), bound);
    std::fflush(stdout);

    std::atomic<bool> listening{true};
    std::atomic<bool> stopRequested{false};
    std::thread stopper([&] {
        int number = 0;
        sigwait(&stopSignals, &number);
        stopRequested = true;
        // A signal that comes before the accept loop runs must still stop it.
        while (listening && !server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server->stop();
    });
    const bool clean = server->listen_after_bind();
    listening = false;
    if (!stopRequested)
        pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return clean || stopRequested ? 0 : failure("the server stopped");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage("no command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Options o;
    std::string problem;
    if (command == "init") {
        if (!parse(argc, argv, {"--db", "--account", "--password", "--kdf-iterations", "--sm2-user-id"}, o, problem))
            return usage(problem.c_str());
    } else if (command == "bind") {
        if (!parse(argc, argv, {"--db", "--account", "--ukey-serial", "--cert"}, o, problem))
            return usage(problem.c_str());
        if (value(o, "--account").empty() || value(o, "--ukey-serial").empty() || value(o, "--cert").empty())
            return usage("bind needs --account, --ukey-serial and --cert");
    } else if (command == "serve") {
        if (!parse(argc, argv, {"--db", "--host", "--port", "--tls-cert", "--tls-key", "--transport-key", "--sm2-user-id"},
                   o, problem))
            return usage(problem.c_str());
    } else if (command == "export-ca") {
        if (!parse(argc, argv, {"--db", "--cert", "--key"}, o, problem))
            return usage(problem.c_str());
        if (value(o, "--cert").empty())
            return usage("export-ca needs --cert");
    } else if (command == "make-seal") {
        if (!parse(argc, argv, {"--db", "--cert", "--name", "--out", "--sm2-user-id"}, o, problem))
            return usage(problem.c_str());
        if (value(o, "--cert").empty() || value(o, "--name").empty() || value(o, "--out").empty())
            return usage("make-seal needs --cert, --name and --out");
    } else {
        return usage(("unknown command " + command).c_str());
    }
    if (value(o, "--db").empty())
        return usage("--db FILE is required");
    try {
        // The same settings as the plug-in's: a changed SM2UserId signs and verifies alike.
        const kSettings settings = kSettings::current();
        (void)kGmEngineChoice::applySetting(settings.text("CryptoEngine"));
        QByteArray userId;
        if (!sm2UserIdOf(o, settings, userId))
            return usage("--sm2-user-id takes 1 to 8191 bytes");
        if (command == "init")
            return runInit(o, userId);
        if (command == "bind")
            return runBind(o);
        if (command == "export-ca")
            return runExportCa(o);
        if (command == "make-seal")
            return runMakeSeal(o, userId);
        return runServe(o, settings, userId);
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}
