// Trace lines of the readers to a Host's log, serialised across threads.
#include "kTraceToLog.h"

#include <mutex>

#include "Host.h"
#include "kTraceLog.h"

namespace {

std::mutex g_lock;
Host* g_host = nullptr;

void writeLine(const char* path, const char* function, int line, const QString& message)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_host)
        g_host->WriteLog(kTraceLog::format(path, function, line, message));
}

} // namespace

kTraceToLog::kTraceToLog(Host* host)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_host = host;
    }
    kTraceLog::setSink(host ? &writeLine : nullptr);
}

kTraceToLog::~kTraceToLog()
{
    kTraceLog::setSink(nullptr);
    std::lock_guard<std::mutex> lock(g_lock);
    g_host = nullptr;
}
