// Section Global of the configuration file as one snapshot, read through the table of settings.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

#include "kConfigFile.h"

// A snapshot: what the file held when it was read, and the values of the table's keys (their
// fallbacks where the file has nothing usable; kSettingTable.h). Copies are cheap and share
// the stored texts. Thread-safe to read; reading the file may happen on several threads.
class kSettings
{
public:
    // Nothing stored: every key has its fallback; status() is StatusOk.
    kSettings();

    // The file at path. The parsed section is kept beside the bytes it came from and used
    // again while the file holds the same bytes, so a changed file is always read anew,
    // however quickly it changed. status() says how the read went (kConfigFile::Status).
    static kSettings read(const QString& path);
    // read() of the configuration file (kConfigFile::defaultPath()).
    static kSettings current();
    // Texts given by a caller (a program's own options, a test), as if stored in the file.
    static kSettings of(const std::map<std::string, std::string>& texts);

    // StatusOk, or the file's kConfigFile::Status (open failed, not XML, no section Global).
    int status() const { return m_status; }
    // status(), or StatusMissing when the file is fine but lacks the key.
    int status(const std::string& key) const;
    bool has(const std::string& key) const;
    // The text as stored; empty when absent.
    std::string stored(const std::string& key) const;
    // An attribute of the key's element as stored; empty when absent.
    std::string attribute(const std::string& key, const std::string& name) const;

    // The value of a key of the table (kSettingTable::value); empty for a key not in it.
    std::string text(const std::string& key) const;
    // A Number key's value; 0 when its value is empty (a Receiver's default).
    long long number(const std::string& key) const;
    // A Flag key's value.
    bool flag(const std::string& key) const;
    // A Key key's bytes; false when the stored text is refused.
    [[nodiscard]] bool key(const std::string& key, QByteArray& out) const;

    // The options the software token takes (tokenOption keys), name and value, empty values
    // included (the token's own default then).
    std::vector<std::pair<std::string, std::string>> tokenOptions() const;

    // Writers of the configuration file (kConfigFile's rules: the file and its section must
    // exist; the file is replaced whole). Each returns the kConfigFile::Status.
    static int store(const std::string& key, const std::string& text);
    static int storeAttribute(const std::string& key, const std::string& name, const std::string& text);

private:
    std::shared_ptr<const kConfigFile::Section> m_section;
    int m_status = kConfigFile::StatusOk;
};
