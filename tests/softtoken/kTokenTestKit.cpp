// Test kit for software tokens.
#include "kTokenTestKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "kConfigFile.h"
#include "kSettings.h"
#include "kTokenContainerMaker.h"
#include "kTokenSealImporter.h"
#include "kTokenSession.h"

namespace {

const char* const kVariables[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};

} // namespace

kTokenTestEnv::kTokenTestEnv()
{
    for (const char* v : kVariables) {
        m_saved[v] = qgetenv(v);
        qputenv(v, QFile::encodeName(m_dir.filePath(QString::fromLatin1(v).toLower())));
    }
    m_settings["SkfLibrary"] = KSEAL_BIN_DIR "/libkSoftToken.so";
    // The lowest cost the token takes (1 MiB per PIN check): quick under the sanitizers.
    m_settings["SoftTokenKdfCost"] = "10";
    writeConfig();
}

kTokenTestEnv::~kTokenTestEnv()
{
    (void)kTokenSession::configure(kSettings());
    for (const auto& [name, value] : m_saved)
        if (value.isNull())
            qunsetenv(name.c_str());
        else
            qputenv(name.c_str(), value);
}

void kTokenTestEnv::set(const std::string& key, const std::string& value) { set({{key, value}}); }

void kTokenTestEnv::set(const std::vector<std::pair<std::string, std::string>>& settings)
{
    for (const auto& [key, value] : settings)
        if (value.empty())
            m_settings.erase(key);
        else
            m_settings[key] = value;
    writeConfig();
}

void kTokenTestEnv::writeConfig()
{
    const QString file = kConfigFile::defaultPath();
    QDir().mkpath(QFileInfo(file).absolutePath());
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Quire>\n<Global>\n";
    for (const auto& [key, value] : m_settings)
        xml += "<" + QByteArray::fromStdString(key) + ">"
            + QByteArray::fromStdString(value).replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;") + "</"
            + QByteArray::fromStdString(key) + ">\n";
    xml += "</Global>\n</Quire>\n";
    m_configWritten = writeAll(file, xml) && kTokenSession::configure(kSettings::current()) == SAR_OK;
}

QString kTokenTestEnv::root() const { return m_dir.filePath("xdg_data_home") + "/kseal/tokens"; }

QString kTokenTestEnv::appDir(const QString& serial) const
{
    const QStringList apps = QDir(tokenDir(serial)).entryList({"a-*"}, QDir::Dirs);
    return apps.size() == 1 ? tokenDir(serial) + "/" + apps.first() : QString();
}

ULONG makeToken(const std::string& serial, ULONG retries, ULONG createFileRights)
{
    std::string s = serial;
    if (const ULONG rv = KST_CreateToken(&s[0], &s[0]))
        return rv;
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    std::string name = kTokenSession::kAppName;
    std::string admin = kTokenTestEnv::kAdminPin;
    std::string user = kTokenTestEnv::kUserPin;
    ULONG rv = SKF_ConnectDev(&s[0], &dev);
    if (!rv)
        rv = SKF_CreateApplication(dev, &name[0], &admin[0], retries, &user[0], retries, createFileRights, &app);
    if (app)
        SKF_CloseApplication(app);
    if (dev)
        SKF_DisConnectDev(dev);
    return rv;
}

ULONG addContainer(const std::string& serial, const std::string& name, bool sm2, const std::string& pin)
{
    kTokenSession session;
    ULONG retries = 0;
    if (const ULONG rv = session.open(serial))
        return rv;
    if (const ULONG rv = session.login(pin, &retries))
        return rv;
    kTokenContainerMaker::Request request;
    request.name = name;
    request.sm2 = sm2;
    request.commonName = "Test " + name;
    std::string error;
    return kTokenContainerMaker::make(session, request, error);
}

QByteArray signingCertificate(const std::string& serial, const std::string& container)
{
    kTokenSession session;
    std::string name = container;
    HCONTAINER hc = nullptr;
    if (session.open(serial) != SAR_OK || SKF_OpenContainer(session.app(), &name[0], &hc) != SAR_OK)
        return QByteArray();
    ULONG len = 0;
    QByteArray der;
    if (SKF_ExportCertificate(hc, TRUE, nullptr, &len) == SAR_OK && len > 0) {
        der.resize(static_cast<int>(len));
        if (SKF_ExportCertificate(hc, TRUE, reinterpret_cast<BYTE*>(der.data()), &len) != SAR_OK)
            der.clear();
        der.truncate(static_cast<int>(len));
    }
    SKF_CloseContainer(hc);
    return der;
}

std::string tokenRoot()
{
    ULONG size = 0;
    if (KST_GetTokenRoot(nullptr, &size) != SAR_OK || size == 0)
        return std::string();
    std::string path(size, '\0');
    if (KST_GetTokenRoot(&path[0], &size) != SAR_OK)
        return std::string();
    return std::string(path.c_str());
}

ULONG importSeal(const std::string& serial, const QByteArray& seal, const std::string& esid,
                 const std::string& name)
{
    kTokenSession session;
    if (const ULONG rv = session.open(serial))
        return rv;
    kTokenSealImporter::Request request;
    request.sealBytes = seal.toStdString();
    request.esid = esid;
    request.name = name;
    std::string file;
    std::string error;
    return kTokenSealImporter::import(session, request, file, error);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QString kTokenTestEnv::secretFile(const QString& name, const QByteArray& text) const
{
    const QString file = path(name);
    QFile out(file);
    const bool ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate)
                    && out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                    && out.write(text + "\n") == text.size() + 1;
    return ok ? file : QString();
}
