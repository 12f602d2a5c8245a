// A writable mapping: a whole file of the caller's own, or zero-filled memory.
#include "kFileMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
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

kFileMapping::~kFileMapping() { unmap(); }

void kFileMapping::unmap()
{
    if (m_mapped)
        ::munmap(m_data, m_size);
    m_mapped = false;
    m_data = nullptr;
    m_size = 0;
    m_writable = false;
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

bool kFileMapping::mapZeros(std::size_t size)
{
    unmap();
    if (size == 0) {
        m_data = g_empty;
        m_writable = true;
        return true;
    }
    // Not reserved against the swap: pages never written stay the shared zero page.
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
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
