// A whole file mapped into memory, read-only or writable.
#include "kFileMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The pointer handed out for an empty file: valid, never read or written.
uint8_t g_empty[1];

std::size_t pageSize()
{
    static const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

} // namespace

kFileMapping::~kFileMapping()
{
    unmap();
    if (m_ownFd >= 0)
        ::close(m_ownFd);
}

void kFileMapping::unmap()
{
    if (m_mapped)
        ::munmap(m_data, m_size);
    m_mapped = false;
    m_data = nullptr;
    m_size = 0;
    m_writable = false;
}

kFileMapping::Result kFileMapping::openRead(const std::string& path)
{
    unmap();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Result::OpenFailed;
    if (m_ownFd >= 0)
        ::close(m_ownFd);
    m_ownFd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Result::OpenFailed;
    if (st.st_size == 0) {
        m_data = g_empty;
        return Result::Ok;
    }
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return Result::MapFailed;
    m_data = static_cast<uint8_t*>(p);
    m_size = static_cast<std::size_t>(st.st_size);
    m_mapped = true;
    ::madvise(p, m_size, MADV_SEQUENTIAL);
    return Result::Ok;
}

bool kFileMapping::mapWritable(int fd, std::size_t size)
{
    unmap();
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return false;
    if (size == 0) {
        m_data = g_empty;
        m_writable = true;
        return true;
    }
    // Without the blocks reserved, a full disk would show as SIGBUS on the first write.
    const int rv = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (rv != 0 && rv != EOPNOTSUPP && rv != EINVAL)
        return false;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return false;
    m_data = static_cast<uint8_t*>(p);
    m_size = size;
    m_writable = true;
    m_mapped = true;
    return true;
}

void kFileMapping::release(std::size_t offset, std::size_t len) const
{
    if (!m_mapped || offset >= m_size)
        return;
    const std::size_t page = pageSize();
    const std::size_t end = len > m_size - offset ? m_size : offset + len;
    const std::size_t first = (offset + page - 1) / page * page;
    const std::size_t last = end == m_size ? end : end / page * page;
    if (last <= first)
        return;
    // Dirty pages of a shared mapping stay in the page cache and still reach the file.
    ::madvise(m_data + first, last - first, MADV_DONTNEED);
}

bool kFileMapping::sync() const
{
    return !m_mapped || !m_writable || ::msync(m_data, m_size, MS_SYNC) == 0;
}
