// Every method of the plug-in, called by name through the reference Host with the real peers,
// with hostile arguments: each call answers (JSON that parses, or an int) and none crashes or
// hangs. ASan/UBSan runs catch what goes wrong below the answer.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <random>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QMetaMethod>
#include <QProcess>
#include <QTemporaryDir>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "IPlugin.h"
#include "kKsealProcess.h"
#include "kMethodCall.h"
#include "kPlatformHost.h"
#include "kConfigFile.h"
#include "kSealServerProcess.h"
#include "kSealServerStore.h"
#include "kTestConfig.h"

namespace {

// One argument text; isNull passes a null pointer instead.
struct Text
{
    const char* name;
    QByteArray bytes;
    bool isNull = false;
};

// With a NUL inside, so the length is given rather than found.
const char kControls[] = "\"}]\\\n\t\x01\x1f'; DROP TABLE seals;--\0tail";

std::vector<Text> hostileTexts()
{
    QByteArray random;
    for (int i = 0; i < 97; ++i)
        random.append(static_cast<char>((i * 73 + 11) & 0xff));
    // A SEQUENCE claiming far more content than follows, and one nested past any sane depth.
    const QByteArray truncatedDer = QByteArray::fromHex("3082ffff3003020101");
    QByteArray deepDer;
    for (int i = 0; i < 400; ++i)
        deepDer.append("\x30\x80", 2);
    return {
        {"null", QByteArray(), true},
        {"empty", QByteArray()},
        {"broken Base64", "!!not*base64=="},
        {"Base64 of truncated DER", truncatedDer.toBase64()},
        {"Base64 of deeply nested DER", deepDer.toBase64()},
        {"Base64 of random bytes", random.toBase64()},
        {"quotes, backslashes, controls", QByteArray(kControls, sizeof kControls - 1)},
        {"invalid UTF-8", "\xff\xfe\xc3\x28 \xe4\xb8"},
        {"JSON-looking", "{\"code\":0,\"data\":[{\"a\":"},
        {"several MiB", QByteArray(3 * 1024 * 1024, 'A')},
    };
}

const std::vector<QByteArray> kNumbers = {"0", "-1", "3", QByteArray::number(INT_MIN), QByteArray::number(INT_MAX)};
const std::vector<QByteArray> kUnsigned = {"0", "1024", QByteArray::number(static_cast<qulonglong>(ULONG_MAX))};

// Methods whose char* answer is a plain text rather than a JSON answer.
const std::set<QByteArray> kPlainTextMethods = {"GetName", "GetDesc", "GetVersion", "GetErrorString",
                                                "GetCustomField", "GetSealRenewalUrl"};

// The "code" member of a JSON answer, or INT_MIN when it has none.
int codeOf(const QByteArray& answer)
{
    cJSON* json = cJSON_Parse(answer.constData());
    const cJSON* code = cJSON_GetObjectItem(json, "code");
    const int value = cJSON_IsNumber(code) ? code->valueint : INT_MIN;
    cJSON_Delete(json);
    return value;
}

bool parsesAsJson(const QByteArray& text)
{
    const char* end = nullptr;
    cJSON* json = cJSON_ParseWithOpts(text.constData(), &end, 1);
    const bool ok = json != nullptr;
    cJSON_Delete(json);
    return ok;
}

class HostileCalls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        // Nothing listens on port 1: every seal-server call fails at once.
        ASSERT_TRUE(writeConfig({}));
        previous = QDir::currentPath();
        // File methods given hostile paths write, if at all, below this folder.
        ASSERT_TRUE(QDir::setCurrent(work.path()));
        host.setLogFile(work.filePath("host.log"));
        host.loadPlugins(QStringLiteral(KSEAL_PLUGIN_DIR));
        plugin = host.findPlugin("ISealSignPlugin");
        ASSERT_NE(plugin, nullptr);
    }
    void TearDown() override { QDir::setCurrent(previous); }

    // The test's configuration with overrides in place of the settings they name.
    bool writeConfig(const kTestConfig::Settings& overrides)
    {
        kTestConfig::Settings settings = {{"SourceCert", "1"},
                                          {"SourceSeal", "1"},
                                          {"ow", "0"},
                                          {"Server", "http://127.0.0.1:1"},
                                          {"NetConnectTimeout", "1"},
                                          {"NetTimeout", "2"},
                                          {"SoftTokenDir", work.filePath("tokens").toStdString()},
                                          {"SoftTokenKdfCost", "10"},
                                          {"UserAccount", "nobody"}};
        for (const auto& [key, value] : overrides)
            for (auto& setting : settings)
                if (setting.first == key)
                    setting.second = value;
        return config.write(settings);
    }

    // A file holding pin, for the --pin-file options of "kseal token" (never the command line).
    QString secret(const QByteArray& pin)
    {
        const QString file = work.filePath(QStringLiteral("secret%1").arg(++secrets));
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write(pin + "\n") == pin.size() + 1);
        return file;
    }

    // Runs bin/kseal with args in this test's configuration; true when it exits 0. fileBlocks >= 0
    // limits the size of the files it may write (ulimit -f, 1024-byte blocks): a full disk.
    bool kseal(const QStringList& args, int fileBlocks = -1)
    {
        kKsealProcess p;
        if (fileBlocks >= 0)
            p.setShellPrefix(QStringLiteral("ulimit -f %1").arg(fileBlocks));
        const kKsealProcess::Outcome r = p.run(args, QByteArray(), 120000);
        return r.finished && r.normalExit && r.status == 0;
    }

    // Calls every method with every hostile text in every char* parameter at once, and with the
    // integer arguments walking their own table; subjectId, when set, stays the first argument of
    // methods that take a subject. Counts the calls made in calls.
    void callEverything(const QByteArray& subjectId)
    {
        const std::vector<Text> texts = hostileTexts();
        for (const QMetaMethod& method : kMethodCall::methods(plugin)) {
            const QList<QByteArray> types = method.parameterTypes();
            const QList<QByteArray> names = method.parameterNames();
            for (size_t t = 0; t < texts.size(); ++t) {
                QList<QByteArray> args;
                std::vector<int> nulls;
                for (int i = 0; i < types.size(); ++i) {
                    const size_t turn = t + static_cast<size_t>(i);
                    if (types[i] == "char*") {
                        const bool keepSubject = !subjectId.isEmpty() && i == 0 && names[i] == "strSubjectID";
                        // "@@" keeps texts starting with '@' from being read as file names.
                        args << (keepSubject ? subjectId : "@@" + texts[t].bytes);
                        if (texts[t].isNull && !keepSubject)
                            nulls.push_back(i);
                    } else if (types[i] == "int") {
                        args << kNumbers[turn % kNumbers.size()];
                    } else if (types[i] == "ulong") {
                        args << kUnsigned[turn % kUnsigned.size()];
                    } else {
                        args << (turn % 2 ? "true" : "false");
                    }
                }
                SCOPED_TRACE(std::string(method.name().constData()) + " with " + texts[t].name);
                kMethodCall call;
                QString error;
                ASSERT_TRUE(call.prepare(plugin, method.name(), args, nullptr, error)) << error.toStdString();
                for (int index : nulls)
                    ASSERT_TRUE(call.setNull(index));
                ASSERT_TRUE(call.invoke(error)) << error.toStdString();
                ++calls;
                if (!call.returnsText() || kPlainTextMethods.count(method.name()))
                    continue;
                const QByteArray answer = call.text();
                EXPECT_TRUE(parsesAsJson(answer)) << answer.left(300).toStdString();
            }
        }
    }

    // Makes a token with one self-signed SM2 container (user PIN 314159, administrator PIN
    // 27182818) and lists it; the subject id of the listed key, or empty.
    QByteArray registerToken(const QString& serial)
    {
        if (!kseal({"token", "create", "--serial", serial, "--pin-file", secret("314159"), "--admin-pin-file", secret("27182818")})
            || !kseal({"token", "add-container", "--serial", serial, "signer", "--sm2", "--self-signed", "--cn",
                       "Robust \"Signer\"", "--pin-file", secret("314159")}))
            return QByteArray();
        const QByteArray listed = call("GetSubjectList", {"0"});
        cJSON* json = cJSON_Parse(listed.constData());
        const cJSON* first = cJSON_GetArrayItem(cJSON_GetObjectItem(json, "data"), 0);
        const cJSON* id = cJSON_GetObjectItem(first, "subjectId");
        const QByteArray subjectId = cJSON_IsString(id) ? QByteArray(id->valuestring) : QByteArray();
        cJSON_Delete(json);
        EXPECT_FALSE(subjectId.isEmpty()) << listed.toStdString();
        return subjectId;
    }

    // One call by name with texts for every argument; its text answer, which must parse.
    QByteArray call(const char* method, const QList<QByteArray>& args)
    {
        kMethodCall c;
        QString error;
        EXPECT_TRUE(c.prepare(plugin, method, args, nullptr, error)) << error.toStdString();
        EXPECT_TRUE(c.invoke(error)) << error.toStdString();
        const QByteArray answer = c.text();
        EXPECT_TRUE(parsesAsJson(answer)) << method << ": " << answer.left(300).toStdString();
        return answer;
    }

    QTemporaryDir work;
    kTestConfig config;
    QString previous;
    kPlatformHost host;
    IPlugin* plugin = nullptr;
    int calls = 0;
    int secrets = 0;
};

