// Reader and writer of the XML configuration file; one object per access, nothing cached.
#pragma once

#include <map>
#include <string>

#include <QByteArray>
#include <QString>

#include "kCodes.h"

class QDomDocument;
class QSaveFile;

class kConfigFile
{
public:
    enum Status {
        StatusOk = K_OK,
        StatusOpenFailed = K_CONFIG_OPEN_FAILED, // cannot be opened for reading
        StatusBadXml = K_CONFIG_BAD_XML,         // not well-formed, the root is not "Quire", or over kMaxFileBytes
        StatusMissing = K_CONFIG_MISSING,        // section (or, reading, key) element missing
        StatusWriteFailed = K_CONFIG_WRITE_FAILED, // the new content could not be stored; the old file is intact
    };

    // A configuration file holds a few keys; anything larger is not one.
    static constexpr qint64 kMaxFileBytes = 1 << 20;

    // One key element: its text and its attributes, as UTF-8.
    struct Key
    {
        std::string text;
        std::map<std::string, std::string> attributes;
    };
    using Section = std::map<std::string, Key>;

    explicit kConfigFile(const QString& path);

    // The whole file into bytes; false with StatusOpenFailed when it does not open, or
    // StatusBadXml when it holds more than kMaxFileBytes.
    [[nodiscard]] bool ReadBytes(QByteArray& bytes);
    // The keys of section in a file's bytes (the first of two elements of one name counts):
    // StatusOk, StatusBadXml, or StatusMissing when the section is missing.
    static int ParseSection(const QByteArray& bytes, const std::string& section, Section& out);

    // The key element's text as UTF-8; empty with a status on any failure.
    std::string ReadText(const std::string& section, const std::string& key);
    // The attribute's value on the key element as UTF-8; empty when absent.
    std::string ReadAttribute(const std::string& section, const std::string& key,
                              const std::string& attribute);
    // Both writers need an existing file with the section; the key is created when missing.
    // The file is replaced atomically, so a failed write leaves the former content whole, and
    // the new file is its owner's alone (mode 0600), as it holds keys.
    void WriteText(const std::string& section, const std::string& key, const std::string& value);
    void WriteAttribute(const std::string& section, const std::string& key,
                        const std::string& attribute, const std::string& value);

    int status() const { return m_status; }
    const QString& path() const { return m_path; }

    // Which rule names the configuration root. A Host installed in the packages' layout (the Host
    // library in <prefix>/installedHostFolder(), or a program in <prefix>/bin beside such a library)
    // has a fixed folder, "kseal" under the user's config home: its own location says nothing about
    // the product there. Any other Host (a build folder, an application folder) keeps the Host
    // directory rule of configRootFor().
    enum class RootRule { HostDirectory, Installed };

    // The path of the configuration file: configRoot() + "/cfgs/QuireMainCfg.dll".
    static QString defaultPath();
    // The user's config home, then "kseal" for an installed Host, else the Host directory's parent
    // and the Host directory's names.
    static QString configRoot();
    // The rule configRoot() follows in this process.
    static RootRule rootRule();
    // The rule for a Host library or program at hostModule; for a program, whether the installed
    // Host library exists beside its bin folder.
    static RootRule rootRuleFor(const QString& hostModule);
    // The installed Host library's folder below the prefix, "lib/<multiarch>/kseal".
    static QString installedHostFolder();
    // Pure rule: appData + "/" + parent name + "/" + name of the Host directory, where the Host
    // directory is hostModule cut at its last separator, then without a trailing "\bin" or "/bin"
    // when longer than 4 characters. Separators may be '\\' or '/'.
    static QString configRootFor(const QString& appData, const QString& hostModule);
    // Full path of the loaded Host library, or of the running program when none is loaded.
    static QString hostModulePath();
    // Makes an open QSaveFile's content owner-only (0600) before it is committed; false when the
    // system refuses.
    [[nodiscard]] static bool ownerOnly(QSaveFile& file);

private:
    static int parse(const QByteArray& bytes, QDomDocument& doc);
    bool load(QDomDocument& doc);
    bool save(const QDomDocument& doc);

    QString m_path;
    int m_status = StatusOk;
};
