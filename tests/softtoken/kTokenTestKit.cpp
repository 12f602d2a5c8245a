// Test kit for software tokens.
#include "kTokenTestKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "kConfigFile.h"
#include "kTokenContainerMaker.h"
#include "kTokenSealImporter.h"
#include "kTokenSession.h"
#include "kUtilityPlugin.h"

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
    // The lowest count the token takes: PIN checks stay quick under the sanitizers.
    m_settings["SoftTokenKdfIterations"] = "1000";
    writeConfig();
}

kTokenTestEnv::~kTokenTestEnv()
{
    for (const auto& [name, value] : m_saved)
        if (value.isNull())
            qunsetenv(name.c_str());
        else
            qputenv(name.c_str(), value);
}

void kTokenTestEnv::set(const std::string& key, const std::string& value)
{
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
    m_configWritten = writeAll(file, xml);
}

QString kTokenTestEnv::root() const { return m_dir.filePath("xdg_data_home") + "/kseal/tokens"; }

QString kTokenTestEnv::appDir(const QString& serial) const
{
    const QStringList apps = QDir(tokenDir(serial)).entryList({"a-*"}, QDir::Dirs);
    return apps.size() == 1 ? tokenDir(serial) + "/" + apps.first() : QString();
}

ULONG makeToken(const std::string& serial, ULONG retries)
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
        rv = SKF_CreateApplication(dev, &name[0], &admin[0], retries, &user[0], retries, SECURE_ANYONE_ACCOUNT, &app);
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

QByteArray signingCertificate(const std::string& serial, const std::string& name)
{
    kTokenSession session;
    HCONTAINER container = nullptr;
    std::string copy = name;
    if (session.open(serial) != SAR_OK || SKF_OpenContainer(session.app(), &copy[0], &container) != SAR_OK)
        return {};
    ULONG length = 0;
    QByteArray der;
    if (SKF_ExportCertificate(container, TRUE, nullptr, &length) == SAR_OK && length > 0) {
        der.resize(static_cast<int>(length));
        if (SKF_ExportCertificate(container, TRUE, reinterpret_cast<BYTE*>(der.data()), &length) != SAR_OK)
            der.clear();
    }
    SKF_CloseContainer(container);
    return der;
}

ULONG importSeal(const std::string& serial, const QByteArray& seal, const std::string& esid,
                 const std::string& name)
{
    kTokenSession session;
    if (const ULONG rv = session.open(serial))
        return rv;
    kUtilityPlugin utility;
    kTokenSealImporter::Request request;
    request.sealBytes = seal.toStdString();
    request.esid = esid;
    request.name = name;
    std::string file;
    std::string error;
    return kTokenSealImporter::import(session, &utility, request, file, error);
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