TEST_F(HostileCalls, EveryMethodAnswersWithoutASubject)
{
    callEverything(QByteArray());
    EXPECT_EQ(calls, static_cast<int>(kMethodCall::methods(plugin).size() * hostileTexts().size()));
}

TEST_F(HostileCalls, EveryMethodAnswersWithARegisteredKey)
{
    const QString serial = QStringLiteral("ROBUST01");
    const QByteArray subjectId = registerToken(serial);
    ASSERT_FALSE(subjectId.isEmpty());
    callEverything(subjectId);
    // The token is whole after all of it (hostile PINs may have locked it: that is its job).
    EXPECT_TRUE(kseal({"token", "unlock", "--serial", serial, "--admin-pin-file", secret("27182818"), "--new-pin-file", secret("314159")}));
}

// A seal-server account on the reference server: the hostile texts travel to the server and
// back. The server answers to the end and its database is whole afterwards.
TEST_F(HostileCalls, EveryMethodAnswersWithAServerAccount)
{
    kSealServerProcess server;
    ASSERT_EQ(server.init("demo", "demo-pass").status, 0);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(writeConfig({{"Server", server.base().toStdString()}, {"UserAccount", "demo"}, {"NetTimeout", "20"}}));
    const QByteArray listed = call("GetSubjectList", {"2"});
    ASSERT_TRUE(listed.contains("\"subjectId\":\"demo\"")) << listed.toStdString();
    EXPECT_TRUE(call("VerifyPin", {"demo", "demo-pass"}).contains("\"ret\":true"));
    callEverything("demo");
    EXPECT_EQ(server.process()->state(), QProcess::Running);
    EXPECT_TRUE(call("GetSubjectList", {"2"}).contains("\"subjectId\":\"demo\""));
    ASSERT_EQ(server.stop(), 0);
    kSealServerStore store;
    ASSERT_TRUE(store.open(server.db().toStdString(), false));
    EXPECT_TRUE(store.integrityOk());
}

