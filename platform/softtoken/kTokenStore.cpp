// The software token's files on disk.
#include "kTokenStore.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include <openssl/rand.h>


namespace {

struct Fd
{
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

bool writeAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool syncFolder(const std::string& folder)
{
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.fd >= 0 && ::fsync(dir.fd) == 0;
}

} // namespace

namespace {

// The whole file behind fd, st its fstat(), into out when it holds at most maxSize bytes.
kTokenStore::Read readOpen(int fd, const struct stat& st, std::size_t maxSize, std::string& out)
{
    using Read = kTokenStore::Read;
    if (!S_ISREG(st.st_mode))
        return Read::Failed;
    if (static_cast<unsigned long long>(st.st_size) > maxSize)
        return Read::TooLarge;
    out.assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t r = ::read(fd, &out[got], out.size() - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return Read::Failed;
        got += static_cast<std::size_t>(r);
    }
    // A file that grew while being read is not what its size promised.
    char extra = 0;
    return ::read(fd, &extra, 1) == 0 ? Read::Ok : Read::Failed;
}

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether a change to the file after now would show in its change time: changed is older than
// now by more than the step of the file system's timestamps. Linux stamps files with a clock
// that moves by ticks (10 ms at most); a time on a whole second is taken for a file system
// that keeps whole seconds (or two, as FAT does).
bool settled(const struct timespec& changed)
{
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    const long long step = changed.tv_nsec == 0 ? 2000000000LL : 50000000LL;
    const long long age = (static_cast<long long>(now.tv_sec) - changed.tv_sec) * 1000000000LL
        + (now.tv_nsec - changed.tv_nsec);
    return age > step;
}

} // namespace

kTokenStore::Read kTokenStore::readFile(const std::string& path, std::size_t maxSize, std::string& out)
{
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (f.fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? Read::Missing : Read::Failed;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        return Read::Failed;
    return readOpen(f.fd, st, maxSize, out);
}

kTokenStore::Held::~Held() { release(); }

kTokenStore::Held::Held(Held&& other) noexcept { *this = std::move(other); }

kTokenStore::Held& kTokenStore::Held::operator=(Held&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = other.m_fd;
        m_dev = other.m_dev;
        m_ino = other.m_ino;
        m_size = other.m_size;
        m_mtime = other.m_mtime;
        m_ctime = other.m_ctime;
        m_settled = other.m_settled;
        other.m_fd = -1;
    }
    return *this;
}

kTokenStore::Read kTokenStore::Held::open(const std::string& path, std::size_t maxSize, std::string& out)
{
    release();
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (f.fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? Read::Missing : Read::Failed;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        return Read::Failed;
    const Read read = readOpen(f.fd, st, maxSize, out);
    if (read != Read::Ok)
        return read;
    m_fd = f.fd;
    f.fd = -1;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_size = st.st_size;
    m_mtime = st.st_mtim;
    m_ctime = st.st_ctim;
    m_settled = settled(st.st_ctim);
    return Read::Ok;
}

bool kTokenStore::Held::unchanged(const std::string& path) const
{
    if (m_fd < 0 || !m_settled)
        return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == m_dev && st.st_ino == m_ino
        && st.st_size == m_size && sameTime(st.st_mtim, m_mtime) && sameTime(st.st_ctim, m_ctime);
}

void kTokenStore::Held::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool kTokenStore::writeFile(const std::string& path, const std::string& bytes)
{
    unsigned char r[8];
    if (RAND_bytes(r, sizeof r) != 1)
        return false;
    char suffix[17];
    for (std::size_t i = 0; i < sizeof r; ++i)
        std::snprintf(suffix + 2 * i, 3, "%02x", r[i]);
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string temp = ".tmp-" + std::string(suffix);
    // Every step works on the folder opened first, never on its path again: a token pulled out
    // (its folder moved) half-way through either has the whole write or none of it, and the
    // answer says which. By path, the rename could land and the folder flush then fail.
    Fd dir(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        return false;
    bool ok = false;
    {
        Fd f(::openat(dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (f.fd < 0)
            return false;
        ok = writeAll(f.fd, bytes.data(), bytes.size()) && ::fsync(f.fd) == 0;
        ok = ::close(f.fd) == 0 && ok;
        f.fd = -1;
    }
    ok = ok && ::renameat(dir.fd, temp.c_str(), dir.fd, name.c_str()) == 0;
    if (!ok) {
        ::unlinkat(dir.fd, temp.c_str(), 0);
        return false;
    }
    return ::fsync(dir.fd) == 0;
}

bool kTokenStore::removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool kTokenStore::removeTree(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec && !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

bool kTokenStore::makeDirs(const std::string& path)
{
    // Every folder made here is its owner's alone, the token root and the parents made for it
    // included: a root readable by all would list every token's serial, and its folders'
    // modes are all that keeps them private. The mode is set after mkdir because the umask may
    // take more than group and other bits away; a folder that exists keeps its mode.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        if (!folder.empty() && ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0700) != 0)
            return false;
        if (end == std::string::npos)
            break;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool kTokenStore::renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    return syncFolder(folderOf(to));
}

std::vector<std::string> kTokenStore::listDirs(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool kTokenStore::identity(const std::string& path, Identity& out)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    return true;
}

kTokenStore::Lock::Lock(const std::string& path)
{
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

kTokenStore::Lock::~Lock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
