// ksealserver: the reference seal server (init, bind, serve, export-ca, make-seal, seal-ca).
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
#include <openssl/crypto.h>

#include "kCaKeyVault.h"
#include "kClock.h"
#include "kGmEngine.h"
#include "kPasswordVault.h"
#include "kRuntime.h"
#include "kSealHttpServer.h"
#include "kSealServerAdmin.h"
#include "kSealServerHandler.h"
#include "kSealServerStore.h"
#include "kSecretFile.h"
#include "kSettingTable.h"
#include "kSettings.h"

namespace {

const char kUsage[] =
    "usage: ksealserver init --db FILE --ca-key-file KEYFILE [--account NAME] [--password-file FILE]\n"
    "                        [--kdf-iterations N] [--sm2-user-id ID]\n"
    "       ksealserver bind --db FILE --account NAME --ukey-serial S --cert FILE\n"
    "       ksealserver serve --db FILE [--host 127.0.0.1] [--port N] [--tls-cert F --tls-key F [--client-ca F]]\n"
    "                         [--transport-key-file FILE] [--sm2-user-id ID]\n"
    "       ksealserver export-ca --db FILE --ca-key-file KEYFILE --cert OUT [--key OUT]\n"
    "       ksealserver make-seal --db FILE --ca-key-file KEYFILE --cert FILE --name NAME --out OUT [--sm2-user-id ID]\n"
    "       ksealserver seal-ca --db FILE --ca-key-file KEYFILE\n"
    "       ksealserver help | --help | --version\n"
    "init creates the database (mode 0600: demo CA, platform information) and adds an account with\n"
    "its key, certificate and seals. The CA's private key is kept sealed under the key in KEYFILE:\n"
    "Base64 of 32 random bytes that only its owner may read (openssl rand -base64 32 > KEYFILE;\n"
    "chmod 600 KEYFILE), needed again by init, export-ca and make-seal, never by serve. The password\n"
    "is the first line of --password-file (\"-\": standard input); without it one is generated and\n"
    "printed. It is kept as a salted PBKDF2-HMAC-SHA512 hash of N iterations (default 210000, at\n"
    "least 1000). A database that other users may read is refused.\n"
    "bind records that a USB key (serial number and signing certificate, DER or Base64) belongs to\n"
    "an account. serve answers the seal-server endpoints; --port 0 picks a free port; the first\n"
    "line on standard output is \"listening on http://HOST:PORT\". SIGTERM or SIGINT stops it.\n"
    "--tls-cert and --tls-key (PEM) serve HTTPS; --client-ca (PEM) then admits only clients with a\n"
    "certificate issued under one of its CAs. Failed logins are written to standard error.\n"
    "The transport key (Base64 of 16 bytes) is read from --transport-key-file (\"-\": standard input),\n"
    "else the setting TransportKey; --sm2-user-id defaults to the setting SM2UserId; both settings\n"
    "are those of kseal's configuration file (kseal config path), their built-in values when empty.\n"
    "The ID is the one seals and signatures are signed and verified under.\n"
    "export-ca writes the demo CA's certificate and, with --key, its private key (DER, new files,\n"
    "mode 0600), for issuing a USB key's certificates from the same CA. make-seal writes a\n"
    "version-4 seal (DER) that owns the given certificate, made and signed by the demo CA.\n"
    "seal-ca seals the CA key of a database made before keys were sealed (a one-time step).\n";

// Options that carried secrets on the command line, where every user of the machine reads them.
const std::pair<const char*, const char*> kRetired[] = {
    {"--password", "--password-file FILE (\"-\" for standard input)"},
    {"--transport-key", "--transport-key-file FILE (\"-\" for standard input) or the setting TransportKey"},
};

using Options = std::map<std::string, std::string>;

// A password file: the longest password init takes (1024 bytes) and its line break, with room.
constexpr std::size_t kMaxPasswordFileBytes = 4096;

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
        for (const auto& retired : kRetired)
            if (name == retired.first) {
                problem = name + " is gone: a secret on the command line is visible to every user; use "
                          + retired.second;
                return false;
            }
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

// The key of --ca-key-file.
bool caSealKeyOf(const Options& o, kSecureBytes& key, std::string& error)
{
    return kCaKeyVault::readKeyFile(value(o, "--ca-key-file"), key, error);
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
    kSecureBytes caSealKey;
    if (!caSealKeyOf(o, caSealKey, error))
        return failure(error);
    std::string password;
    // Room for the longest password init takes and its line break; longer is refused there.
    if (o.count("--password-file")
        && !kSecretFile::readLine(value(o, "--password-file"), kMaxPasswordFileBytes, kSecretFile::Access::Any,
                                  password, error))
        return failure(error);
    if (o.count("--password-file") && password.empty())
        return failure("the password file holds no password");
    const bool made =
        kSealServerAdmin::init(value(o, "--db"), caSealKey, account, password, iterations, userId, result, error);
    OPENSSL_cleanse(&password[0], password.size());
    if (!made)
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
    kSecureBytes caSealKey;
    if (!caSealKeyOf(o, caSealKey, error)
        || !kSealServerAdmin::exportCa(value(o, "--db"), caSealKey, value(o, "--cert"), value(o, "--key"), error))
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
    kSecureBytes caSealKey;
    if (!caSealKeyOf(o, caSealKey, error)
        || !kSealServerAdmin::makeSeal(value(o, "--db"), caSealKey, file.read(1 << 20), value(o, "--name"), userId,
                                       seal, esId, error))
        return failure(error);
    QFile out(QString::fromLocal8Bit(value(o, "--out").c_str()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(seal) != seal.size() || !out.flush())
        return failure("cannot write " + value(o, "--out"));
    std::printf("seal %s\n", esId.c_str());
    return 0;
}

int runSealCa(const Options& o)
{
    std::string error;
    kSecureBytes caSealKey;
    if (!caSealKeyOf(o, caSealKey, error) || !kCaKeyVault::sealExisting(value(o, "--db"), caSealKey, error))
        return failure(error);
    std::printf("sealed the CA key\n");
    return 0;
}

// One line on standard error with the time (UTC).
void logLine(const std::string& line)
{
    const QByteArray stamp = kClock::nowUtc().toString(Qt::ISODate).toLatin1();
    std::fprintf(stderr, "%s ksealserver: %s\n", stamp.constData(), line.c_str());
}

// The transport key: --transport-key-file, else the setting TransportKey.
bool transportKeyOf(const Options& o, const kSettings& settings, QByteArray& key, std::string& error)
{
    if (!o.count("--transport-key-file")) {
        if (settings.key("TransportKey", key))
            return true;
        error = "the setting TransportKey must be Base64 of 16 bytes";
        return false;
    }
    kSecureBytes text;
    if (!kSecretFile::read(value(o, "--transport-key-file"), kSecretFile::kMaxKeyFileBytes, kSecretFile::Access::Any, text, error))
        return false;
    if (kSettingTable::parseKey(std::string(reinterpret_cast<const char*>(text.data()), text.size()),
                                kSettingTable::find("TransportKey")->max, key))
        return true;
    error = "--transport-key-file must hold Base64 of 16 bytes";
    return false;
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
    if (o.count("--client-ca") && tlsCert.empty())
        return usage("--client-ca needs --tls-cert and --tls-key");
    QByteArray key;
    std::string error;
    if (!transportKeyOf(o, settings, key, error))
        return failure(error);

    kSealServerStore store;
    QByteArray ca;
    if (!store.open(value(o, "--db"), false))
        return failure(store.lastError());
    if (!store.meta("caCert", ca))
        return failure("the database holds no CA: run ksealserver init first");
    // serve never uses the CA key; an old database that keeps it unsealed still serves.
    if (kCaKeyVault::holdsPlainKey(store))
        logLine("warning: the CA key in " + value(o, "--db") + " is not sealed; seal it once with: "
                + kCaKeyVault::sealCommand(value(o, "--db")));
    kSealServerHandler handler(store, key, userId);
    handler.setLog(logLine);

    // The signal thread alone takes SIGTERM and SIGINT; every thread made from here on
    // inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto server = std::make_unique<kSealHttpServer>();
    if (!tlsCert.empty() && !server->useTls(tlsCert, tlsKey, value(o, "--client-ca"), error))
        return failure(error);
    server->set_payload_max_length(kSealServerHandler::kMaxBodyBytes);
    const auto answer = [&handler](const httplib::Request& request, httplib::Response& response) {
        const kSealServerHandler::Reply reply = handler.handle(request.path, request.body, request.remote_addr);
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
    if (command == "--version") {
        std::printf("ksealserver %s\n", KSEAL_VERSION);
        return 0;
    }
    // "help", --help or -h in place of the command or of an option name: the whole text.
    bool help = command == "help" || (argc > 2 && std::string(argv[2]) == "help");
    for (int i = 1; i < argc; i += i == 1 ? 1 : 2)
        help = help || std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h";
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Options o;
    std::string problem;
    if (command == "init") {
        if (!parse(argc, argv, {"--db", "--ca-key-file", "--account", "--password-file", "--kdf-iterations",
                                "--sm2-user-id"},
                   o, problem))
            return usage(problem.c_str());
        if (value(o, "--ca-key-file").empty())
            return usage("init needs --ca-key-file");
    } else if (command == "bind") {
        if (!parse(argc, argv, {"--db", "--account", "--ukey-serial", "--cert"}, o, problem))
            return usage(problem.c_str());
        if (value(o, "--account").empty() || value(o, "--ukey-serial").empty() || value(o, "--cert").empty())
            return usage("bind needs --account, --ukey-serial and --cert");
    } else if (command == "serve") {
        if (!parse(argc, argv, {"--db", "--host", "--port", "--tls-cert", "--tls-key", "--client-ca",
                                "--transport-key-file", "--sm2-user-id"},
                   o, problem))
            return usage(problem.c_str());
    } else if (command == "export-ca") {
        if (!parse(argc, argv, {"--db", "--ca-key-file", "--cert", "--key"}, o, problem))
            return usage(problem.c_str());
        if (value(o, "--cert").empty() || value(o, "--ca-key-file").empty())
            return usage("export-ca needs --ca-key-file and --cert");
    } else if (command == "make-seal") {
        if (!parse(argc, argv, {"--db", "--ca-key-file", "--cert", "--name", "--out", "--sm2-user-id"}, o, problem))
            return usage(problem.c_str());
        if (value(o, "--cert").empty() || value(o, "--name").empty() || value(o, "--out").empty()
            || value(o, "--ca-key-file").empty())
            return usage("make-seal needs --ca-key-file, --cert, --name and --out");
    } else if (command == "seal-ca") {
        if (!parse(argc, argv, {"--db", "--ca-key-file"}, o, problem))
            return usage(problem.c_str());
        if (value(o, "--ca-key-file").empty())
            return usage("seal-ca needs --ca-key-file");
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
        if (command == "seal-ca")
            return runSealCa(o);
        return runServe(o, settings, userId);
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}
