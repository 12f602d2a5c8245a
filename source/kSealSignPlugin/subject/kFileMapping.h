// A whole file mapped into memory, read-only or writable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Owns the mapping (and the descriptor when it opened the file itself); the destructor unmaps.
// An empty file maps to a valid pointer with size 0, so callers need no special case.
class kFileMapping
{
public:
    kFileMapping() = default;
    ~kFileMapping();
    kFileMapping(const kFileMapping&) = delete;
    kFileMapping& operator=(const kFileMapping&) = delete;

    enum class Result { Ok, OpenFailed, MapFailed };

    // Opens path for reading (regular files only) and maps it whole.
    [[nodiscard]] Result openRead(const std::string& path);
    // Sets the length of the open file fd to size (allocating the blocks, so a full disk fails
    // here rather than as a fault while writing) and maps it writable. fd stays the caller's.
    [[nodiscard]] bool mapWritable(int fd, std::size_t size);

    const uint8_t* data() const { return m_data; }
    uint8_t* writable() const { return m_writable ? m_data : nullptr; }
    std::size_t size() const { return m_size; }

    // Tells the system that [offset, offset + len) is done with, so long files do not pile up
    // in resident memory; written pages still reach the file. Ranges are rounded inward to
    // whole pages.
    void release(std::size_t offset, std::size_t len) const;
    // Writes dirty pages back; false when the system reports an error (e.g. the disk is full).
    [[nodiscard]] bool sync() const;
    void unmap();

private:
    uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    int m_ownFd = -1;
    bool m_writable = false;
    bool m_mapped = false;
};
