// Zip reader on libzip: open-time checks of every entry, streamed reading with size checks.
#include "kZipReader.h"

#include <limits>

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include "kZipName.h"

namespace {

QString zipErrorText(int code)
{
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&e));
    zip_error_fini(&e);
    return text;
}

kZipRule openRule(int code)
{
    switch (code) {
    case ZIP_ER_OPEN:
    case ZIP_ER_NOENT:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_MEMORY: return kZipRule::Open;
    case ZIP_ER_INCONS: return kZipRule::Inconsistent;
    default: return kZipRule::NotZip;
    }
}

kZipRule readRule(int code)
{
    switch (code) {
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA: return kZipRule::Damaged;
    case ZIP_ER_INCONS:
    case ZIP_ER_EOF: return kZipRule::SizeMismatch;
    default: return kZipRule::Read;
    }
}

void fail(kZipError& error, kZipRule rule, const QString& entry, const QString& detail = QString())
{
    error.rule = rule;
    error.entry = entry;
    error.detail = detail;
}

struct FileClose
{
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

} // namespace

void kZipReader::Close::operator()(zip* z) const
{
    zip_discard(z);
}

kZipReader::~kZipReader() = default;

std::unique_ptr<kZipReader> kZipReader::open(const QString& path, kZipError& error, const kZipLimits& limits)
{
    error = kZipError();
    const QFileInfo info(path);
    if (!info.isFile()) {
        fail(error, kZipRule::Open, QString(), path + QStringLiteral(": not a readable file"));
        return nullptr;
    }
    std::unique_ptr<kZipReader> reader(new kZipReader);
    reader->m_path = info.canonicalFilePath();
    reader->m_archiveSize = static_cast<std::uint64_t>(info.size());
    return openArchive(std::move(reader), error, limits);
}

std::unique_ptr<kZipReader> kZipReader::openBytes(const QByteArray& bytes, kZipError& error,
                                                  const kZipLimits& limits)
{
    error = kZipError();
    std::unique_ptr<kZipReader> reader(new kZipReader);
    reader->m_bytes = bytes;
    reader->m_archiveSize = static_cast<std::uint64_t>(bytes.size());
    return openArchive(std::move(reader), error, limits);
}

zip* kZipReader::openHandle(int flags, int& zipError) const
{
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* src = nullptr;
    if (m_path.isEmpty())
        src = zip_source_buffer_create(m_bytes.constData(), static_cast<zip_uint64_t>(m_bytes.size()), 0, &e);
    else
        src = zip_source_file_create(QFile::encodeName(m_path).constData(), 0, -1, &e);
    zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY | flags, &e) : nullptr;
    if (!z) {
        zipError = zip_error_code_zip(&e);
        if (src)
            zip_source_free(src);
    }
    zip_error_fini(&e);
    return z;
}

std::unique_ptr<kZipReader> kZipReader::openArchive(std::unique_ptr<kZipReader> reader, kZipError& error,
                                                    const kZipLimits& limits)
{
    // The entries are checked first, on a plain opening that reads the central directory only:
    // a hundred thousand entries are refused before anything else is read, and a duplicate is
    // named. Then libzip's consistency checks read every local header against the central
    // directory, so a streaming reader (which trusts local headers) sees the names and sizes
    // checked here; that opening is the one entries are read through.
    int code = 0;
    zip_t* z = reader->openHandle(0, code);
    if (!z) {
        fail(error, openRule(code), QString(), zipErrorText(code));
        return nullptr;
    }
    reader->m_zip.reset(z);
    if (!reader->checkEntries(limits, error))
        return nullptr;
    z = reader->openHandle(ZIP_CHECKCONS, code);
    if (!z) {
        fail(error, kZipRule::Inconsistent, QString(), zipErrorText(code));
        return nullptr;
    }
    reader->m_zip.reset(z);
    return reader;
}

