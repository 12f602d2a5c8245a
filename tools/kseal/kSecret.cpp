// A PIN or password held for one command, read from a file or standard input, wiped when done.
#include "kSecret.h"

#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QIODevice>
#include <QTextStream>

#include <openssl/crypto.h>

namespace {

// The line without its line break; the bytes read are wiped.
std::string takeLine(QByteArray& line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    std::string out = line.toStdString();
    line.fill('\0');
    return out;
}

} // namespace

kSecret::~kSecret()
{
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size());
}

bool kSecret::readLine(QIODevice* input, const char* prompt, QTextStream& err)
{
    if (!input)
        return false;
    const bool terminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        err << prompt << ": " << Qt::flush;
    }
    QByteArray line = input->readLine(kMaxLength + 1);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        err << Qt::endl;
    }
    text = takeLine(line);
    return !text.empty();
}

bool kSecret::readFile(const QString& path, QString& why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("cannot read the PIN file %1: %2").arg(path, file.errorString());
        return false;
    }
    // A pipe or process substitution (<(...)) is a fine PIN file too: read, never sized.
    QByteArray bytes = file.read(kMaxFileBytes + 1);
    const bool tooLong = bytes.size() > kMaxFileBytes;
    const int end = bytes.indexOf('\n');
    QByteArray line = bytes.left(end < 0 ? bytes.size() : end);
    bytes.fill('\0');
    text = takeLine(line);
    if (tooLong || text.empty()) {
        why = tooLong ? QStringLiteral("the PIN file %1 holds more than %2 bytes").arg(path).arg(kMaxFileBytes)
                      : QStringLiteral("the PIN file %1 holds no PIN on its first line").arg(path);
        if (!text.empty())
            OPENSSL_cleanse(&text[0], text.size());
        text.clear();
        return false;
    }
    return true;
}
