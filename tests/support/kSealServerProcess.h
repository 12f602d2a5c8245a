// The built ksealserver on a temporary database: its offline commands, and "serve" on a free
// loopback port for the length of a test (or a whole test binary).
#pragma once

#include <memory>

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class kSealServerProcess
{
public:
    struct Outcome
    {
        int status = -1;  // exit code; -1 when it crashed or did not finish
        QByteArray out;
        QByteArray err;
    };

    // Makes the temporary folder and in it the CA key file (caKeyFile(), owner-only).
    kSealServerProcess();
    // Stops a running server (SIGTERM, then SIGKILL if it lingers).
    ~kSealServerProcess();
    kSealServerProcess(const kSealServerProcess&) = delete;
    kSealServerProcess& operator=(const kSealServerProcess&) = delete;

    // "ksealserver ARGS" run to completion, with input on its standard input.
    static Outcome run(const QStringList& args, const QByteArray& input = QByteArray());
    static QString program();

    // The database inside the temporary folder, and files beside it.
    QString db() const { return m_dir.filePath(QStringLiteral("seals.db")); }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    // The key file init, export-ca and make-seal seal and open the CA's key with.
    QString caKeyFile() const { return file(QStringLiteral("ca-seal.key")); }

    // init --db db() --ca-key-file caKeyFile() --account account --password-file - (the password
    // on standard input), with the cheapest password hash the server allows (tests check passwords
    // often; the cost is not what they test).
    Outcome init(const QString& account, const QString& password);
    // bind --db db(): the USB key with serial and signing certificate cert (DER or Base64 text)
    // belongs to account. The certificate goes through a file beside the database.
    Outcome bind(const QString& account, const QString& serial, const QByteArray& cert);
    // serve --db db() --port 0 plus extra; true once the first line names the port.
    bool start(const QStringList& extra = QStringList());
    // SIGTERM and wait; the exit code, or -1 when it crashed or hung.
    int stop();

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT" (or https), as printed.
    QByteArray base() const { return m_base; }
    // The first line of standard output of the last start().
    QByteArray firstLine() const { return m_firstLine; }
    QProcess* process() { return m_process.get(); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_firstLine;
    QByteArray m_base;
    int m_port = 0;
};
