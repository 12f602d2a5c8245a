// Trace lines handed to the Host's WriteLog: "[file:function:line] message".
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
    // Builds and sends the line; does nothing at all without a Host.
    static void write(const char* path, const char* function, int line, const QString& message);
};

// K_TRACE("kSubjectManager::SignData", " Start")
#define K_TRACE(function, message) kTraceLog::write(__FILE__, function, __LINE__, message)
