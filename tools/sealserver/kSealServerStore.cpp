// The reference seal server's SQLite database.
#include "kSealServerStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <sqlite3.h>

#include "kClock.h"
#include "kSecretFile.h"

namespace {

// 'kSSv': marks a file as this server's database.
constexpr int kApplicationId = 0x6b535376;
// Written to user_version by createSchema, together with application_id.
constexpr int kSchemaVersion = 1;

// Every statement uses IF NOT EXISTS, so createSchema may run again on a database that already has
// these tables without touching their rows. In ukeys the key is the pair (serial, cert), so one
// serial can map to different accounts under different certificates.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value BLOB NOT NULL)",
    "CREATE TABLE IF NOT EXISTS accounts (account TEXT PRIMARY KEY, user_name TEXT, org_name TEXT, "
    "create_date TEXT, valid_date TEXT, status TEXT, user_id TEXT, cert BLOB, kdf_salt BLOB, "
    "kdf_iterations INTEGER, verifier BLOB, key_box BLOB)",
    "CREATE TABLE IF NOT EXISTS seals (code TEXT PRIMARY KEY, account TEXT NOT NULL, sort TEXT, "
    "name TEXT, data BLOB, valid_start TEXT, valid_end TEXT)",
    "CREATE TABLE IF NOT EXISTS ukeys (serial TEXT NOT NULL, cert BLOB NOT NULL, account TEXT NOT NULL, "
    "PRIMARY KEY (serial, cert))",
    "CREATE TABLE IF NOT EXISTS stamp_log (id INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT, "
    "seal_code TEXT, seal_name TEXT, doc_id TEXT, doc_name TEXT, app_key TEXT, document_type TEXT, "
    "soft_type TEXT, logged_at TEXT)",
};

// One fixed statement per table, so no table name is ever built from a caller's text.
const char* countSql(kSealServerStore::Table table)
{
    switch (table) {
    case kSealServerStore::Table::Meta: return "SELECT count(*) FROM meta";
    case kSealServerStore::Table::Accounts: return "SELECT count(*) FROM accounts";
    case kSealServerStore::Table::Seals: return "SELECT count(*) FROM seals";
    case kSealServerStore::Table::UKeys: return "SELECT count(*) FROM ukeys";
    case kSealServerStore::Table::StampLog: return "SELECT count(*) FROM stamp_log";
    }
    return nullptr;
}

// The database holds the CA's key (sealed or, in an old file, not) and every account's
// password hash: a file other users may read or write is refused rather than used.
bool privateToOwner(const std::string& path, std::string& error)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return true; // SQLite reports the missing file
    // ownerOnly judges the file's mode bits; the suffix is appended to its error message.
    return kSecretFile::ownerOnly(st.st_mode, path, "; it holds the CA and the accounts' password hashes", error);
}

} // namespace

// The deleter of m_db. sqlite3_close_v2 defers the actual close while prepared statements remain
// unfinalized.
void kSealServerStore::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

// One prepared statement; parameters are numbered from 1, columns from 0.
class kSealServerStore::Statement
{
public:
    // When there is no connection or the prepare fails, m_stmt stays null. Every later bind then
    // fails and step returns SQLITE_MISUSE, so callers find out only through step's result.
    Statement(sqlite3* db, const char* sql)
    {
        if (db && sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    // sqlite3_finalize accepts a null statement as a no-op.
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // False once any bind in the chain has failed, so a partly bound statement is never stepped.
    bool ok() const { return m_stmt != nullptr && m_bound; }
    // The parameter index advances on every call, even after a failure, and the && short-circuit
    // skips further binds once m_bound is false. SQLITE_TRANSIENT makes SQLite copy the bytes, so
    // temporaries are fine to pass.
    Statement& text(const std::string& value)
    {
        m_bound = m_bound && m_stmt
                  && sqlite3_bind_text(m_stmt, ++m_index, value.data(), static_cast<int>(value.size()),
                                       SQLITE_TRANSIENT) == SQLITE_OK;
        return *this;
    }
    Statement& blob(const QByteArray& value)
    {
        // An empty blob still binds as a zero-length blob, not NULL.
        m_bound = m_bound && m_stmt
                  && sqlite3_bind_blob(m_stmt, ++m_index, value.isEmpty() ? "" : value.constData(), value.size(),
                                       SQLITE_TRANSIENT) == SQLITE_OK;
        return *this;
    }
    // Binds a 64-bit integer at the next parameter index, under the same failure rule as text().
    Statement& integer(std::int64_t value)
    {
        m_bound = m_bound && m_stmt && sqlite3_bind_int64(m_stmt, ++m_index, value) == SQLITE_OK;
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return ok() ? sqlite3_step(m_stmt) : SQLITE_MISUSE; }
    // The success test for INSERT, UPDATE and DELETE: true only when the statement runs to
    // completion without returning a row.
    bool done() { return step() == SQLITE_DONE; }

    // The length comes from sqlite3_column_bytes, so embedded NULs are kept. A NULL column reads
    // as an empty string.
    std::string columnText(int i) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(m_stmt, i))) : std::string();
    }
    // A NULL or zero-length column gives an empty QByteArray.
    QByteArray columnBlob(int i) const
    {
        const void* p = sqlite3_column_blob(m_stmt, i);
        return p ? QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(m_stmt, i)) : QByteArray();
    }
    // A NULL column reads as 0.
    std::int64_t columnInt(int i) const { return sqlite3_column_int64(m_stmt, i); }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_index = 0;
    bool m_bound = true;
};

