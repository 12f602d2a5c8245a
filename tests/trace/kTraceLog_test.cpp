// Trace lines: their shape, and silence without a Host.
#include <gtest/gtest.h>

#include "kRuntime.h"
#include "kTestHost.h"
#include "kTraceLog.h"

namespace {

TEST(kTraceLog, FilePieceIsWhatFollowsTheLastSeparator)
{
    struct Case
    {
        const char* path;
        const char* file;
    } cases[] = {
        {"D:\\work\\source\\kSubjectManager.cpp", "kSubjectManager.cpp"},
        {"kSubjectManager.cpp", "kSubjectManager.cpp"},
        {"/src/dev/source/manager/kSubjectManager.cpp", "kSubjectManager.cpp"},
        {"a\\b/c.cpp", "c.cpp"},
        {"dir\\", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(kTraceLog::fileName(c.path), QString::fromUtf8(c.file));
    }
    EXPECT_EQ(kTraceLog::fileName(nullptr), QString());
}

TEST(kTraceLog, LineIsBracketedLocationThenMessage)
{
    EXPECT_EQ(kTraceLog::format("D:\\src\\kSubjectManager.cpp", "kSubjectManager::SignData", 42, " Start"),
              QStringLiteral("[kSubjectManager.cpp:kSubjectManager::SignData:42] Start"));
    EXPECT_EQ(kTraceLog::format("x.cpp", "kSignSubjectObject::GetPlatformType", 7, " end -- K_FALSE"),
              QStringLiteral("[x.cpp:kSignSubjectObject::GetPlatformType:7] end -- K_FALSE"));
    // A message is inserted last: place markers inside it stay as written.
    EXPECT_EQ(kTraceLog::format("x.cpp", "f", 1, QStringLiteral("{\"msg\":\"100%1 %2\"}")),
              QStringLiteral("[x.cpp:f:1]{\"msg\":\"100%1 %2\"}"));
}

TEST(kTraceLog, WriteHandsTheLineToTheHost)
{
    kTestHost host;
    host.install();
    const int line = __LINE__ + 1;
    K_TRACE("kSubjectManager::GetSeal", " Start");
    ASSERT_EQ(host.log.size(), 1);
    EXPECT_EQ(host.log.first(),
              QStringLiteral("[kTraceLog_test.cpp:kSubjectManager::GetSeal:%1] Start").arg(line));
}

TEST(kTraceLog, WriteWithoutHostSendsNothing)
{
    kTestHost bystander; // never installed
    ASSERT_EQ(kRuntime::host(), nullptr);
    K_TRACE("kSubjectManager::GetSeal", " Start");
    EXPECT_TRUE(bystander.log.isEmpty());
}

int scopedOperation(bool fail)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::SignData");
    K_TRACE_LINE(trace, QStringLiteral(" step"));
    if (fail) {
        K_TRACE_CLOSE(trace, QStringLiteral(" end K_FALSE"));
        return 672;
    }
    return 0;
}

TEST(kTraceScope, ClosesItsPairOnEveryPath)
{
    kTestHost host;
    host.install();
    struct Case
    {
        bool fail;
        const char* close;
    } cases[] = {{false, "] End"}, {true, "] end K_FALSE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.close);
        host.log.clear();
        scopedOperation(c.fail);
        ASSERT_EQ(host.log.size(), 3);
        EXPECT_TRUE(host.log[0].endsWith(QStringLiteral("] Start")));
        EXPECT_TRUE(host.log[1].startsWith(QStringLiteral("[kTraceLog_test.cpp:kSignSubjectObject::SignData:")));
        EXPECT_TRUE(host.log[1].endsWith(QStringLiteral("] step")));
        EXPECT_TRUE(host.log[2].endsWith(QString::fromLatin1(c.close)));
    }
    host.log.clear();
    {
        K_TRACE_SCOPE_LOWER(trace, "kSubjectManager::GetSubjectList");
        trace.dismiss();
    }
    ASSERT_EQ(host.log.size(), 1);
    EXPECT_TRUE(host.log[0].endsWith(QStringLiteral("] start")));
}

} // namespace
