// A configuration home of a test's own.
#include "kTestConfig.h"

#include <QDir>
#include <QFile>

#include "kConfigFile.h"

kTestConfig::kTestConfig() { qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8()); }

kTestConfig::~kTestConfig() { qunsetenv("XDG_CONFIG_HOME"); }

bool kTestConfig::write(const Settings& settings) const
{
    const QString path = kConfigFile::defaultPath();
    if (!QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/')))))
        return false;
    std::string xml = "<Quire><Global>";
    for (const auto& setting : settings)
        xml += "<" + setting.first + ">" + setting.second + "</" + setting.first + ">";
    xml += "</Global></Quire>";
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && f.write(xml.data(), static_cast<qint64>(xml.size())) == static_cast<qint64>(xml.size());
}
