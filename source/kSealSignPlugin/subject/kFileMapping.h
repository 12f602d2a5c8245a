// A writable mapping: a whole file of the caller's own, or zero-filled memory.
#pragma once

#include <cstddef>
#include <cstdint>

// Owns the mapping; the destructor unmaps. Size 0 maps to a valid pointer, so callers need no
// special case. Files someone else can change are read with kInputFile, never mapped: a mapped
// file cut short faults (SIGBUS) where it was cut.
class kFileMapping
{
public:
    kFileMapping() = default;
    ~kFileMapping();
    kFileMapping(const kFileMapping&) = delete;
    kFileMapping& operator=(const kFileMapping&) = delete;

    // Sets the length of the open file fd to size (allocating the blocks, so a full disk fails
    // here rather than as a fault while writing) and maps it writable. fd stays the caller's.
    [[nodiscard]] bool mapWritable(int fd, std::size_t size);
    // size bytes of zeros, writable, in no file; a page costs memory only once it is written.
    [[nodiscard]] bool mapZeros(std::size_t size);

    const uint8_t* data() const { return m_data; }
    uint8_t* writable() const { return m_writable ? m_data : nullptr; }
    std::size_t size() const { return m_size; }

    // Tells the system that [offset, offset + len) is done with, so long files do not pile up
    // in resident memory; written pages of a file still reach it (those of mapZeros() read as
    // zeros again). Ranges are rounded inward to whole pages.
    void release(std::size_t offset, std::size_t len) const;
    // Writes dirty pages back; false when the system reports an error (e.g. the disk is full).
    [[nodiscard]] bool sync() const;
    void unmap();

private:
    uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_writable = false;
    bool m_mapped = false;
};
