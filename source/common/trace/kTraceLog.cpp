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
    // "[file:function:line]message", put together piece by piece: the Host takes every line,
    // and a chain of arg() calls costs several times the signature it traces.
    const QString file = fileName(path);
    const QString name = QString::fromUtf8(function ? function : "");
    const QString number = QString::number(line);
    QString out;
    out.reserve(file.size() + name.size() + number.size() + message.size() + 4);
    out += QLatin1Char('[');
    out += file;
    out += QLatin1Char(':');
    out += name;
    out += QLatin1Char(':');
    out += number;
    out += QLatin1Char(']');
    out += message;
    return out;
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
