// Reading a zip archive from outside on libzip: every entry checked at open, entries streamed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QString>

#include "kZipError.h"

struct zip;

// Bounds of one archive. An archive is outside input: a few kilobytes can declare gigabytes.
struct kZipLimits
{
    // Enough for a 10,000-page document with a picture on every page.
    std::uint64_t maxEntries = 50000;
    // Declared uncompressed size of one entry (embedded fonts and scans reach tens of MiB).
    std::uint64_t maxEntrySize = 256ull << 20;
    // Declared uncompressed sizes of all entries together.
    std::uint64_t maxTotalSize = 1ull << 30;
    // Uncompressed : compressed. Deflate reaches about 1030:1 on runs of one byte; real text
    // and pictures stay far below 100:1.
    std::uint64_t maxRatio = 200;
    // Entries no larger than this are never refused for their ratio: a page of blanks
    // compresses well and cannot hurt anybody.
    std::uint64_t ratioFloor = 1ull << 20;
};

// One entry as the central directory declares it; its data are checked against it on reading.
struct kZipEntry
{
    QString name; // decoded (see kZipName); a folder's ends with '/'
    bool folder = false;
    std::uint64_t size = 0; // declared uncompressed size
    std::uint64_t compressedSize = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0; // 0 stored, 8 deflated (nothing else is accepted)
};

class kZipReader
{
public:
    // Receives one piece of an entry; returning false stops the reading (it then fails).
    using Sink = std::function<bool(const char* data, std::size_t len)>;
    // Largest piece a sink receives.
    static constexpr std::size_t kPiece = 64 * 1024;

    // Opens the archive at path and checks it whole before anything is read from it: libzip's
    // consistency checks (local headers against the central directory), the entry count, every
    // name (kZipName rules, duplicates), encryption and compression method, each declared size,
    // the total, the compression ratio, and that the compressed data fit in the file. Returns
    // null with error set (rule, entry, details) on the first failure. The file stays open until
    // the reader is destroyed: entries are read from it, and writers copy from it.
    [[nodiscard]] static std::unique_ptr<kZipReader> open(const QString& path, kZipError& error,
                                                          const kZipLimits& limits = kZipLimits());
    // The same on bytes in memory (the reader keeps a shallow copy of them).
    [[nodiscard]] static std::unique_ptr<kZipReader> openBytes(const QByteArray& bytes, kZipError& error,
                                                               const kZipLimits& limits = kZipLimits());
    ~kZipReader();
    kZipReader(const kZipReader&) = delete;
    kZipReader& operator=(const kZipReader&) = delete;

    int count() const { return static_cast<int>(m_entries.size()); }
    // 0 <= index < count().
    const kZipEntry& entry(int index) const { return m_entries[static_cast<std::size_t>(index)]; }
    // Index of the entry with exactly this name, -1 when there is none.
    int find(const QString& name) const { return m_index.value(name, -1); }
    // Canonical path of the archive file; empty for bytes in memory.
    const QString& path() const { return m_path; }
    std::uint64_t archiveSize() const { return m_archiveSize; }

    // Feeds the entry's bytes to sink, kPiece bytes at most at a time, holding no more than one
    // piece. Fails with error set on a folder or a bad index (NotFound), on data longer or
    // shorter than declared (SizeMismatch), on a CRC or deflate error (Damaged), and when sink
    // returns false (Read). Bytes fed before a failure must be thrown away by the caller.
    [[nodiscard]] bool stream(int index, const Sink& sink, kZipError& error) const;
    // The whole entry into out, when its declared size is at most maxSize (EntryTooLarge
    // otherwise). out is left empty on failure.
    [[nodiscard]] bool read(int index, QByteArray& out, kZipError& error, std::uint64_t maxSize) const;

private:
    friend class kZipWriter;
    struct Close
    {
        void operator()(zip* z) const;
    };

    kZipReader() = default;
    static std::unique_ptr<kZipReader> openArchive(std::unique_ptr<kZipReader> reader, kZipError& error,
                                                   const kZipLimits& limits);
    zip* openHandle(int flags, int& zipError) const;
    bool checkEntries(const kZipLimits& limits, kZipError& error);

    std::unique_ptr<zip, Close> m_zip;
    QString m_path;
    QByteArray m_bytes;
    std::uint64_t m_archiveSize = 0;
    std::vector<kZipEntry> m_entries;
    QHash<QString, int> m_index;
};
