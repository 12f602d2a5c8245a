// The software token's files on disk: the root folder, whole-file reads and atomic writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <ctime>
#include <sys/types.h>
#include <vector>

class kTokenStore
{
public:
    kTokenStore() = delete;

    enum class Read { Ok, Missing, TooLarge, Failed };

    // The whole file at path into out when it holds at most maxSize bytes.
    [[nodiscard]] static Read readFile(const std::string& path, std::size_t maxSize, std::string& out);
    // Replaces path in one step: a temporary file in the same folder is written, flushed to
    // disk and renamed over path, then the folder is flushed, all through one handle on the
    // folder. On failure (full disk, missing folder) the former file is untouched and the
    // temporary one is gone; true means the new file is in place, wherever the folder went.
    [[nodiscard]] static bool writeFile(const std::string& path, const std::string& bytes);
    // True when path is gone afterwards (also when it never existed).
    static bool removeFile(const std::string& path);
    // Removes a folder with everything below it; true when it is gone.
    static bool removeTree(const std::string& path);
    // Creates the folder and its missing parents, each with mode 0700 (folders that exist keep
    // theirs); true when it exists afterwards.
    [[nodiscard]] static bool makeDirs(const std::string& path);
    // Renames a folder onto a name that must not exist yet; false when it does.
    [[nodiscard]] static bool renameNoReplace(const std::string& from, const std::string& to);
    // Names of the subfolders of path that do not start with '.', sorted.
    static std::vector<std::string> listDirs(const std::string& path);

    // Identity of a folder: it changes when the folder is removed and made again.
    struct Identity
    {
        dev_t dev = 0;
        ino_t ino = 0;
        bool operator==(const Identity& o) const { return dev == o.dev && ino == o.ino; }
    };
    [[nodiscard]] static bool identity(const std::string& path, Identity& out);

    // A file read whole and then kept open, so that its identity (device and inode) cannot
    // pass to another file while it is held: unchanged() then tells with one lstat() whether
    // the path still names that very file, with the size and change time it was read with.
    // The token replaces files whole (writeFile), so its own changes are always another inode.
    // A change written into the file itself shows in its change time, but only once that time
    // can differ: a file changed less than the file system's timestamp step before it was read
    // is never taken as unchanged (the "racy" entries of git's index). Move-only.
    class Held
    {
    public:
        Held() = default;
        ~Held();
        Held(Held&& other) noexcept;
        Held& operator=(Held&& other) noexcept;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

        // readFile()'s rules, through the handle that is then kept; on failure nothing is held.
        [[nodiscard]] Read open(const std::string& path, std::size_t maxSize, std::string& out);
        // True when a file is held and path names it, with the size and times it was read with.
        bool unchanged(const std::string& path) const;
        void release();

    private:
        int m_fd = -1;
        dev_t m_dev = 0;
        ino_t m_ino = 0;
        off_t m_size = 0;
        struct timespec m_mtime {};
        struct timespec m_ctime {};
        // Whether the change time was old enough when the file was read (see above).
        bool m_settled = false;
    };

    // An exclusive flock() on a lock file, released by the destructor. locked() is false when
    // the file cannot be opened (its folder is gone).
    class Lock
    {
    public:
        explicit Lock(const std::string& path);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        bool locked() const { return m_fd >= 0; }

    private:
        int m_fd = -1;
    };
};
