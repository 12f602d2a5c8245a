// The verification Host: a crypto peer and a last error code per thread, log lines one at a time.
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kRuntime.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"
#include "kVerifyHost.h"

namespace {

TEST(VerifyHost, OffersOnlyTheCryptoPeer)
{
    kVerifyHost host;
    const struct
    {
        const char* name;
        int status;
    } cases[] = {{"IUtilityPlugin", 0}, {"IUKeyPlugin", 1}, {"ILocalHostNetPlugin", 1}, {"", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IPlugin* plugin = nullptr;
        EXPECT_EQ(host.QueryPlugin(c.name, &plugin), c.status);
        EXPECT_EQ(plugin != nullptr, c.status == 0);
    }
    EXPECT_EQ(host.QueryPlugin(nullptr, nullptr), 1);
}

TEST(VerifyHost, InstallsItselfAndPutsThePreviousHostBack)
{
    kTestHost previous;
    previous.install();
    {
        kVerifyHost host;
        host.install(QStringLiteral("1234567812345678"));
        EXPECT_EQ(kRuntime::host(), &host);
        EXPECT_EQ(kRuntime::utility(), &host.utility());
        EXPECT_EQ(kRuntime::sm2UserId(), QByteArray("1234567812345678"));
    }
    EXPECT_EQ(kRuntime::host(), &previous);
    EXPECT_EQ(kRuntime::sm2UserId(), kRuntime::settingDefault("SM2UserId").toLatin1());
}

TEST(VerifyHost, LastErrorCodeIsPerThread)
{
    kVerifyHost host;
    host.SetLastErrorCode(772);
    int seen = -1;
    std::thread other([&] {
        seen = host.GetLastErrorCode();
        host.SetLastErrorCode(770);
    });
    other.join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(host.GetLastErrorCode(), 772);
    host.SetLastErrorCode(0);
}

TEST(VerifyHost, ForwardsLogLinesWhole)
{
    kTestHost sink;
    kVerifyHost host(&sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&host, t] {
            for (int i = 0; i < 200; ++i)
                host.WriteLog(QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(sink.log.size(), 800);
    kVerifyHost silent;
    silent.WriteLog(QStringLiteral("nowhere")); // no sink: nothing happens
}

// One thread's releaseBuffers() must not free what the peer handed another thread.
TEST(ThreadUtility, EachThreadKeepsItsOwnBuffers)
{
    std::mutex lock;
    std::vector<kUtilityPlugin*> made;
    kThreadUtility utility([&] {
        auto peer = std::make_unique<kUtilityPlugin>();
        std::lock_guard<std::mutex> g(lock);
        made.push_back(peer.get());
        return std::unique_ptr<IUtilityPlugin>(std::move(peer));
    });
    const unsigned char rs[64] = {1, 2, 3};
    int length = 0;
    ASSERT_NE(utility.sm2SignatureToDer(rs, 64, &length), nullptr);
    EXPECT_GT(length, 0);
    std::thread other([&] {
        int n = 0;
        EXPECT_NE(utility.sm2SignatureToDer(rs, 64, &n), nullptr);
        utility.releaseBuffers();
    });
    other.join();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(utility.instancesMade(), 2);
    EXPECT_EQ(made[0]->heldBuffers(), 1u);
    utility.releaseBuffers();
    EXPECT_EQ(made[0]->heldBuffers(), 0u);
}

TEST(ThreadUtility, AFactoryThatMakesNothingGivesFailures)
{
    kThreadUtility utility([] { return std::unique_ptr<IUtilityPlugin>(); });
    int length = 7;
    EXPECT_EQ(utility.sm2SignatureToDer(nullptr, 64, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_NE(utility.sm2Verify(nullptr, 0, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(utility.sm3_with_sm2(nullptr, 0, nullptr, 0, nullptr, 0, nullptr), 0);
    utility.releaseBuffers();
}

} // namespace
