// Section Global of the configuration file as one snapshot.
#include "kSettings.h"

#include <mutex>

#include "kSettingTable.h"

namespace {

const char kGlobal[] = "Global";

const std::shared_ptr<const kConfigFile::Section>& emptySection()
{
    static const auto none = std::make_shared<const kConfigFile::Section>();
    return none;
}

// The last file parsed: its path, its bytes and their section. Every reader compares bytes,
// never times or sizes: a test (or an editor) may rewrite the file within one clock tick.
struct Cache
{
    std::mutex mutex;
    QString path;
    QByteArray bytes;
    int status = kConfigFile::StatusOk;
    std::shared_ptr<const kConfigFile::Section> section;
};

Cache& cache()
{
    static Cache c;
    return c;
}

} // namespace

kSettings::kSettings() : m_section(emptySection()) {}

kSettings kSettings::read(const QString& path)
{
    kSettings s;
    kConfigFile file(path);
    QByteArray bytes;
    if (!file.ReadBytes(bytes)) {
        s.m_status = file.status();
        return s;
    }
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.section || c.path != path || c.bytes != bytes) {
        auto section = std::make_shared<kConfigFile::Section>();
        c.status = kConfigFile::ParseSection(bytes, kGlobal, *section);
        c.section = std::move(section);
        c.path = path;
        c.bytes = bytes;
    }
    s.m_status = c.status;
    s.m_section = c.section;
    return s;
}

kSettings kSettings::current() { return read(kConfigFile::defaultPath()); }

kSettings kSettings::of(const std::map<std::string, std::string>& texts)
{
    auto section = std::make_shared<kConfigFile::Section>();
    for (const auto& [key, text] : texts)
        (*section)[key].text = text;
    kSettings s;
    s.m_section = std::move(section);
    return s;
}

int kSettings::status(const std::string& key) const
{
    if (m_status != kConfigFile::StatusOk)
        return m_status;
    return has(key) ? kConfigFile::StatusOk : kConfigFile::StatusMissing;
}

bool kSettings::has(const std::string& key) const { return m_section->count(key) != 0; }

std::string kSettings::stored(const std::string& key) const
{
    const auto it = m_section->find(key);
    return it == m_section->end() ? std::string() : it->second.text;
}

std::string kSettings::attribute(const std::string& key, const std::string& name) const
{
    const auto it = m_section->find(key);
    if (it == m_section->end())
        return std::string();
    const auto a = it->second.attributes.find(name);
    return a == it->second.attributes.end() ? std::string() : a->second;
}

std::string kSettings::text(const std::string& key) const
{
    const kSettingSpec* spec = kSettingTable::find(key);
    return spec ? kSettingTable::value(*spec, stored(key)) : std::string();
}

long long kSettings::number(const std::string& key) const
{
    const kSettingSpec* spec = kSettingTable::find(key);
    long long n = 0;
    if (!spec || spec->kind != kSettingSpec::Kind::Number
        || !kSettingTable::parseNumber(kSettingTable::value(*spec, stored(key)), spec->min, spec->max, n))
        return 0;
    return n;
}

bool kSettings::flag(const std::string& key) const { return text(key) == "1"; }

bool kSettings::key(const std::string& key, QByteArray& out) const
{
    const kSettingSpec* spec = kSettingTable::find(key);
    return spec && spec->kind == kSettingSpec::Kind::Key && kSettingTable::parseKey(text(key), spec->max, out);
}

std::vector<std::pair<std::string, std::string>> kSettings::tokenOptions() const
{
    std::vector<std::pair<std::string, std::string>> options;
    for (const kSettingSpec& spec : kSettingTable::all())
        if (spec.tokenOption)
            options.emplace_back(spec.name, text(spec.name));
    return options;
}

int kSettings::store(const std::string& key, const std::string& text)
{
    kConfigFile file(kConfigFile::defaultPath());
    file.WriteText(kGlobal, key, text);
    return file.status();
}

int kSettings::storeAttribute(const std::string& key, const std::string& name, const std::string& text)
{
    kConfigFile file(kConfigFile::defaultPath());
    file.WriteAttribute(kGlobal, key, name, text);
    return file.status();
}
