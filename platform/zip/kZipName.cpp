// Entry names: UTF-8 or GB18030, and the path rules.
#include "kZipName.h"

#include <QChar>
#include <QStringList>
#include <QTextCodec>
#include <QVector>

namespace {

// Decodes with a codec and accepts the text only when encoding it again gives the same bytes.
// Qt's GB18030 decoder neither counts invalid bytes nor keeps an unfinished sequence at the end
// (it drops it), so a count would let "a.xml\x81" read as "a.xml"; GB18030 and UTF-8 both map
// every text to one byte string, so a round trip catches every such loss.
bool decodeWith(const char* codecName, const QByteArray& raw, QString& out)
{
    QTextCodec* codec = QTextCodec::codecForName(codecName);
    if (!codec)
        return false;
    QTextCodec::ConverterState in(QTextCodec::IgnoreHeader);
    out = codec->toUnicode(raw.constData(), raw.size(), &in);
    if (in.invalidChars != 0 || in.remainingChars != 0)
        return false;
    QTextCodec::ConverterState back(QTextCodec::IgnoreHeader);
    return codec->fromUnicode(out.constData(), out.size(), &back) == raw && back.invalidChars == 0;
}

bool invisible(const QString& name)
{
    const QVector<uint> codes = name.toUcs4();
    for (const uint c : codes) {
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: return true;
        default: break;
        }
    }
    return false;
}

// Folders that hold the name: "a/b/c" lies in "a" and "a/b".
QStringList foldersOf(const QString& folded)
{
    QStringList out;
    for (int i = folded.indexOf(QLatin1Char('/')); i > 0; i = folded.indexOf(QLatin1Char('/'), i + 1))
        out << folded.left(i);
    return out;
}

} // namespace

bool kZipName::decode(const QByteArray& raw, QString& name)
{
    if (decodeWith("UTF-8", raw, name))
        return true;
    return decodeWith("GB18030", raw, name);
}

kZipRule kZipName::check(const QString& name)
{
    if (name.isEmpty())
        return kZipRule::NameEmpty;
    if (name.toUtf8().size() > kMaxBytes)
        return kZipRule::NameTooLong;
    if (invisible(name))
        return kZipRule::NameControl;
    if (name.startsWith(QLatin1Char('/')))
        return kZipRule::NameAbsolute;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).unicode() < 0x80
        && name.at(0).isLetter())
        return kZipRule::NameDrive;
    if (name.contains(QLatin1Char('\\')))
        return kZipRule::NameBackslash;
    QString path = name;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part == QLatin1String(".."))
            return kZipRule::NameDotDot;
    }
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String("."))
            return kZipRule::NameDot;
    }
    return kZipRule::None;
}

QString kZipName::folded(const QString& name)
{
    QString path = name.normalized(QString::NormalizationForm_C).toCaseFolded();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QStringList parts = path.split(QLatin1Char('/'));
    for (QString& part : parts) {
        while (part.endsWith(QLatin1Char(' ')) || part.endsWith(QLatin1Char('.')))
            part.chop(1);
    }
    return parts.join(QLatin1Char('/'));
}

kZipRule kZipName::Set::insert(const QString& name)
{
    const QString f = folded(name);
    if (m_names.contains(f))
        return kZipRule::NameDuplicate;
    const bool folder = name.endsWith(QLatin1Char('/'));
    // A file where another entry needs a folder, or a folder above an existing file.
    if (!folder && m_folders.value(f) > 0)
        return kZipRule::NameFileAndFolder;
    const QStringList above = foldersOf(f);
    for (const QString& dir : above) {
        if (m_files.contains(dir))
            return kZipRule::NameFileAndFolder;
    }
    m_names.insert(f, name);
    if (!folder)
        m_files.insert(f);
    for (const QString& dir : above)
        ++m_folders[dir];
    return kZipRule::None;
}

void kZipName::Set::erase(const QString& name)
{
    const QString f = folded(name);
    if (m_names.remove(f) == 0)
        return;
    m_files.remove(f);
    const QStringList above = foldersOf(f);
    for (const QString& dir : above) {
        if (--m_folders[dir] <= 0)
            m_folders.remove(dir);
    }
}
