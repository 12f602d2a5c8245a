// Entry names of archives: reading their bytes as text, and the rules a name must keep.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include "kZipError.h"

class kZipName
{
public:
    kZipName() = delete;

    // Longest name accepted, in bytes as stored (UTF-8 for names this project writes).
    static constexpr int kMaxBytes = 1024;

    // Reads stored name bytes. The language-encoding flag (bit 11) is missing from many real
    // packages, so it decides nothing: bytes that are valid UTF-8 are UTF-8 (a leading byte
    // order mark stays a character, so it cannot make two names look alike), anything else is
    // GB18030, which reads every GBK name. False when GB18030 cannot read the bytes either.
    [[nodiscard]] static bool decode(const QByteArray& raw, QString& name);

    // The first rule the name breaks, kZipRule::None when it keeps them all: not empty, at most
    // kMaxBytes in UTF-8, no control, invisible formatting or unassigned character, not
    // absolute, no drive letter, no backslash, no "..", "." or empty component. A folder's name
    // ends with one '/'.
    static kZipRule check(const QString& name);

    // The form in which two names are the same entry: Unicode NFC, simple case folding, a
    // folder's trailing '/' dropped, and blanks and dots at the end of each component dropped
    // (Windows does so; libzip turns a NUL inside a name into a blank). Duplicates are refused
    // in this form rather than byte for byte because a package extracted on such a file system,
    // or read by a viewer that looks names up that way, would see one of two such entries in
    // place of the other.
    static QString folded(const QString& name);

    // The names of one archive, for the rules that involve two of them: no two names the same
    // when folded, and no file whose name is also a folder of another entry ("a" beside "a/b").
    class Set
    {
    public:
        // Adds a name that passed check(); kZipRule::None, or the rule it breaks against the
        // names added before (the name is not added then).
        kZipRule insert(const QString& name);
        // Takes a name out again (a writer replacing or dropping a planned entry).
        void erase(const QString& name);

    private:
        QHash<QString, QString> m_names; // folded -> as given
        QHash<QString, int> m_folders;   // folded folder -> how many names lie inside it
        QSet<QString> m_files;           // folded names of files (not folders)
    };
};
