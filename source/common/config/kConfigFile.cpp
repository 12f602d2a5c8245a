// Reader and writer of the XML configuration file.
#include "kConfigFile.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include <QDomAttr>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QDomProcessingInstruction>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>


Q_LOGGING_CATEGORY(lcConfig, "kseal.config", QtWarningMsg)

namespace {

const char kHostModuleName[] = "libkPlatformMain.so";
const char kPiData[] = "version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"";

QDomElement findSection(const QDomDocument& doc, const std::string& section, int& status)
{
    QDomElement sec = doc.documentElement().firstChildElement(QString::fromStdString(section));
    if (sec.isNull())
        status = kConfigFile::StatusMissing;
    return sec;
}

QDomElement findKey(const QDomDocument& doc, const std::string& section, const std::string& key,
                    int& status)
{
    QDomElement sec = findSection(doc, section, status);
    QDomElement k = sec.isNull() ? QDomElement() : sec.firstChildElement(QString::fromStdString(key));
    if (k.isNull())
        status = kConfigFile::StatusMissing;
    return k;
}

// The key element for a write, created when missing; null when the section is missing.
QDomElement keyForWrite(QDomDocument& doc, const std::string& section, const std::string& key,
                        int& status)
{
    QDomElement sec = findSection(doc, section, status);
    if (sec.isNull())
        return QDomElement();
    QDomElement k = sec.firstChildElement(QString::fromStdString(key));
    if (k.isNull()) {
        k = doc.createElement(QString::fromStdString(key));
        sec.appendChild(k);
    }
    return k;
}

void setProcessingInstruction(QDomDocument& doc)
{
    QDomProcessingInstruction pi =
        doc.createProcessingInstruction(QStringLiteral("xml"), QString::fromLatin1(kPiData));
    QDomNode first = doc.firstChild();
    if (first.isProcessingInstruction())
        doc.replaceChild(pi, first);
    else
        doc.insertBefore(pi, first);
}

int findHostModule(struct dl_phdr_info* info, size_t, void* data)
{
    const char* name = info->dlpi_name;
    if (!name || !*name)
        return 0;
    // Every loaded object is asked on every look-up of the configuration file: its name is
    // compared as it lies, and only the Host library's becomes a QString.
    const char* slash = std::strrchr(name, '/');
    if (std::strcmp(slash ? slash + 1 : name, kHostModuleName) != 0)
        return 0;
    *static_cast<QString*>(data) = QString::fromLocal8Bit(name);
    return 1;
}

} // namespace

kConfigFile::kConfigFile(const QString& path) : m_path(path) {}

bool kConfigFile::ReadBytes(QByteArray& bytes)
{
    m_status = StatusOk;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_status = StatusOpenFailed;
        return false;
    }
    // One byte more than allowed tells a file at the limit from a larger one, whatever its
    // size said when it was opened. The size it states sets the first read, so that a small
    // file (the usual one) does not cost a buffer of the largest size each time.
    const qint64 stated = qBound<qint64>(0, file.size(), kMaxFileBytes);
    bytes = file.read(stated + 1);
    if (bytes.size() > stated && bytes.size() <= kMaxFileBytes)
        bytes += file.read(kMaxFileBytes + 1 - bytes.size());
    if (bytes.size() > kMaxFileBytes) {
        qCDebug(lcConfig) << "config larger than" << kMaxFileBytes << "bytes";
        bytes.clear();
        m_status = StatusBadXml;
        return false;
    }
    return true;
}

int kConfigFile::parse(const QByteArray& bytes, QDomDocument& doc)
{
    QString error;
    int line = 0;
    if (!doc.setContent(QString::fromUtf8(bytes), &error, &line) ||
        doc.documentElement().tagName() != QLatin1String("Quire")) {
        qCDebug(lcConfig) << "config not readable:" << error << "line" << line;
        return StatusBadXml;
    }
    return StatusOk;
}

bool kConfigFile::load(QDomDocument& doc)
{
    QByteArray bytes;
    if (!ReadBytes(bytes))
        return false;
    m_status = parse(bytes, doc);
    return m_status == StatusOk;
}

int kConfigFile::ParseSection(const QByteArray& bytes, const std::string& section, Section& out)
{
    out.clear();
    QDomDocument doc;
    int status = parse(bytes, doc);
    if (status != StatusOk)
        return status;
    const QDomElement sec = findSection(doc, section, status);
    for (QDomElement k = sec.firstChildElement(); !k.isNull(); k = k.nextSiblingElement()) {
        const std::string name = k.tagName().toUtf8().toStdString();
        if (out.count(name))
            continue;
        Key& key = out[name];
        key.text = k.text().toUtf8().toStdString();
        const QDomNamedNodeMap attributes = k.attributes();
        for (int i = 0; i < attributes.count(); ++i) {
            const QDomAttr a = attributes.item(i).toAttr();
            key.attributes[a.name().toUtf8().toStdString()] = a.value().toUtf8().toStdString();
        }
    }
    return status;
}

