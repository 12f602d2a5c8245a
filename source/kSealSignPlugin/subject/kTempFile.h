// A private file created exclusively beside a final name or in the temporary folder.
#pragma once

#include <string>

// Created with O_EXCL and mode 0600 under a fresh random name, so no other user can read or
// replace it and two callers never share one. The destructor closes the descriptor and removes
// the file unless commit() renamed it to its final name.
class kTempFile
{
public:
    kTempFile() = default;
    ~kTempFile();
    kTempFile(const kTempFile&) = delete;
    kTempFile& operator=(const kTempFile&) = delete;

    // A file in folder whose name starts with prefix. With unlinkNow the name is removed at
    // once: the open descriptor is all that is left, and nothing outlives a crash. False when
    // the file cannot be created (errno tells why).
    [[nodiscard]] bool create(const std::string& folder, const std::string& prefix, bool unlinkNow);
    // A file beside finalPath ("<folder>/.<name>.XXXXXX"), for commit(finalPath).
    [[nodiscard]] bool createBeside(const std::string& finalPath);

    // Flushes the data to disk and renames the file to finalPath, replacing what is there.
    // False (file kept for the destructor to remove) when either step fails.
    [[nodiscard]] bool commit(const std::string& finalPath);

    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }

    // The folder of path: what precedes its last '/', "." when there is none.
    static std::string folderOf(const std::string& path);

private:
    int m_fd = -1;
    std::string m_path; // empty once removed or committed
};
