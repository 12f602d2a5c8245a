// Writing a zip archive on libzip: whole under a temporary name, renamed into place when complete.
#pragma once

#include <cstddef>
#include <vector>

#include <QByteArray>
#include <QString>

#include "kZipError.h"
#include "kZipName.h"

class kZipReader;

// Plans the entries of a new archive, then writes them all in one commit. Until commit()
// succeeds the destination is untouched; a failed commit leaves no temporary file either.
class kZipWriter
{
public:
    explicit kZipWriter(const QString& destination);
    ~kZipWriter();
    kZipWriter(const kZipWriter&) = delete;
    kZipWriter& operator=(const kZipWriter&) = delete;

    // Plans entry index of from, its compressed data copied unchanged (its name is written in
    // UTF-8, whatever the source used). from must stay open until commit() returns. False with
    // error set for a bad index or a name already planned (NameDuplicate).
    [[nodiscard]] bool copy(const kZipReader& from, int index, kZipError& error);
    // Plans every entry of from, in its order.
    [[nodiscard]] bool copyAll(const kZipReader& from, kZipError& error);
    // Plans a new entry holding bytes (deflated unless compress is false); an entry planned
    // under exactly this name is replaced in its place. False with error set when the name
    // breaks a kZipName rule, or is a folder name, or clashes with another planned name.
    [[nodiscard]] bool add(const QString& name, const QByteArray& bytes, kZipError& error,
                           bool compress = true);
    // Drops a planned entry; false when none has exactly this name.
    bool remove(const QString& name);
    bool contains(const QString& name) const;

    // Writes the planned entries in plan order into a new file beside the destination (named
    // ".NAME.XXXXXX.part", created with the permissions a new file gets, or those of the file
    // it replaces), flushes it to disk and renames it onto the destination. Fails with error set
    // when nothing is planned (Empty), when the destination is a file a planned copy reads from
    // (SameFile), or when writing fails (Write: the temporary file is removed, the destination
    // is as it was). A writer commits at most once.
    [[nodiscard]] bool commit(kZipError& error);

private:
    struct Planned
    {
        QString name;
        const kZipReader* from = nullptr; // a copy when set
        int index = -1;
        QByteArray bytes;
        bool compress = true;
        bool dropped = false;
    };
    int planned(const QString& name) const;

    QString m_destination;
    std::vector<Planned> m_plan;
    kZipName::Set m_names;
    bool m_committed = false;
};
