// A regular file read in pieces at given offsets, never mapped.
#include "kInputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

kInputFile::~kInputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

kInputFile::Result kInputFile::open(const std::string& path)
{
    // Reopening closes the previous descriptor. After a failed fstat or a non-regular file, the
    // new descriptor stays open with size 0 until the next open or destruction.
    if (m_fd >= 0)
        ::close(m_fd);
    m_size = 0;
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return Result::OpenFailed;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return Result::OpenFailed;
    m_size = static_cast<std::size_t>(st.st_size);
    // The passes read front to back.
    (void)::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return Result::Ok;
}

kInputFile::Result kInputFile::read(std::size_t offset, std::size_t n, uint8_t* out) const
{
    if (m_fd < 0)
        return Result::ReadFailed;
    // Written as n > m_size - offset so that offset + n cannot overflow; e.g. size 100, offset 90,
    // n 20 gives Changed.
    if (offset > m_size || n > m_size - offset)
        return Result::Changed;
    std::size_t done = 0;
    // pread may return a short count, so reading resumes at done. EINTR retries, and 0 means the
    // file now ends before the size noted at open.
    while (done < n) {
        const ssize_t got = ::pread(m_fd, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Result::ReadFailed;
        if (got == 0)
            return Result::Changed;
        done += static_cast<std::size_t>(got);
    }
    return Result::Ok;
}

kInputFile::Result kInputFile::checkUnchanged() const
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return Result::ReadFailed;
    // Only the size is compared, so a same-length rewrite in place still gives Ok.
    return st.st_size >= 0 && static_cast<std::size_t>(st.st_size) == m_size ? Result::Ok : Result::Changed;
}