// Token writes on a full disk: each refused write leaves the token as it was (the old PIN opens
// it, no half-made container appears), and the token takes the same writes once there is room.
TEST_F(HostileCalls, TokenWritesOnAFullDiskLoseNothing)
{
    const QString serial = QStringLiteral("FULLDISK");
    ASSERT_TRUE(kseal({"token", "create", "--serial", serial, "--pin-file", secret("314159"), "--admin-pin-file", secret("27182818")}));
    ASSERT_TRUE(kseal({"token", "add-container", "--serial", serial, "first", "--sm2", "--self-signed", "--cn", "A",
                       "--pin-file", secret("314159")}));
    const QDir app = QDir(work.filePath("tokens/" + serial));
    const auto files = [&] {
        QStringList all;
        for (const QString& sub : app.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            all += QDir(app.filePath(sub)).entryList(QDir::Files);
        return all;
    };
    const QStringList before = files();
    EXPECT_FALSE(kseal({"token", "change-pin", "--serial", serial, "--pin-file", secret("314159"), "--new-pin-file", secret("999999")}, 0));
    EXPECT_EQ(files(), before);
    for (int blocks : {0, 1}) {
        SCOPED_TRACE(blocks);
        EXPECT_FALSE(kseal({"token", "add-container", "--serial", serial, "second", "--sm2", "--self-signed", "--cn",
                            "B", "--pin-file", secret("314159")},
                           blocks));
        EXPECT_EQ(files(), before);
    }
    // The old PIN still opens it, and with room the same writes succeed.
    EXPECT_TRUE(kseal({"token", "add-container", "--serial", serial, "second", "--sm2", "--self-signed", "--cn", "B",
                       "--pin-file", secret("314159")}));
    EXPECT_TRUE(kseal({"token", "change-pin", "--serial", serial, "--pin-file", secret("314159"), "--new-pin-file", secret("999999")}));
}

// The configuration replaced by garbage between two calls of one loaded plug-in: the listing
// answers "read config failed" with the reader's code, nothing crashes, and once a good file is
// back the same plug-in lists again.
TEST_F(HostileCalls, ConfigurationReplacedByGarbageBetweenCalls)
{
    const auto list = [this] { return call("GetSubjectList", {"3"}); };
    list();
    const QString path = kConfigFile::defaultPath();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    file.close();
    const struct
    {
        const char* name;
        QByteArray bytes;
        int code;
    } garbage[] = {
        {"random bytes", QByteArray::fromHex("00ff13377f80c3"), kConfigFile::StatusBadXml},
        {"cut in the middle", good.left(good.size() / 2), kConfigFile::StatusBadXml},
        {"empty", QByteArray(), kConfigFile::StatusBadXml},
    };
    for (const auto& g : garbage) {
        SCOPED_TRACE(g.name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(g.bytes);
        file.close();
        EXPECT_EQ(list(), QByteArray("{\"code\": ") + QByteArray::number(g.code) + ",\"msg\": \"read config failed\"}");
    }
    QFile::remove(path);
    EXPECT_EQ(list(), QByteArray("{\"code\": ") + QByteArray::number(kConfigFile::StatusOpenFailed)
                          + ",\"msg\": \"read config failed\"}");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(good);
    file.close();
    EXPECT_FALSE(list().contains("read config failed"));
}

// The key pulled out and put back while calls run: a second thread moves the token's folder
// away and back again and again. Every answer parses; a PIN change that answers success has
// changed the PIN and one that answers a failure has not, so the PIN the answers name always
// opens the key; a signature answered is whole; and the key works once it is back.
TEST_F(HostileCalls, TokenPulledOutDuringCalls)
{
    const QString serial = QStringLiteral("PULLED01");
    const QByteArray subjectId = registerToken(serial);
    ASSERT_FALSE(subjectId.isEmpty());
    const QByteArray folder = QFile::encodeName(work.filePath("tokens/" + serial));
    const QByteArray away = folder + ".away";
    const QByteArray digest = QByteArray(32, '\x5a').toBase64();
    const QByteArray pins[2] = {"314159", "271828"};
    const QByteArray verified = "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":true }]}";
    const QByteArray wrongPin = "\"errorCode\":\"" + QByteArray::number(0x0A000024) + "\"";

    std::atomic<bool> done{false};
    std::atomic<int> pulls{0};
    std::thread puller([&] {
        // Out for up to 2 ms, in for 2 to 20: calls both fail and succeed.
        std::mt19937 random(20261213);
        std::uniform_int_distribution<int> in(2000, 20000);
        std::uniform_int_distribution<int> out(0, 2000);
        while (!done) {
            std::this_thread::sleep_for(std::chrono::microseconds(in(random)));
            if (std::rename(folder.constData(), away.constData()) != 0)
                continue;
            ++pulls;
            std::this_thread::sleep_for(std::chrono::microseconds(out(random)));
            // Put back only where nothing took its place.
            while (std::rename(away.constData(), folder.constData()) != 0 && !done)
                std::this_thread::yield();
        }
    });
    int current = 0;
    int changed = 0;
    int refused = 0;
    int signatures = 0;
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        const QByteArray verify = call("VerifyPin", {subjectId, pins[current]});
        EXPECT_FALSE(verify.contains(wrongPin)) << verify.toStdString();
        const QByteArray update = call("UpdatePin", {subjectId, pins[current], pins[1 - current], "1"});
        if (codeOf(update) == 0) {
            current = 1 - current;
            ++changed;
        } else {
            EXPECT_NE(codeOf(update), 0x0A000024) << update.toStdString();
            ++refused;
        }
        const QByteArray sign = call("SignData", {subjectId, "", "", digest, "0", "", ""});
        if (codeOf(sign) == 0) {
            EXPECT_TRUE(sign.contains("\"signValue\":\"") && !sign.contains("\"signValue\":\"\""))
                << sign.toStdString();
            ++signatures;
        }
    }
    done = true;
    puller.join();
    std::rename(away.constData(), folder.constData());
    EXPECT_GT(pulls.load(), 0);
    EXPECT_GT(changed, 0);
    EXPECT_GT(refused, 0);
    // No write left a temporary file behind in the key.
    QDirIterator files(QFile::decodeName(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        EXPECT_FALSE(QFileInfo(files.next()).fileName().startsWith(".tmp-")) << files.filePath().toStdString();
    // Back in place, the PIN the answers named opens it and it signs.
    EXPECT_EQ(call("VerifyPin", {subjectId, pins[current]}), verified);
    EXPECT_EQ(codeOf(call("SignData", {subjectId, "", "", digest, "0", "", ""})), 0);
    EXPECT_TRUE(kseal({"token", "unlock", "--serial", serial, "--admin-pin-file", secret("27182818"), "--new-pin-file", secret("314159")}));

    // Removed for good in the middle of calls: no write brings a piece of it back, and from then
    // on every call says the key was removed.
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        // A write racing the removal can leave the folder not yet empty: remove again, as a user would.
        while (!QDir(QFile::decodeName(folder)).removeRecursively())
            std::this_thread::yield();
        removed = true;
    });
    for (int round = 0; round < 20 || !removed; ++round) {
        call("VerifyPin", {subjectId, "314159"});
        call("UpdatePin", {subjectId, "314159", "314159", "1"});
        call("SignData", {subjectId, "", "", digest, "0", "", ""});
    }
    remover.join();
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(folder)));
    EXPECT_EQ(call("VerifyPin", {subjectId, "314159"}),
              "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":false,\"errorCode\":\""
                  + QByteArray::number(0x0A000023) + "\"}]}");
    std::printf("pulled %d times: %d PIN changes done, %d refused, %d signatures\n", pulls.load(), changed, refused,
                signatures);
}

} // namespace
