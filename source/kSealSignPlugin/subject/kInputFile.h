// A regular file read in pieces at given offsets, never mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads with pread only: a file cut short by someone else while it is read gives Changed, where a
// mapping of it would fault (SIGBUS) and kill the process. The size is the one the file had when
// it was opened. Owns its descriptor; not copyable.
class kInputFile
{
public:
    kInputFile() = default;
    ~kInputFile();
    kInputFile(const kInputFile&) = delete;
    kInputFile& operator=(const kInputFile&) = delete;

    enum class Result {
        Ok,
        OpenFailed, // missing, unreadable, or not a regular file
        ReadFailed, // the system reports an error while reading
        Changed,    // the file no longer has the size it had when opened
    };

    // Opens path for reading (regular files only) and notes its size.
    [[nodiscard]] Result open(const std::string& path);
    std::size_t size() const { return m_size; }

    // Exactly n bytes at offset into out (n bytes of room): Changed when the file now ends before
    // offset + n, or when offset + n lies beyond size().
    [[nodiscard]] Result read(std::size_t offset, std::size_t n, uint8_t* out) const;
    // Ok while the file still has the size it had when opened (neither cut short nor grown).
    [[nodiscard]] Result checkUnchanged() const;

private:
    int m_fd = -1;
    std::size_t m_size = 0;
};
