// kKsealProcess: a tool of the build run as a process.
#include "kKsealProcess.h"

kKsealProcess::kKsealProcess(const QString& tool)
    : m_tool(tool), m_env(QProcessEnvironment::systemEnvironment())
{
}

kKsealProcess::~kKsealProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(30000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString kKsealProcess::program(const QString& tool) { return QStringLiteral(KSEAL_BIN_DIR "/") + tool; }

kKsealProcess& kKsealProcess::setEnv(const QString& name, const QString& value)
{
    m_env.insert(name, value);
    return *this;
}

kKsealProcess& kKsealProcess::setXdgHome(const QString& dir)
{
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        m_env.insert(QLatin1String(name), dir);
    return *this;
}

kKsealProcess& kKsealProcess::setShellPrefix(const QString& prefix)
{
    m_prefix = prefix;
    return *this;
}

void kKsealProcess::launch(const QStringList& args)
{
    m_process.setProcessEnvironment(m_env);
    if (m_prefix.isEmpty()) {
        m_process.start(program(m_tool), args);
        return;
    }
    // The tool is the shell's $0 and its arguments "$@": nothing of theirs is parsed by the shell.
    m_process.start(QStringLiteral("/bin/sh"),
                    QStringList{QStringLiteral("-c"), m_prefix + QStringLiteral("; exec \"$0\" \"$@\""),
                                program(m_tool)}
                        + args);
}

kKsealProcess::Outcome kKsealProcess::run(const QStringList& args, const QByteArray& input, int timeoutMs)
{
    launch(args);
    if (!m_process.waitForStarted(10000)) {
        Outcome none;
        none.err = m_process.errorString().toUtf8();
        return none;
    }
    m_process.write(input);
    m_process.closeWriteChannel();
    Outcome outcome = collect(timeoutMs);
    outcome.started = true;
    return outcome;
}

kKsealProcess::Outcome kKsealProcess::collect(int timeoutMs)
{
    Outcome outcome;
    outcome.finished = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    if (!outcome.finished) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    outcome.normalExit = outcome.finished && m_process.exitStatus() == QProcess::NormalExit;
    outcome.status = outcome.normalExit ? m_process.exitCode() : -1;
    outcome.out = m_process.readAllStandardOutput();
    outcome.err = m_process.readAllStandardError();
    return outcome;
}

bool kKsealProcess::start(const QStringList& args)
{
    launch(args);
    return m_process.waitForStarted(10000);
}

QByteArray kKsealProcess::ask(const QByteArray& line, int timeoutMs)
{
    m_process.write(line + "\n");
    while (!m_process.canReadLine())
        if (!m_process.waitForReadyRead(timeoutMs))
            return QByteArray("(no answer)");
    return m_process.readLine().chopped(1);
}
