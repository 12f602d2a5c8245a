// Trace lines handed to the installed sink.
#include "kTraceLog.h"

namespace {

// No lock: the Host calls in on one thread at a time, and the sink is installed at load.
kTraceLog::Sink g_sink = nullptr;

} // namespace

QString kTraceLog::fileName(const char* path)
{
    if (!path)
        return QString();
    const char* cut = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            cut = p + 1;
    return QString::fromUtf8(cut);
}

QString kTraceLog::format(const char* path, const char* function, int line, const QString& message)
{
    const QString location = QStringLiteral("%1:%2:%3")
                                 .arg(fileName(path), 0, QLatin1Char(' '))
                                 .arg(QString::fromUtf8(function ? function : ""), 0, QLatin1Char(' '))
                                 .arg(line, 0, 10, QLatin1Char(' '));
    return QStringLiteral("[%1]%2").arg(location, 0, QLatin1Char(' ')).arg(message, 0, QLatin1Char(' '));
}

void kTraceLog::write(const char* path, const char* function, int line, const QString& message)
{
    if (g_sink)
        g_sink(path, function, line, message);
}

void kTraceLog::setSink(Sink sink) { g_sink = sink; }

bool kTraceLog::active() { return g_sink != nullptr; }

kTraceScope::kTraceScope(const char* file, const char* function, int line, const char* open,
                         const char* close)
    : m_file(file), m_function(function), m_closeLine(line), m_closeText(close)
{
    if (kTraceLog::active())
        kTraceLog::write(m_file, m_function, line, QString::fromLatin1(open));
}

kTraceScope::~kTraceScope()
{
    if (m_closed || !kTraceLog::active())
        return;
    kTraceLog::write(m_file, m_function, m_closeLine, m_closeSet ? m_close : QString::fromLatin1(m_closeText));
}

void kTraceScope::write(int line, const QString& message) const
{
    kTraceLog::write(m_file, m_function, line, message);
}

void kTraceScope::setClose(int line, const QString& message)
{
    m_closeLine = line;
    m_close = message;
    m_closeSet = true;
}
