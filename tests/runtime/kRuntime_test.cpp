// The lazy look-up of the utility peer through the Host.
#include <gtest/gtest.h>

#include "kRuntime.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"

namespace {

TEST(kRuntimeUtility, AsksUntilFoundThenKeepsThePeer)
{
    kTestHost host;
    host.install();
    // With a host installed but no utility peer added, each call asks the host again and gets
    // null, so two calls make two queries.
    EXPECT_EQ(kRuntime::utility(), nullptr);
    EXPECT_EQ(kRuntime::utility(), nullptr);
    EXPECT_EQ(host.queries, 2) << "a missing peer is asked for again";

    kUtilityPlugin utility;
    host.add(&utility);
    // Once the peer is added, one more query finds it and the second call uses the kept pointer,
    // so the count goes from 2 to 3, not 4.
    EXPECT_EQ(kRuntime::utility(), &utility);
    EXPECT_EQ(kRuntime::utility(), &utility);
    EXPECT_EQ(host.queries, 3) << "a found peer is kept";
}

TEST(kRuntimeUtility, NothingWithoutHost)
{
    // This test needs no host to be installed at this point; with none, utility() gives null and
    // the last error code reads 0.
    ASSERT_EQ(kRuntime::host(), nullptr);
    EXPECT_EQ(kRuntime::utility(), nullptr);
    EXPECT_EQ(kRuntime::lastErrorCode(), 0);
    kRuntime::setLastErrorCode(5); // silently dropped
}

} // namespace
