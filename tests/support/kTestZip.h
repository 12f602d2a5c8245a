// Archives for the zip and document tests: made with libzip, then bent where a hostile case needs
// what no writer produces, and checked with Info-ZIP's unzip when it is installed.
#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>

struct kTestZipEntry
{
    QByteArray name;      // stored bytes: UTF-8, GBK, anything
    QByteArray data;
    bool deflate = true;
    bool utf8Flag = false; // sets the language-encoding flag (bit 11) for a UTF-8 name
};

class kTestZip
{
public:
    kTestZip() = delete;

    // Writes the entries, in order, into a new archive at path with libzip; false on failure.
    static bool write(const QString& path, const std::vector<kTestZipEntry>& entries);
    // The same archive as bytes.
    static QByteArray make(const std::vector<kTestZipEntry>& entries);

    static QByteArray readFile(const QString& path);
    static bool writeFile(const QString& path, const QByteArray& bytes);

    // Header fields of the entry named name, changed in its local header and its central
    // directory record alike (so libzip's consistency checks still pass): the declared
    // uncompressed size, the compressed size, the general-purpose flags. False when the name is
    // not found. Offsets follow the zip application note (local header 4.3.7, central 4.3.12).
    static bool setSize(QByteArray& zip, const QByteArray& name, std::uint32_t size);
    static bool setCompressedSize(QByteArray& zip, const QByteArray& name, std::uint32_t size);
    static bool setFlags(QByteArray& zip, const QByteArray& name, std::uint16_t flags);
    // Replaces every occurrence of from by to (same length): renames entries in both headers.
    static bool replaceAll(QByteArray& zip, const QByteArray& from, const QByteArray& to);
    // Offset of the central directory, from the end-of-central-directory record.
    static std::uint32_t centralOffset(const QByteArray& zip);
    // Offset of the first byte of the entry's compressed data.
    static int dataOffset(const QByteArray& zip, const QByteArray& name);

    // A new archive at path of n empty entries named "0", "1", ...; false on failure.
    static bool writeEmptyEntries(const QString& path, int n);
    // True in a build with AddressSanitizer, where libzip needs minutes to write 100,000 entries.
    static bool underAddressSanitizer();

    // True when Info-ZIP's unzip is installed.
    static bool haveUnzip();
    // "unzip -t" of the archive: true when it tests clean.
    static bool unzipTests(const QString& path);

    // SM3 of bytes (OpenSSL), the digest every document test computes.
    static QByteArray sm3(const QByteArray& bytes);
    // Every entry of the archive at path read with libzip alone, in 64 KiB pieces, and hashed
    // with OpenSSL's SM3: the raw baseline the benchmarks measure the readers against. The
    // number of entries, -1 when libzip cannot open the archive.
    static long long sm3Entries(const QString& path);
};