bool kConfigFile::save(const QDomDocument& doc)
{
    // QSaveFile writes beside the file and renames over it only after every byte is stored.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || !ownerOnly(file)) {
        m_status = StatusWriteFailed;
        return false;
    }
    QTextStream out(&file);
    out.setCodec("UTF-8");
    doc.save(out, 4);
    out.flush();
    if (out.status() != QTextStream::Ok || !file.commit()) {
        file.cancelWriting();
        m_status = StatusWriteFailed;
        return false;
    }
    return true;
}

std::string kConfigFile::ReadText(const std::string& section, const std::string& key)
{
    QDomDocument doc;
    if (!load(doc))
        return std::string();
    QDomElement k = findKey(doc, section, key, m_status);
    return k.isNull() ? std::string() : k.text().toUtf8().toStdString();
}

std::string kConfigFile::ReadAttribute(const std::string& section, const std::string& key,
                                       const std::string& attribute)
{
    QDomDocument doc;
    if (!load(doc))
        return std::string();
    QDomElement k = findKey(doc, section, key, m_status);
    if (k.isNull())
        return std::string();
    return k.attribute(QString::fromStdString(attribute)).toUtf8().toStdString();
}

void kConfigFile::WriteText(const std::string& section, const std::string& key,
                            const std::string& value)
{
    QDomDocument doc;
    if (!load(doc))
        return;
    QDomElement k = keyForWrite(doc, section, key, m_status);
    if (k.isNull())
        return;
    const QString v = QString::fromUtf8(value.data(), int(value.size()));
    QDomNode first = k.firstChild();
    if (first.isNull())
        k.appendChild(doc.createTextNode(v));
    else
        first.setNodeValue(v);
    setProcessingInstruction(doc);
    save(doc);
}

void kConfigFile::WriteAttribute(const std::string& section, const std::string& key,
                                 const std::string& attribute, const std::string& value)
{
    QDomDocument doc;
    if (!load(doc))
        return;
    QDomElement k = keyForWrite(doc, section, key, m_status);
    if (k.isNull())
        return;
    k.setAttribute(QString::fromStdString(attribute), QString::fromUtf8(value.data(), int(value.size())));
    setProcessingInstruction(doc);
    save(doc);
}

bool kConfigFile::ownerOnly(QSaveFile& file)
{
    // Set on the new content before it replaces the old, so the keys are never readable by others,
    // not even for a moment; a file that was readable by others is tightened at its next write.
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString kConfigFile::configRootFor(const QString& appData, const QString& hostModule)
{
    auto lastSep = [](const QString& s) {
        return qMax(s.lastIndexOf(QLatin1Char('\\')), s.lastIndexOf(QLatin1Char('/')));
    };
    QString dir = hostModule.left(qMax(0, lastSep(hostModule)));
    if (dir.size() > 4 && (dir.endsWith(QLatin1String("\\bin")) || dir.endsWith(QLatin1String("/bin"))))
        dir.chop(4);
    dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    const int cut = dir.lastIndexOf(QLatin1Char('/'));
    const QString name = dir.mid(cut + 1);
    const QString parentPath = cut > 0 ? dir.left(cut) : QString();
    const QString parent = parentPath.mid(parentPath.lastIndexOf(QLatin1Char('/')) + 1);
    QString root = appData;
    root.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return root + QLatin1Char('/') + parent + QLatin1Char('/') + name;
}

QString kConfigFile::hostModulePath()
{
    QString path;
    dl_iterate_phdr(findHostModule, &path);
    if (path.isEmpty()) {
        // No Host library in the process: the running program stands in for it. Its file is
        // the same for the life of the process, so its path is resolved once.
        static const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        path = program;
    }
    return QFileInfo(path).absoluteFilePath();
}

QString kConfigFile::installedHostFolder() { return QStringLiteral(KSEAL_INSTALL_HOST_DIR); }

kConfigFile::RootRule kConfigFile::rootRuleFor(const QString& hostModule)
{
    const QFileInfo module(hostModule);
    const QString dir = module.absolutePath();
    const QString hostFolder = installedHostFolder();
    if (module.fileName() == QLatin1String(kHostModuleName))
        return dir.endsWith(QLatin1Char('/') + hostFolder) ? RootRule::Installed : RootRule::HostDirectory;
    // A program without the Host library (ksealserver): installed when it sits in <prefix>/bin and
    // that prefix holds the installed Host library, so that it reads the file kseal writes.
    const QString bin = QStringLiteral(KSEAL_INSTALL_BIN_DIR);
    if (!dir.endsWith(QLatin1Char('/') + bin))
        return RootRule::HostDirectory;
    const QString prefix = dir.left(dir.size() - bin.size());
    return QFileInfo::exists(prefix + hostFolder + QLatin1Char('/') + QLatin1String(kHostModuleName))
               ? RootRule::Installed
               : RootRule::HostDirectory;
}

kConfigFile::RootRule kConfigFile::rootRule() { return rootRuleFor(hostModulePath()); }

QString kConfigFile::configRoot()
{
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString module = hostModulePath();
    if (rootRuleFor(module) == RootRule::Installed)
        return configHome + QStringLiteral("/kseal");
    return configRootFor(configHome, module);
}

QString kConfigFile::defaultPath() { return configRoot() + QStringLiteral("/cfgs/QuireMainCfg.dll"); }