kSealServerStore::kSealServerStore() = default;
kSealServerStore::~kSealServerStore() = default;

// On failure, SQLite's message, or a generic one, is kept in m_error, and the buffer SQLite
// allocated is freed.
bool kSealServerStore::exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    m_error = message ? message : "sqlite error";
    sqlite3_free(message);
    return false;
}

bool kSealServerStore::createSchema()
{
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    for (const char* sql : kSchema)
        if (!exec(sql)) {
            exec("ROLLBACK");
            return false;
        }
    const std::string stamp = "PRAGMA application_id = " + std::to_string(kApplicationId)
                              + "; PRAGMA user_version = " + std::to_string(kSchemaVersion);
    if (!exec(stamp.c_str()) || !exec("COMMIT")) {
        exec("ROLLBACK");
        return false;
    }
    return true;
}

// Closes any earlier database first. With create, the file is made with mode 0600 if it is absent;
// an existing file keeps its mode and is then checked by privateToOwner.
bool kSealServerStore::open(const std::string& path, bool create)
{
    m_db.reset();
    if (create) {
        // The file keeps the CA's private key: only its owner may read it.
        const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            m_error = "cannot create " + path;
            return false;
        }
        ::close(fd);
    }
    if (!privateToOwner(path, m_error))
        return false;
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE, a missing file fails here when create is false. FULLMUTEX
    // serialises use of the connection across threads.
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    m_db.reset(db);
    if (rc != SQLITE_OK) {
        // The message is read from the handle SQLite returns even on failure, and only then is the
        // handle released.
        m_error = db ? sqlite3_errmsg(db) : "cannot open " + path;
        m_db.reset();
        return false;
    }
    // Waits up to 5000 ms for locks held by other connections before a statement reports busy.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_extended_result_codes(db, 1);
    // A removed key (an unsealed CA key replaced by its sealed form) is overwritten in place.
    exec("PRAGMA secure_delete = ON");
    Statement id(db, "PRAGMA application_id");
    if (id.step() != SQLITE_ROW) {
        m_error = "not a database: " + path;
        m_db.reset();
        return false;
    }
    const std::int64_t appId = id.columnInt(0);
    Statement tables(db, "SELECT count(*) FROM sqlite_master");
    // Empty means sqlite_master lists no objects at all.
    const bool empty = tables.step() == SQLITE_ROW && tables.columnInt(0) == 0;
    // Matching id: with create the schema is ensured again; otherwise the file is used as it is. A
    // new empty file is initialised only when create is set. Anything else is refused: a database
    // belonging to another program, or, without create, a file that was never initialised.
    if (appId == kApplicationId)
        return create ? createSchema() : true;
    if (create && empty && appId == 0)
        return createSchema();
    m_error = create ? "not a seal server database: " + path : "not an initialised seal server database: " + path;
    m_db.reset();
    return false;
}

// IMMEDIATE takes the write lock at once, so a write later in the transaction cannot fail on lock
// upgrade.
bool kSealServerStore::begin() { return exec("BEGIN IMMEDIATE"); }
bool kSealServerStore::commit() { return exec("COMMIT"); }
void kSealServerStore::rollback() { exec("ROLLBACK"); }

