// While it lives, the readers' trace lines in this process go to a Host's log.
#pragma once

class Host;

// The readers trace through one process-wide sink; this installs one that writes each line to
// host->WriteLog, one line at a time whichever thread traces, and removes it (silent again) when
// destroyed. One at a time; host must outlive it.
class kTraceToLog
{
public:
    explicit kTraceToLog(Host* host);
    ~kTraceToLog();
    kTraceToLog(const kTraceToLog&) = delete;
    kTraceToLog& operator=(const kTraceToLog&) = delete;
};
