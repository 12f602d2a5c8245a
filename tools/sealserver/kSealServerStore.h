// The reference seal server's SQLite database: CA, accounts, seals, USB key bindings and the
// stamp log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>

#include "kPasswordVault.h"

struct sqlite3;

// Every statement is a constant text with bound parameters: no value ever becomes SQL.
// Not thread-safe by itself; the request handler locks it around each call.
class kSealServerStore
{
public:
    struct Account
    {
        std::string account;
        std::string userName;
        std::string orgName;
        std::string createDate;
        std::string validDate;
        std::string status;
        std::string userId;
        QByteArray cert;              // DER, issued by the server's CA
        kPasswordVault::Record vault; // password check and the sealed private key (PKCS#8 DER)
    };

    struct Seal
    {
        std::string code;    // seal code; the esID of a GM seal
        std::string account;
        std::string sort;    // "4" GM version 4, "2" version 2 (data: DER), "1" general (data: its JSON text)
        std::string name;
        QByteArray data;
        std::string validStart; // general seals: "yyyy-MM-dd hh:mm:ss"
        std::string validEnd;
    };

    struct StampLogEntry
    {
        std::string account, sealCode, sealName, docId, docName, appKey, documentType, softType;
        std::string loggedAt; // "yyyy-MM-dd hh:mm:ss", local time; set by the store
        bool operator==(const StampLogEntry& o) const
        {
            return account == o.account && sealCode == o.sealCode && sealName == o.sealName && docId == o.docId
                && docName == o.docName && appKey == o.appKey && documentType == o.documentType
                && softType == o.softType && loggedAt == o.loggedAt;
        }
    };

    enum class Table { Meta, Accounts, Seals, UKeys, StampLog };

    kSealServerStore();
    ~kSealServerStore();
    kSealServerStore(const kSealServerStore&) = delete;
    kSealServerStore& operator=(const kSealServerStore&) = delete;

    // Opens path; with create, makes the file (mode 0600: it holds the CA key and the accounts)
    // and the tables when missing. False when the file cannot be opened, is not this server's
    // database, or is open to other users (any group or other permission bit): lastError() then
    // says so and how to mend it. Deleted rows are overwritten, not only unlinked.
    [[nodiscard]] bool open(const std::string& path, bool create);
    // A transaction around several writes; rollback() undoes what a failed step left.
    [[nodiscard]] bool begin();
    [[nodiscard]] bool commit();
    void rollback();

    // The last SQLite message, for the command line.
    std::string lastError() const { return m_error; }

    // Named values: "caCert", "caKey", "platform", "renewalUrl".
    [[nodiscard]] bool setMeta(const std::string& key, const QByteArray& value);
    [[nodiscard]] bool meta(const std::string& key, QByteArray& value);
    // Removes a named value (nothing to remove is no failure).
    [[nodiscard]] bool removeMeta(const std::string& key);

    // False when the account exists already or the write fails.
    [[nodiscard]] bool addAccount(const Account& account);
    [[nodiscard]] bool account(const std::string& name, Account& out);
    [[nodiscard]] bool updateVault(const std::string& name, const kPasswordVault::Record& vault);

    [[nodiscard]] bool addSeal(const Seal& seal);
    [[nodiscard]] bool seal(const std::string& code, Seal& out);
    // The account's seals in the order they were added.
    [[nodiscard]] bool sealsOf(const std::string& account, std::vector<Seal>& out);

    // Binds (serial, certificate) to account; a second binding of the same pair replaces it.
    [[nodiscard]] bool bindUKey(const std::string& serial, const QByteArray& cert, const std::string& account);
    [[nodiscard]] bool ukeyAccount(const std::string& serial, const QByteArray& cert, std::string& account);

    // Stores entry with the time now (entry.loggedAt is not read).
    [[nodiscard]] bool addStampLog(const StampLogEntry& entry);
    // Every stamp-log row in the order they were added.
    [[nodiscard]] bool stampLogs(std::vector<StampLogEntry>& out);

    // The password-hash cost most accounts have (the lowest of equally common ones); fallback
    // when there is no account.
    int commonKdfIterations(int fallback);

    // Rebuilds the file, so that freed pages keep nothing of what was deleted.
    [[nodiscard]] bool vacuum();

    // Rows of a table; -1 on failure.
    std::int64_t count(Table table);
    // SQLite's own consistency check of the file.
    bool integrityOk();

private:
    class Statement;
    bool exec(const char* sql);
    bool createSchema();

    struct Closer
    {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Closer> m_db;
    std::string m_error;
};
