// The reference seal server's request handling on a fresh temporary database, without HTTP:
// for tests, fuzz targets and benchmarks that drive the handler directly.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QTemporaryDir>

#include "kSealServerAdmin.h"
#include "kSealServerHandler.h"
#include "kSealServerStore.h"
#include "kSecureBytes.h"

class kSealServerInProcess
{
public:
    using Accounts = std::vector<std::pair<std::string, std::string>>; // name, password

    // Creates the database with the accounts (password hashes of
    // the given cost) and a handler on the built-in transport key. ready() tells whether all
    // of it worked.
    explicit kSealServerInProcess(const Accounts& accounts = {{"demo", "pass"}}, int iterations = 1000);
    kSealServerInProcess(const kSealServerInProcess&) = delete;
    kSealServerInProcess& operator=(const kSealServerInProcess&) = delete;

    bool ready() const { return m_handler != nullptr; }
    kSealServerHandler& handler() { return *m_handler; }
    kSealServerStore& store() { return m_store; }
    // The database file.
    std::string path() const { return m_dir.filePath(QStringLiteral("seals.db")).toStdString(); }
    const QByteArray& key() const { return m_key; }
    // The key the CA's private key is sealed under in this database.
    const kSecureBytes& caSealKey() const { return m_caSealKey; }
    // What init reported for the index-th account.
    const kSealServerAdmin::InitResult& created(std::size_t index) const { return m_created.at(index); }

private:
    QTemporaryDir m_dir;
    kSealServerStore m_store;
    QByteArray m_key;
    kSecureBytes m_caSealKey;
    std::vector<kSealServerAdmin::InitResult> m_created;
    std::unique_ptr<kSealServerHandler> m_handler;
};
