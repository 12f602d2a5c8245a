// A configuration home of a test's own: XDG_CONFIG_HOME points at a temporary folder for the
// object's lifetime, and section Global of the configuration file holds what the test writes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QTemporaryDir>

class kTestConfig
{
public:
    using Settings = std::vector<std::pair<std::string, std::string>>; // key, text

    // Points XDG_CONFIG_HOME at a fresh temporary folder (no configuration file yet).
    kTestConfig();
    // Unsets XDG_CONFIG_HOME again.
    ~kTestConfig();
    kTestConfig(const kTestConfig&) = delete;
    kTestConfig& operator=(const kTestConfig&) = delete;

    // Replaces the configuration file with one whose section Global holds exactly settings
    // (texts written as they are). False when the file cannot be written.
    bool write(const Settings& settings) const;
    QString home() const { return m_home.path(); }

private:
    QTemporaryDir m_home;
};
