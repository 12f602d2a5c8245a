// The built ksealserver under load: concurrent clients on loopback for a bounded number of
// requests each (listing, signing, stamp logs). Every request that should succeed does, the
// database is whole afterwards with exactly one stamp-log row per accepted entry, and the
// server's resident memory does not grow with the number of requests served. Killed under
// load, it keeps every row it acknowledged.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <httplib.h>

#include "CJsonObject.h"
#include "kRuntime.h"
#include "kSealServerHandler.h"
#include "kSealServerProcess.h"
#include "kSealServerStore.h"

namespace {

constexpr int kClients = 8;

// AddressSanitizer keeps freed memory in quarantine, so resident memory says nothing there; in
// that build LeakSanitizer checks the server instead, when it exits.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentMemoryMeansSomething = false;
#else
constexpr bool kResidentMemoryMeansSomething = true;
#endif
#else
constexpr bool kResidentMemoryMeansSomething = true;
#endif

// Resident memory of a process in KiB, from /proc; 0 when it cannot be read.
long residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

class SealServerLoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const kSealServerProcess::Outcome made = server.init(QStringLiteral("demo"), QStringLiteral("pass"));
        ASSERT_EQ(made.status, 0);
        // "account demo: seals GM (GM) and GENERAL (general)": stamps are logged for the account's own seal.
        const QList<QByteArray> words = made.out.mid(made.out.indexOf("seals ")).split(' ');
        ASSERT_GE(words.size(), 2);
        gmSeal = words[1].toStdString();
        ASSERT_TRUE(server.start());
        const auto decoded = QByteArray::fromBase64Encoding(
            kRuntime::settingDefault(QStringLiteral("TransportKey")).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        ASSERT_TRUE(decoded);
        key = decoded.decoded;
    }

    // One sealed request; true when the answer opens and its code is "0".
    bool succeeds(httplib::Client& client, const char* path, const std::string& json)
    {
        const auto reply = client.Post(path, kSealServerHandler::sealBody(key, json), "text/plain");
        std::string plain;
        neb::CJsonObject answer;
        return reply && reply->status == 200 && kSealServerHandler::openBody(key, reply->body, plain)
               && answer.Parse(plain) && answer.ValueText("code") == "0";
    }

    // kClients clients, each sending rounds of (list seals, sign, save a stamp log); returns the
    // failed requests and counts the stamp logs sent.
    int runRounds(int rounds, std::atomic<int>& stampLogs)
    {
        std::atomic<int> failures{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&, c] {
                httplib::Client client("127.0.0.1", server.port());
                client.set_connection_timeout(5);
                client.set_read_timeout(30);
                for (int i = 0; i < rounds; ++i) {
                    const std::string doc = "doc-" + std::to_string(c) + "-" + std::to_string(i);
                    const bool ok =
                        succeeds(client, "/client/user/seals",
                                 R"({"userAccount":"demo","appKey":"","storeType":"1","softType":""})")
                        && succeeds(client, "/client/user/sign",
                                    R"({"userAccount":"demo","appKey":"","softType":"","password":"pass","data":"c2lnbiBtZQ=="})")
                        && succeeds(client, "/client/user/saveStampLog",
                                    R"({"userAccount":"demo","sealCode":")" + gmSeal + R"(","sealName":"N","docId":")" + doc
                                        + R"(","docName":"D","appKey":"","documentType":"pdf","softType":""})");
                    failures += ok ? 0 : 1;
                    stampLogs += ok ? 1 : 0;
                }
            });
        for (std::thread& t : clients)
            t.join();
        return failures;
    }

    kSealServerProcess server;
    QByteArray key;
    std::string gmSeal;
};

TEST_F(SealServerLoad, ConcurrentClientsAllSucceedAndTheDatabaseStaysWhole)
{
    std::atomic<int> stampLogs{0};
    // A warm-up round settles the server's pools and caches; memory is compared after it.
    ASSERT_EQ(runRounds(5, stampLogs), 0);
    const long warm = residentKiB(server.process()->processId());
    ASSERT_GT(warm, 0);
    ASSERT_EQ(runRounds(40, stampLogs), 0);
    const long after = residentKiB(server.process()->processId());
    // 8 x 40 x 3 requests more must not grow the server by more than a small constant.
    if (kResidentMemoryMeansSomething) {
        EXPECT_LT(after, warm + 8 * 1024) << "KiB after warm-up " << warm << ", after load " << after;
    }
    std::printf("%d requests served; resident KiB after warm-up %ld, after load %ld\n", kClients * 45 * 3, warm,
                after);
    ASSERT_EQ(server.stop(), 0);

    kSealServerStore store;
    ASSERT_TRUE(store.open(server.db().toStdString(), false));
    EXPECT_TRUE(store.integrityOk());
    EXPECT_EQ(store.count(kSealServerStore::Table::StampLog), stampLogs.load());
    EXPECT_EQ(stampLogs.load(), kClients * 45);
}

// SIGKILL while clients write stamp logs: restarted on the same file, the server opens a whole
// database holding every stamp log it answered success for, and nothing it never received.
TEST_F(SealServerLoad, KilledUnderLoadKeepsEveryAcknowledgedRow)
{
    std::mutex lock;
    std::vector<std::string> acknowledged;
    std::atomic<int> sent{0};
    std::atomic<bool> over{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", server.port());
            client.set_connection_timeout(2);
            client.set_read_timeout(10);
            for (int i = 0; !over; ++i) {
                const std::string doc = "killed-" + std::to_string(c) + "-" + std::to_string(i);
                ++sent;
                if (succeeds(client, "/client/user/saveStampLog",
                             R"({"userAccount":"demo","sealCode":")" + gmSeal + R"(","sealName":"N","docId":")" + doc
                                 + R"(","docName":"D","appKey":"","documentType":"pdf","softType":""})")) {
                    std::lock_guard<std::mutex> guard(lock);
                    acknowledged.push_back(doc);
                }
            }
        });
    const auto waitFor = [&](std::size_t rows) {
        for (int tries = 0; tries < 3000; ++tries) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (acknowledged.size() >= rows)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const bool loaded = waitFor(100);
    server.process()->kill();
    server.process()->waitForFinished(10000);
    over = true;
    for (std::thread& t : clients)
        t.join();
    ASSERT_TRUE(loaded);

    ASSERT_TRUE(server.start());
    ASSERT_EQ(server.stop(), 0);
    kSealServerStore store;
    ASSERT_TRUE(store.open(server.db().toStdString(), false));
    EXPECT_TRUE(store.integrityOk());
    const std::int64_t rows = store.count(kSealServerStore::Table::StampLog);
    EXPECT_GE(rows, static_cast<std::int64_t>(acknowledged.size()));
    EXPECT_LE(rows, sent.load());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(server.db().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* find = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM stamp_log WHERE doc_id = ?", -1, &find, nullptr), SQLITE_OK);
    int missing = 0;
    for (const std::string& doc : acknowledged) {
        sqlite3_reset(find);
        sqlite3_bind_text(find, 1, doc.c_str(), -1, SQLITE_TRANSIENT);
        missing += sqlite3_step(find) == SQLITE_ROW && sqlite3_column_int(find, 0) == 1 ? 0 : 1;
    }
    sqlite3_finalize(find);
    sqlite3_close(db);
    EXPECT_EQ(missing, 0) << "of " << acknowledged.size() << " acknowledged";
    std::printf("killed after %zu acknowledged of %d sent; %lld rows kept\n", acknowledged.size(), sent.load(),
                static_cast<long long>(rows));
}

} // namespace
