// Zip writer on libzip: a write source of our own puts the archive under a temporary name.
#include "kZipWriter.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <zip.h>

#include "kZipReader.h"

namespace {

// libzip's side of the destination: created as a fresh temporary file beside it when libzip
// begins writing, renamed onto it when libzip commits, removed when libzip rolls back (or when
// the sink dies uncommitted).
class FileSink
{
public:
    explicit FileSink(const QString& destination)
        : m_dest(QFile::encodeName(destination))
    {
        zip_error_init(&m_error);
    }
    ~FileSink()
    {
        discard();
        zip_error_fini(&m_error);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        return static_cast<FileSink*>(self)->command(data, len, cmd);
    }

private:
    zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE | zip_source_make_command_bitmap(ZIP_SOURCE_ACCEPT_EMPTY, -1);
        case ZIP_SOURCE_STAT:
            // Always a new archive: nothing of the destination is read.
            return failWith(ZIP_ER_READ, ENOENT);
        case ZIP_SOURCE_ACCEPT_EMPTY: return 0;
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&m_error, data, len);
        case ZIP_SOURCE_BEGIN_WRITE: return begin() ? 0 : -1;
        case ZIP_SOURCE_WRITE: return write(static_cast<const char*>(data), len);
        case ZIP_SOURCE_SEEK_WRITE: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &m_error);
            if (!args)
                return -1;
            if (lseek(m_fd, args->offset, args->whence) < 0)
                return failWith(ZIP_ER_SEEK, errno);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE: {
            const off_t at = lseek(m_fd, 0, SEEK_CUR);
            return at < 0 ? failWith(ZIP_ER_TELL, errno) : static_cast<zip_int64_t>(at);
        }
        case ZIP_SOURCE_COMMIT_WRITE: return commit() ? 0 : -1;
        case ZIP_SOURCE_ROLLBACK_WRITE: discard(); return 0;
        case ZIP_SOURCE_FREE: return 0;
        default:
            // Reading, and removing the destination (an empty archive), are never wanted.
            return failWith(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    zip_int64_t failWith(int zipCode, int sysCode)
    {
        zip_error_set(&m_error, zipCode, sysCode);
        return -1;
    }

    bool begin()
    {
        const QFileInfo dest(QFile::decodeName(m_dest));
        // The permissions of the file replaced; a new file gets what the umask leaves of 0666.
        struct stat old;
        const bool replacing = ::stat(m_dest.constData(), &old) == 0 && S_ISREG(old.st_mode);
        for (int attempt = 0; attempt < 64 && m_fd < 0; ++attempt) {
            m_temp = QFile::encodeName(
                dest.absolutePath() + QStringLiteral("/.") + dest.fileName()
                + QStringLiteral(".%1.part")
                      .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0')));
            m_fd = ::open(m_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        if (m_fd < 0) {
            m_temp.clear();
            failWith(ZIP_ER_TMPOPEN, errno);
            return false;
        }
        if (replacing)
            (void)fchmod(m_fd, old.st_mode & 07777);
        return true;
    }

    zip_int64_t write(const char* data, zip_uint64_t len)
    {
        zip_uint64_t done = 0;
        while (done < len) {
            const ssize_t n = ::write(m_fd, data + done, len - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return failWith(ZIP_ER_WRITE, n < 0 ? errno : ENOSPC);
            done += static_cast<zip_uint64_t>(n);
        }
        return static_cast<zip_int64_t>(done);
    }

    bool commit()
    {
        if (::fsync(m_fd) != 0 || ::close(m_fd) != 0) {
            m_fd = -1;
            failWith(ZIP_ER_WRITE, errno);
            discard();
            return false;
        }
        m_fd = -1;
        if (::rename(m_temp.constData(), m_dest.constData()) != 0) {
            failWith(ZIP_ER_RENAME, errno);
            discard();
            return false;
        }
        m_temp.clear();
        // The rename itself is on disk once the folder is.
        const int dir
            = ::open(QFile::encodeName(QFileInfo(QFile::decodeName(m_dest)).absolutePath()).constData(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)::fsync(dir);
            ::close(dir);
        }
        return true;
    }

    void discard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (!m_temp.isEmpty())
            ::unlink(m_temp.constData());
        m_temp.clear();
    }

    QByteArray m_dest;
    QByteArray m_temp;
    int m_fd = -1;
    zip_error_t m_error;
};

struct Discard
{
    void operator()(zip_t* z) const { zip_discard(z); }
};

void fail(kZipError& error, kZipRule rule, const QString& entry, const QString& detail = QString())
{
    error.rule = rule;
    error.entry = entry;
    error.detail = detail;
}

bool sameFile(const QString& a, const QString& b)
{
    struct stat x, y;
    return ::stat(QFile::encodeName(a).constData(), &x) == 0
        && ::stat(QFile::encodeName(b).constData(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

} // namespace

kZipWriter::kZipWriter(const QString& destination)
    : m_destination(destination)
{ }

kZipWriter::~kZipWriter() = default;

int kZipWriter::planned(const QString& name) const
{
    for (std::size_t i = 0; i < m_plan.size(); ++i) {
        if (!m_plan[i].dropped && m_plan[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

bool kZipWriter::contains(const QString& name) const
{
    return planned(name) >= 0;
}

bool kZipWriter::copy(const kZipReader& from, int index, kZipError& error)
{
    error = kZipError();
    if (index < 0 || index >= from.count()) {
        fail(error, kZipRule::NotFound, QString(), QStringLiteral("index %1").arg(index));
        return false;
    }
    const QString& name = from.entry(index).name;
    const kZipRule rule = m_names.insert(name);
    if (rule != kZipRule::None) {
        fail(error, rule, name);
        return false;
    }
    Planned p;
    p.name = name;
    p.from = &from;
    p.index = index;
    m_plan.push_back(std::move(p));
    return true;
}

bool kZipWriter::copyAll(const kZipReader& from, kZipError& error)
{
    for (int i = 0; i < from.count(); ++i) {
        if (!copy(from, i, error))
            return false;
    }
    return true;
}

bool kZipWriter::add(const QString& name, const QByteArray& bytes, kZipError& error, bool compress)
{
    error = kZipError();
    kZipRule rule = kZipName::check(name);
    if (rule == kZipRule::None && name.endsWith(QLatin1Char('/')))
        rule = kZipRule::NameDot;
    if (rule != kZipRule::None) {
        fail(error, rule, name);
        return false;
    }
    Planned p;
    p.name = name;
    p.bytes = bytes;
    p.compress = compress;
    const int at = planned(name);
    if (at >= 0 && !m_plan[static_cast<std::size_t>(at)].name.endsWith(QLatin1Char('/'))) {
        m_plan[static_cast<std::size_t>(at)] = std::move(p);
        return true;
    }
    rule = m_names.insert(name);
    if (rule != kZipRule::None) {
        fail(error, rule, name);
        return false;
    }
    m_plan.push_back(std::move(p));
    return true;
}

bool kZipWriter::remove(const QString& name)
{
    const int at = planned(name);
    if (at < 0)
        return false;
    m_plan[static_cast<std::size_t>(at)].dropped = true;
    m_names.erase(name);
    return true;
}

bool kZipWriter::commit(kZipError& error)
{
    error = kZipError();
    if (m_committed) {
        fail(error, kZipRule::Write, QString(), QStringLiteral("already committed"));
        return false;
    }
    bool any = false;
    for (const Planned& p : m_plan) {
        any = any || !p.dropped;
        if (!p.dropped && p.from && !p.from->path().isEmpty() && sameFile(p.from->path(), m_destination)) {
            fail(error, kZipRule::SameFile, QString(), m_destination);
            return false;
        }
    }
    if (!any) {
        fail(error, kZipRule::Empty, QString(), m_destination);
        return false;
    }
    FileSink sink(m_destination);
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* src = zip_source_function_create(&FileSink::callback, &sink, &e);
    zip_t* raw = src ? zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &e) : nullptr;
    if (!raw) {
        if (src)
            zip_source_free(src);
        fail(error, kZipRule::Write, QString(), QString::fromUtf8(zip_error_strerror(&e)));
        zip_error_fini(&e);
        return false;
    }
    zip_error_fini(&e);
    std::unique_ptr<zip_t, Discard> z(raw);
    for (const Planned& p : m_plan) {
        if (p.dropped)
            continue;
        const QByteArray name = p.name.toUtf8();
        zip_int64_t at = -1;
        if (p.name.endsWith(QLatin1Char('/'))) {
            at = zip_dir_add(z.get(), name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // A whole-entry zip source copies the compressed data without inflating them.
            zip_source_t* data = p.from
                ? zip_source_zip(z.get(), p.from->m_zip.get(), static_cast<zip_uint64_t>(p.index), 0, 0, -1)
                : zip_source_buffer(z.get(), p.bytes.constData(), static_cast<zip_uint64_t>(p.bytes.size()),
                                    0);
            at = data ? zip_file_add(z.get(), name.constData(), data, ZIP_FL_ENC_UTF_8) : -1;
            if (data && at < 0)
                zip_source_free(data);
            // A copy keeps its method, or libzip would recompress it into the default one.
            const zip_int32_t method
                = p.from ? p.from->entry(p.index).method : (p.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE);
            if (at >= 0 && zip_set_file_compression(z.get(), static_cast<zip_uint64_t>(at), method, 0) != 0)
                at = -1;
        }
        if (at < 0) {
            fail(error, kZipRule::Write, p.name, QString::fromUtf8(zip_strerror(z.get())));
            return false;
        }
    }
    if (zip_close(z.get()) != 0) {
        fail(error, kZipRule::Write, QString(), QString::fromUtf8(zip_strerror(z.get())));
        return false;
    }
    z.release();
    m_committed = true;
    return true;
}