bool kZipReader::checkEntries(const kZipLimits& limits, kZipError& error)
{
    const zip_int64_t n = zip_get_num_entries(m_zip.get(), 0);
    if (n < 0 || static_cast<std::uint64_t>(n) > limits.maxEntries) {
        fail(error, kZipRule::TooManyEntries, QString(),
             QStringLiteral("%1 entries, at most %2").arg(n).arg(limits.maxEntries));
        return false;
    }
    m_entries.reserve(static_cast<std::size_t>(n));
    kZipName::Set names;
    std::uint64_t total = 0, compressed = 0;
    // No CRC without the others: libzip leaves it out for AES-encrypted entries.
    const zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD
        | ZIP_STAT_ENCRYPTION_METHOD;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip.get(), i, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & needed) != needed
            || !st.name) {
            fail(error, kZipRule::Inconsistent, QString(), QStringLiteral("entry %1 unreadable").arg(i));
            return false;
        }
        const QByteArray raw(st.name);
        kZipEntry e;
        if (raw.size() > kZipName::kMaxBytes) {
            fail(error, kZipRule::NameTooLong, QString::fromUtf8(raw.left(64)) + QStringLiteral("..."),
                 QStringLiteral("%1 bytes, at most %2").arg(raw.size()).arg(kZipName::kMaxBytes));
            return false;
        }
        if (!kZipName::decode(raw, e.name)) {
            fail(error, kZipRule::NameUndecodable, QString::fromLatin1(raw.toHex(' ')));
            return false;
        }
        kZipRule rule = kZipName::check(e.name);
        if (rule == kZipRule::None)
            rule = names.insert(e.name);
        if (rule != kZipRule::None) {
            fail(error, rule, e.name);
            return false;
        }
        e.folder = e.name.endsWith(QLatin1Char('/'));
        e.size = st.size;
        e.compressedSize = st.comp_size;
        e.crc = st.crc;
        e.method = st.comp_method;
        if (st.encryption_method != ZIP_EM_NONE) {
            fail(error, kZipRule::Encrypted, e.name);
            return false;
        }
        if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
            fail(error, kZipRule::Method, e.name, QStringLiteral("method %1").arg(st.comp_method));
            return false;
        }
        if (e.size > limits.maxEntrySize) {
            fail(error, kZipRule::EntryTooLarge, e.name,
                 QStringLiteral("%1 bytes, at most %2").arg(e.size).arg(limits.maxEntrySize));
            return false;
        }
        // Stored data cannot expand, and a folder holds none.
        if ((st.comp_method == ZIP_CM_STORE && e.size != e.compressedSize) || (e.folder && e.size)) {
            fail(error, kZipRule::SizeMismatch, e.name,
                 QStringLiteral("%1 bytes declared, %2 stored").arg(e.size).arg(e.compressedSize));
            return false;
        }
        const std::uint64_t r = limits.maxRatio;
        if (r > 0 && e.size > limits.ratioFloor
            && e.compressedSize <= std::numeric_limits<std::uint64_t>::max() / r
            && e.size > e.compressedSize * r) {
            fail(error, kZipRule::Ratio, e.name,
                 QStringLiteral("%1 bytes from %2, at most %3:1")
                     .arg(e.size)
                     .arg(e.compressedSize)
                     .arg(limits.maxRatio));
            return false;
        }
        total += e.size; // each term is at most maxEntrySize: no overflow for any sane limit
        if (total > limits.maxTotalSize) {
            fail(error, kZipRule::TotalTooLarge, e.name,
                 QStringLiteral("more than %1 bytes in all").arg(limits.maxTotalSize));
            return false;
        }
        // Entries that share compressed data (the overlapping kind of zip bomb) claim more
        // compressed bytes than the file holds.
        compressed += e.compressedSize;
        if (e.compressedSize > m_archiveSize || compressed > m_archiveSize) {
            fail(error, kZipRule::Overlap, e.name,
                 QStringLiteral("%1 compressed bytes in a file of %2").arg(compressed).arg(m_archiveSize));
            return false;
        }
        m_index.insert(e.name, static_cast<int>(m_entries.size()));
        m_entries.push_back(std::move(e));
    }
    return true;
}

bool kZipReader::stream(int index, const Sink& sink, kZipError& error) const
{
    error = kZipError();
    if (index < 0 || index >= count() || entry(index).folder) {
        fail(error, kZipRule::NotFound, index >= 0 && index < count() ? entry(index).name : QString(),
             QStringLiteral("index %1").arg(index));
        return false;
    }
    const kZipEntry& e = entry(index);
    std::unique_ptr<zip_file_t, FileClose> file(
        zip_fopen_index(m_zip.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file) {
        const int code = zip_error_code_zip(zip_get_error(m_zip.get()));
        fail(error, readRule(code), e.name, zipErrorText(code));
        return false;
    }
    std::vector<char> piece(kPiece);
    std::uint64_t done = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), piece.data(), piece.size());
        if (got < 0) {
            const int code = zip_error_code_zip(zip_file_get_error(file.get()));
            fail(error, readRule(code), e.name, zipErrorText(code));
            return false;
        }
        if (got == 0)
            break;
        done += static_cast<std::uint64_t>(got);
        // The declared size bounds what is inflated, whatever the deflate stream holds.
        if (done > e.size) {
            fail(error, kZipRule::SizeMismatch, e.name,
                 QStringLiteral("more than the %1 bytes declared").arg(e.size));
            return false;
        }
        if (!sink(piece.data(), static_cast<std::size_t>(got))) {
            fail(error, kZipRule::Read, e.name, QStringLiteral("stopped by the reader"));
            return false;
        }
    }
    if (done != e.size) {
        fail(error, kZipRule::SizeMismatch, e.name,
             QStringLiteral("%1 bytes, %2 declared").arg(done).arg(e.size));
        return false;
    }
    return true;
}

bool kZipReader::read(int index, QByteArray& out, kZipError& error, std::uint64_t maxSize) const
{
    out.clear();
    error = kZipError();
    if (index >= 0 && index < count()) {
        const std::uint64_t size = entry(index).size;
        if (size > maxSize || size > static_cast<std::uint64_t>(std::numeric_limits<int>::max() / 2)) {
            fail(error, kZipRule::EntryTooLarge, entry(index).name,
                 QStringLiteral("%1 bytes, at most %2").arg(size).arg(maxSize));
            return false;
        }
        out.reserve(static_cast<int>(size));
    }
    const bool ok = stream(
        index,
        [&out](const char* data, std::size_t len) {
            out.append(data, static_cast<int>(len));
            return true;
        },
        error);
    if (!ok)
        out.clear();
    return ok;
}
