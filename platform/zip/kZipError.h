// What went wrong with an archive: the rule that failed, the entry it failed on, the details.
#pragma once

#include <QString>

// One value per rule a reader or writer enforces, so a caller (and a test) can tell which one
// refused an archive without parsing text.
enum class kZipRule {
    None,
    Open,         // the file cannot be opened or read at all
    NotZip,       // no zip structure found (garbage, truncated before the central directory)
    Inconsistent, // libzip found the archive self-contradictory (local headers, offsets)
    TooManyEntries,
    NameUndecodable, // neither UTF-8 nor GB18030
    NameEmpty,
    NameTooLong,
    NameAbsolute, // leading '/'
    NameDrive,    // a drive letter ("C:")
    NameBackslash,
    NameDotDot,        // a ".." component
    NameDot,           // a "." or empty component ("a/./b", "a//b")
    NameControl,       // a control or invisible formatting character
    NameDuplicate,     // two entries with one name (after case folding)
    NameFileAndFolder, // a name that is a file and also a folder of another entry
    Encrypted,
    Method, // a compression method other than stored or deflated
    EntryTooLarge,
    TotalTooLarge,
    Ratio,        // compressed far more than real files compress
    Overlap,      // entries whose compressed data add up to more than the archive
    SizeMismatch, // the entry's data is longer or shorter than its declared size
    Damaged,      // CRC or deflate stream error
    Read,         // reading failed for another reason
    NotFound,     // no entry of that name or index
    Write,        // writing the new archive failed
    SameFile,     // the destination is the file a source is read from
    Empty,        // nothing to write
};

struct kZipError
{
    kZipRule rule = kZipRule::None;
    // Name of the entry the rule failed on, as decoded; empty for rules about the whole archive.
    QString entry;
    // libzip's or the system's message, or the limit that was passed.
    QString detail;

    bool ok() const { return rule == kZipRule::None; }
    // One line for a person: the rule in words, then the entry and the details when present.
    QString text() const;
    // The rule in words ("the name has a \"..\" component").
    static QString ruleText(kZipRule rule);
};
