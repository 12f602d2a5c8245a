// kKsealProcess: a tool of the build (kseal unless named) run as a process, as a user runs it.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Starts bin/TOOL of the build tree with the test's own environment plus what the test sets,
// feeds its standard input and collects its exit status and output, every wait bounded. A tool
// still running when the object goes has its input closed, gets 30 seconds to end and is then
// killed, so no test leaves one behind.
class kKsealProcess
{
public:
    struct Outcome
    {
        bool started = false;
        bool finished = false; // ended within the time-out (a tool past it is killed)
        bool normalExit = false; // ended by itself, not by a signal or a kill
        int status = -1; // its exit status when it ended normally, else -1
        QByteArray out;
        QByteArray err;
    };

    explicit kKsealProcess(const QString& tool = QStringLiteral("kseal"));
    ~kKsealProcess();
    kKsealProcess(const kKsealProcess&) = delete;
    kKsealProcess& operator=(const kKsealProcess&) = delete;

    // The path of bin/TOOL in the build tree.
    static QString program(const QString& tool = QStringLiteral("kseal"));

    // One variable of the tool's environment.
    kKsealProcess& setEnv(const QString& name, const QString& value);
    // XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_STATE_HOME pointed at dir: the tool's configuration,
    // data and log stay in the test's folder.
    kKsealProcess& setXdgHome(const QString& dir);
    // Runs the tool from /bin/sh after prefix (a ulimit, a umask): "prefix; exec TOOL ARGS", the
    // arguments passed as they are, never through the shell's quoting.
    kKsealProcess& setShellPrefix(const QString& prefix);

    // Runs the tool with args to its end: writes input to its standard input, closes it and waits
    // up to timeoutMs.
    Outcome run(const QStringList& args, const QByteArray& input = QByteArray(), int timeoutMs = 60000);

    // Starts the tool with args and leaves its standard input open (kseal session); false when it
    // has not started within 10 seconds.
    bool start(const QStringList& args);
    // Writes line and a line break, then reads one answer line, without its break; "(no answer)"
    // when none comes within timeoutMs.
    QByteArray ask(const QByteArray& line, int timeoutMs = 30000);
    // The running tool, for what a test does beyond lines (its process id, partial reads).
    QProcess& process() { return m_process; }

private:
    void launch(const QStringList& args);
    Outcome collect(int timeoutMs);

    QString m_tool;
    QProcessEnvironment m_env;
    QString m_prefix;
    QProcess m_process;
};