// Replaces any value already stored under key.
bool kSealServerStore::setMeta(const std::string& key, const QByteArray& value)
{
    Statement s(m_db.get(), "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)");
    return s.text(key).blob(value).done();
}

// An absent key returns false and leaves value untouched.
bool kSealServerStore::meta(const std::string& key, QByteArray& value)
{
    Statement s(m_db.get(), "SELECT value FROM meta WHERE key = ?");
    if (s.text(key).step() != SQLITE_ROW)
        return false;
    value = s.columnBlob(0);
    return true;
}

bool kSealServerStore::removeMeta(const std::string& key)
{
    Statement s(m_db.get(), "DELETE FROM meta WHERE key = ?");
    return s.text(key).done();
}

// A duplicate account name breaks the primary key, and the insert returns false.
bool kSealServerStore::addAccount(const Account& a)
{
    Statement s(m_db.get(),
                "INSERT INTO accounts (account, user_name, org_name, create_date, valid_date, status, user_id, "
                "cert, kdf_salt, kdf_iterations, verifier, key_box) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    return s.text(a.account).text(a.userName).text(a.orgName).text(a.createDate).text(a.validDate)
        .text(a.status).text(a.userId).blob(a.cert).blob(a.vault.salt).integer(a.vault.iterations)
        .blob(a.vault.verifier).blob(a.vault.box).done();
}

bool kSealServerStore::account(const std::string& name, Account& out)
{
    Statement s(m_db.get(),
                "SELECT account, user_name, org_name, create_date, valid_date, status, user_id, cert, kdf_salt, "
                "kdf_iterations, verifier, key_box FROM accounts WHERE account = ?");
    if (s.text(name).step() != SQLITE_ROW)
        return false;
    out.account = s.columnText(0);
    out.userName = s.columnText(1);
    out.orgName = s.columnText(2);
    out.createDate = s.columnText(3);
    out.validDate = s.columnText(4);
    out.status = s.columnText(5);
    out.userId = s.columnText(6);
    out.cert = s.columnBlob(7);
    out.vault.salt = s.columnBlob(8);
    const std::int64_t iterations = s.columnInt(9);
    // A stored value that is zero, negative, NULL, or 2^30 (1073741824) or more becomes 0, so the
    // int field never overflows.
    out.vault.iterations = iterations > 0 && iterations < (1 << 30) ? static_cast<int>(iterations) : 0;
    out.vault.verifier = s.columnBlob(10);
    out.vault.box = s.columnBlob(11);
    return true;
}

bool kSealServerStore::updateVault(const std::string& name, const kPasswordVault::Record& vault)
{
    Statement s(m_db.get(), "UPDATE accounts SET kdf_salt = ?, kdf_iterations = ?, verifier = ?, key_box = ? "
                            "WHERE account = ?");
    // An unknown account updates no rows, and the change count of 1 turns that into false.
    return s.blob(vault.salt).integer(vault.iterations).blob(vault.verifier).blob(vault.box).text(name).done()
           && sqlite3_changes(m_db.get()) == 1;
}

bool kSealServerStore::addSeal(const Seal& seal)
{
    Statement s(m_db.get(), "INSERT INTO seals (code, account, sort, name, data, valid_start, valid_end) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?)");
    // A duplicate seal code breaks the primary key and returns false.
    return s.text(seal.code).text(seal.account).text(seal.sort).text(seal.name).blob(seal.data)
        .text(seal.validStart).text(seal.validEnd).done();
}

namespace {

// The column order must match both SELECTs in seal() and sealsOf().
template <typename Row>
void readSeal(const Row& s, kSealServerStore::Seal& out)
{
    out.code = s.columnText(0);
    out.account = s.columnText(1);
    out.sort = s.columnText(2);
    out.name = s.columnText(3);
    out.data = s.columnBlob(4);
    out.validStart = s.columnText(5);
    out.validEnd = s.columnText(6);
}

} // namespace

bool kSealServerStore::seal(const std::string& code, Seal& out)
{
    Statement s(m_db.get(), "SELECT code, account, sort, name, data, valid_start, valid_end FROM seals "
                            "WHERE code = ?");
    if (s.text(code).step() != SQLITE_ROW)
        return false;
    readSeal(s, out);
    return true;
}

// Rows come in insertion order. An account with no seals gives true and an empty vector; an error
// partway through gives false, with the rows read so far left in out.
bool kSealServerStore::sealsOf(const std::string& account, std::vector<Seal>& out)
{
    Statement s(m_db.get(), "SELECT code, account, sort, name, data, valid_start, valid_end FROM seals "
                            "WHERE account = ? ORDER BY rowid");
    s.text(account);
    out.clear();
    int rc = SQLITE_ROW;
    while ((rc = s.step()) == SQLITE_ROW) {
        Seal seal;
        readSeal(s, seal);
        out.push_back(std::move(seal));
    }
    return rc == SQLITE_DONE;
}

// Binding the same serial and certificate again replaces the account they map to.
bool kSealServerStore::bindUKey(const std::string& serial, const QByteArray& cert, const std::string& account)
{
    Statement s(m_db.get(), "INSERT OR REPLACE INTO ukeys (serial, cert, account) VALUES (?, ?, ?)");
    return s.text(serial).blob(cert).text(account).done();
}

// A match needs both the serial and the exact certificate bytes.
bool kSealServerStore::ukeyAccount(const std::string& serial, const QByteArray& cert, std::string& account)
{
    Statement s(m_db.get(), "SELECT account FROM ukeys WHERE serial = ? AND cert = ?");
    if (s.text(serial).blob(cert).step() != SQLITE_ROW)
        return false;
    account = s.columnText(0);
    return true;
}

bool kSealServerStore::addStampLog(const StampLogEntry& e)
{
    Statement s(m_db.get(), "INSERT INTO stamp_log (account, seal_code, seal_name, doc_id, doc_name, app_key, "
                            "document_type, soft_type, logged_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The time stored is the server's local time at insertion, not a time the caller gives.
    const std::string now =
        kClock::nowLocal().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
    return s.text(e.account).text(e.sealCode).text(e.sealName).text(e.docId).text(e.docName).text(e.appKey)
        .text(e.documentType).text(e.softType).text(now).done();
}

// Returns all entries in insertion order; false when a step fails, with the rows read so far left
// in out.
bool kSealServerStore::stampLogs(std::vector<StampLogEntry>& out)
{
    Statement s(m_db.get(), "SELECT account, seal_code, seal_name, doc_id, doc_name, app_key, document_type, "
                            "soft_type, logged_at FROM stamp_log ORDER BY rowid");
    out.clear();
    int rc = SQLITE_ROW;
    while ((rc = s.step()) == SQLITE_ROW) {
        StampLogEntry e;
        e.account = s.columnText(0);
        e.sealCode = s.columnText(1);
        e.sealName = s.columnText(2);
        e.docId = s.columnText(3);
        e.docName = s.columnText(4);
        e.appKey = s.columnText(5);
        e.documentType = s.columnText(6);
        e.softType = s.columnText(7);
        e.loggedAt = s.columnText(8);
        out.push_back(std::move(e));
    }
    return rc == SQLITE_DONE;
}

// Returns the most frequent iteration count; a tie goes to the smaller value. For example, with
// three accounts at 100000 and three at 200000 the result is 100000. With no accounts there is no
// row, and fallback is returned.
int kSealServerStore::commonKdfIterations(int fallback)
{
    Statement s(m_db.get(), "SELECT kdf_iterations FROM accounts GROUP BY kdf_iterations "
                            "ORDER BY count(*) DESC, kdf_iterations LIMIT 1");
    if (s.step() != SQLITE_ROW)
        return fallback;
    const std::int64_t iterations = s.columnInt(0);
    // Uses the same range rule as account(), except that an out-of-range or NULL value gives
    // fallback rather than 0.
    return iterations > 0 && iterations < (1 << 30) ? static_cast<int>(iterations) : fallback;
}

bool kSealServerStore::vacuum() { return exec("VACUUM"); }

// -1 when the count cannot be read.
std::int64_t kSealServerStore::count(Table table)
{
    Statement s(m_db.get(), countSql(table));
    return s.step() == SQLITE_ROW ? s.columnInt(0) : -1;
}

// integrity_check returns a single "ok" row for a sound file and rows describing problems
// otherwise, so only the first row is read.
bool kSealServerStore::integrityOk()
{
    Statement s(m_db.get(), "PRAGMA integrity_check");
    return s.step() == SQLITE_ROW && s.columnText(0) == "ok";
}
