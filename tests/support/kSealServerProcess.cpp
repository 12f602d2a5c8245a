// The built ksealserver on a temporary database.
#include "kSealServerProcess.h"

#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <openssl/rand.h>

#include "kKsealProcess.h"

namespace {

constexpr int kWaitMs = 60000;

} // namespace

kSealServerProcess::kSealServerProcess()
{
    unsigned char key[32];
    QFile f(caKeyFile());
    if (RAND_bytes(key, sizeof key) == 1 && f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        f.write(QByteArray(reinterpret_cast<const char*>(key), sizeof key).toBase64() + "\n");
}

kSealServerProcess::~kSealServerProcess() { stop(); }

QString kSealServerProcess::program() { return kKsealProcess::program(QStringLiteral("ksealserver")); }

kSealServerProcess::Outcome kSealServerProcess::run(const QStringList& args, const QByteArray& input)
{
    kKsealProcess p(QStringLiteral("ksealserver"));
    const kKsealProcess::Outcome r = p.run(args, input, kWaitMs);
    Outcome outcome;
    outcome.status = r.status;
    outcome.out = r.out;
    outcome.err = r.err;
    return outcome;
}

kSealServerProcess::Outcome kSealServerProcess::init(const QString& account, const QString& password)
{
    return run({QStringLiteral("init"), QStringLiteral("--db"), db(), QStringLiteral("--ca-key-file"), caKeyFile(),
                QStringLiteral("--account"), account, QStringLiteral("--password-file"), QStringLiteral("-"),
                QStringLiteral("--kdf-iterations"), QStringLiteral("1000")},
               password.toUtf8() + "\n");
}

kSealServerProcess::Outcome kSealServerProcess::bind(const QString& account, const QString& serial,
                                                     const QByteArray& cert)
{
    QFile f(file(QStringLiteral("bind-%1.cer").arg(serial)));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(cert) != cert.size())
        return Outcome();
    f.close();
    return run({QStringLiteral("bind"), QStringLiteral("--db"), db(), QStringLiteral("--account"), account,
                QStringLiteral("--ukey-serial"), serial, QStringLiteral("--cert"), f.fileName()});
}

bool kSealServerProcess::start(const QStringList& extra)
{
    stop();
    m_process = std::make_unique<QProcess>();
    m_process->start(program(), QStringList{QStringLiteral("serve"), QStringLiteral("--db"), db(),
                                            QStringLiteral("--port"), QStringLiteral("0")}
                                    + extra);
    if (!m_process->waitForStarted(kWaitMs))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (!m_process->canReadLine() && timer.elapsed() < kWaitMs
           && m_process->state() == QProcess::Running)
        m_process->waitForReadyRead(100);
    if (!m_process->canReadLine())
        return false;
    m_firstLine = m_process->readLine().trimmed();
    const int colon = m_firstLine.lastIndexOf(':');
    m_port = colon > 0 ? m_firstLine.mid(colon + 1).toInt() : 0;
    m_base = m_firstLine.mid(m_firstLine.indexOf("http"));
    return m_port > 0 && m_firstLine.startsWith("listening on ");
}

int kSealServerProcess::stop()
{
    if (!m_process)
        return -1;
    int code = -1;
    if (m_process->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(m_process->processId()), SIGTERM);
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(10000);
        } else if (m_process->exitStatus() == QProcess::NormalExit) {
            code = m_process->exitCode();
        }
    } else if (m_process->exitStatus() == QProcess::NormalExit) {
        code = m_process->exitCode();
    }
    m_process.reset();
    m_port = 0;
    return code;
}
