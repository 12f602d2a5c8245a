// Back-off after failed passwords on a clock of the test's own: when it begins, how it grows,
// what clears it, and that its tables stay bounded.
#include <string>

#include <gtest/gtest.h>

#include "kLoginThrottle.h"

namespace {

using Clock = kLoginThrottle::Clock;
using std::chrono::seconds;

class LoginThrottle : public ::testing::Test
{
protected:
    kLoginThrottle::Policy policy()
    {
        kLoginThrottle::Policy p;
        // The throttle reads the fixture's own now, so the tests move time by adding to it instead
        // of sleeping.
        p.now = [this] { return now; };
        return p;
    }
    void failTimes(kLoginThrottle& t, int n, const std::string& account, const std::string& source)
    {
        for (int i = 0; i < n; ++i)
            t.failed(account, source);
    }

    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
};

// Failures are counted both per account and per source, and either count can set the wait. The
// tenth failure starts a one-second wait, and each later one doubles it: 11 gives 2, 12 gives 4,
// 15 gives 32. 16 would give 64 but is capped at 60, and 40 stays at 60.
TEST_F(LoginThrottle, TenFailuresBeginAWaitThatDoublesUpToItsCap)
{
    kLoginThrottle t(policy());
    failTimes(t, 9, "demo", "10.0.0.1");
    EXPECT_EQ(t.wait("demo", "10.0.0.1"), Clock::duration::zero()) << "nine failures cost nothing";
    const kLoginThrottle::Failures tenth = t.failed("demo", "10.0.0.1");
    EXPECT_EQ(tenth.account, 10);
    EXPECT_EQ(tenth.source, 10);
    EXPECT_EQ(tenth.wait, seconds(1));
    EXPECT_EQ(t.wait("demo", "10.0.0.2"), seconds(1)) << "the account waits from any source";
    EXPECT_EQ(t.wait("other", "10.0.0.1"), seconds(1)) << "the source waits for any account";
    EXPECT_EQ(t.wait("other", "10.0.0.2"), Clock::duration::zero());
    const struct
    {
        int failures;
        Clock::duration wait;
    } growth[] = {{11, seconds(2)}, {12, seconds(4)}, {15, seconds(32)}, {16, seconds(60)}, {40, seconds(60)}};
    int done = 10;
    for (const auto& g : growth) {
        SCOPED_TRACE(g.failures);
        // Runs g.failures - done - 1 unchecked failures, then one checked failure to reach
        // g.failures exactly. For example, going from 10 to 11 runs none and then checks the
        // eleventh.
        failTimes(t, g.failures - done - 1, "demo", "10.0.0.1");
        done = g.failures;
        EXPECT_EQ(t.failed("demo", "10.0.0.1").wait, g.wait);
    }
    // The 60-second wait runs from the last failure. After 59 seconds one second remains, even
    // from a new source, because the account's count drives it. At 60 seconds the wait is over.
    now += seconds(59);
    EXPECT_EQ(t.wait("demo", "10.0.0.3"), seconds(1));
    now += seconds(1);
    EXPECT_EQ(t.wait("demo", "10.0.0.3"), Clock::duration::zero());
}

TEST_F(LoginThrottle, ASuccessClearsTheAccountNotTheSource)
{
    kLoginThrottle t(policy());
    failTimes(t, 10, "demo", "10.0.0.1");
    // A success resets the account's count, so the next failure on it counts as 1. The source
    // keeps its 10, so failing "victim" from it makes 11, and any account from that source then
    // waits 2 seconds.
    now += seconds(1);
    t.succeeded("demo");
    EXPECT_EQ(t.wait("demo", "10.0.0.2"), Clock::duration::zero());
    EXPECT_EQ(t.failed("demo", "10.0.0.2").account, 1);
    // A guesser who logs into an account of their own keeps the source's count.
    EXPECT_EQ(t.failed("victim", "10.0.0.1").source, 11);
    EXPECT_EQ(t.wait("x", "10.0.0.1"), seconds(2));
}

TEST_F(LoginThrottle, QuietKeysAreForgottenAndInProcessCallersCountPerAccount)
{
    kLoginThrottle t(policy());
    failTimes(t, 10, "demo", "10.0.0.1");
    // Fifteen quiet minutes drop both keys, so the count restarts at 1. An empty source is not
    // counted at all (0), while the account's count still grows.
    now += std::chrono::minutes(15);
    EXPECT_EQ(t.wait("demo", "10.0.0.1"), Clock::duration::zero());
    EXPECT_EQ(t.failed("demo", "10.0.0.1").account, 1);
    const kLoginThrottle::Failures local = t.failed("demo", "");
    EXPECT_EQ(local.account, 2);
    EXPECT_EQ(local.source, 0);
}

TEST_F(LoginThrottle, TablesStayBounded)
{
    kLoginThrottle::Policy p = policy();
    // With room for three keys, "oldest", "b" and "c" fill the table. "d" then pushes out the
    // least recently touched key, "oldest", and keeps its own count at 2.
    p.maxKeys = 3;
    kLoginThrottle t(p);
    failTimes(t, 10, "oldest", "10.0.0.1");
    for (const char* name : {"b", "c", "d"}) {
        now += seconds(1);
        t.failed(name, "10.0.0.1");
    }
    // "oldest" made room for "d": its count is gone, the others' are kept.
    EXPECT_EQ(t.failed("oldest", "10.0.0.2").account, 1);
    EXPECT_EQ(t.failed("d", "10.0.0.2").account, 2);
    // Names of any length are counted under bounded keys.
    const std::string huge(1 << 20, 'n');
    failTimes(t, 10, huge, "10.0.0.3");
    EXPECT_GT(t.wait(huge, "10.0.0.4"), Clock::duration::zero());
}

} // namespace
