// Trace lines "[file:function:line] message", handed to a sink the plug-in installs when it loads
// (the Host's WriteLog); silent until then, so the layers below the runtime need no Host.
#pragma once

#include <QString>

class kTraceLog
{
public:
    kTraceLog() = delete;

    // The file piece: what follows the last path separator ('\\' or '/'), else the whole path.
    static QString fileName(const char* path);
    // Builds the line; message normally starts with a space (" Start").
    static QString format(const char* path, const char* function, int line, const QString& message);
    // Hands the pieces to the sink; does nothing at all without one.
    static void write(const char* path, const char* function, int line, const QString& message);

    // Receives every trace line's pieces; it formats (format()) only what it keeps.
    using Sink = void (*)(const char* path, const char* function, int line, const QString& message);
    // Installs sink (null: silent again).
    static void setSink(Sink sink);
    // Whether a sink is installed; without one a caller need not build its message.
    static bool active();
};

// K_TRACE("kSubjectManager::SignData", " Start")
#define K_TRACE(function, message) kTraceLog::write(__FILE__, function, __LINE__, message)

// The opening and closing lines of one operation. The opening line is written at construction,
// the closing line when the scope ends, on every path, so no return can leave a pair open.
// Nothing is written without a sink.
class kTraceScope
{
public:
    kTraceScope(const char* file, const char* function, int line, const char* open, const char* close);
    ~kTraceScope();
    kTraceScope(const kTraceScope&) = delete;
    kTraceScope& operator=(const kTraceScope&) = delete;

    // A line between the pair, under the same file and function.
    void write(int line, const QString& message) const;
    // Replaces the closing message, for failure paths that name themselves (" end K_FALSE").
    void setClose(int line, const QString& message);
    // No closing line at all: a listing that stops early on an unreadable configuration.
    void dismiss() { m_closed = true; }

private:
    const char* m_file;
    const char* m_function;
    int m_closeLine;
    // The closing message: the constructor's text until setClose replaces it. Texts become
    // QStrings only when a sink is installed, so a silent pair costs no allocation.
    const char* m_closeText;
    QString m_close;
    bool m_closeSet = false;
    bool m_closed = false;
};

// K_TRACE_SCOPE(trace, "kSubjectManager::SignData") writes " Start" now and " End" on return;
// K_TRACE_SCOPE_LOWER writes " start" and " end".
#define K_TRACE_SCOPE(var, function) kTraceScope var(__FILE__, function, __LINE__, " Start", " End")
#define K_TRACE_SCOPE_LOWER(var, function) kTraceScope var(__FILE__, function, __LINE__, " start", " end")
// trace.write() and trace.setClose() with the caller's line.
#define K_TRACE_LINE(var, message) (var).write(__LINE__, message)
#define K_TRACE_CLOSE(var, message) (var).setClose(__LINE__, message)
