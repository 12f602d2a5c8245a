// Test kit for software tokens: a private folder for tokens, settings and logs, and helpers
// that make tokens and containers through the token's own SKF functions.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "skf.h"

// Points XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_STATE_HOME into a temporary folder for its
// lifetime (restoring them afterwards) and writes the configuration file with the settings
// given; SkfLibrary defaults to the built software token, SoftTokenKdfCost to 10. The
// token linked into the test gets its options from that file as kseal hands them (and its
// defaults back at the end).
class kTokenTestEnv
{
public:
    kTokenTestEnv();
    ~kTokenTestEnv();
    kTokenTestEnv(const kTokenTestEnv&) = delete;
    kTokenTestEnv& operator=(const kTokenTestEnv&) = delete;

    bool valid() const { return m_dir.isValid() && m_configWritten; }
    // Rewrites the configuration file with this setting changed ("" removes it).
    void set(const std::string& key, const std::string& value);
    // The same for several settings at once.
    void set(const std::vector<std::pair<std::string, std::string>>& settings);
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    // The token root (default location under XDG_DATA_HOME) and one token's folder.
    QString root() const;
    QString tokenDir(const QString& serial) const { return root() + "/" + serial; }
    // The folder of the token's only application.
    QString appDir(const QString& serial) const;
    // Writes text and a line break into an owner-only file of the kit's folder: a PIN file for
    // the --pin-file options of "kseal token". Its path.
    QString secretFile(const QString& name, const QByteArray& text) const;

    static constexpr const char* kUserPin = "123456";
    static constexpr const char* kAdminPin = "admin-1234";

private:
    void writeConfig();
    QTemporaryDir m_dir;
    std::map<std::string, std::string> m_settings;
    std::map<std::string, QByteArray> m_saved;
    bool m_configWritten = false;
};

// A token with the "kseal" application and the kit's PINs, files created under createFileRights;
// SAR_OK or the failing code.
ULONG makeToken(const std::string& serial, ULONG retries = 6, ULONG createFileRights = SECURE_ANYONE_ACCOUNT);
// A container with key pairs and self-signed certificates (kseal's maker), logged in with pin.
ULONG addContainer(const std::string& serial, const std::string& name, bool sm2,
                   const std::string& pin = kTokenTestEnv::kUserPin);
// The signing certificate (DER) of a container, read through the token's SKF functions;
// empty when there is none.
QByteArray signingCertificate(const std::string& serial, const std::string& container);
// The token root the token works in now (KST_GetTokenRoot).
std::string tokenRoot();
// Imports seal (DER) into the token in kseal's "def" layout under esid and name, as "kseal token
// import-seal" does; SAR_OK or the failing code.
ULONG importSeal(const std::string& serial, const QByteArray& seal, const std::string& esid,
                 const std::string& name);
// Bytes of a file, or empty.
QByteArray readAll(const QString& path);
bool writeAll(const QString& path, const QByteArray& bytes);
