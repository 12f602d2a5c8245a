// The readers' trace lines sent to a Host's log while kseal verifies.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kTestHost.h"
#include "kTraceLog.h"
#include "kTraceToLog.h"

namespace {

TEST(TraceToLog, LinesFromManyThreadsArriveWholeAndStopWithIt)
{
    kTestHost sink;
    {
        kTraceToLog trace(&sink);
        EXPECT_TRUE(kTraceLog::active());
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < 200; ++i)
                    K_TRACE("worker", QStringLiteral(" thread %1 line %2").arg(t).arg(i));
            });
        for (std::thread& t : threads)
            t.join();
    }
    EXPECT_FALSE(kTraceLog::active());
    ASSERT_EQ(sink.log.size(), 800);
    for (const QString& line : sink.log)
        EXPECT_TRUE(line.contains(QLatin1String(":worker:")) && line.contains(QLatin1String(" line "))) << qPrintable(line);
    K_TRACE("worker", QStringLiteral(" after"));
    EXPECT_EQ(sink.log.size(), 800);
}

} // namespace
