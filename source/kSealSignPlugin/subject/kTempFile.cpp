// A private file created exclusively beside a final name or in the temporary folder.
#include "kTempFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

// Closes the descriptor while it is open, then removes m_path only while it still names the file;
// it is cleared after a successful early unlink or after commit(), so a committed file is never
// deleted.
kTempFile::~kTempFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

bool kTempFile::create(const std::string& folder, const std::string& prefix, bool unlinkNow)
{
    // Refuses a second create on the same object and an empty folder, since folder.back() below
    // needs at least one character.
    if (m_fd >= 0 || folder.empty())
        return false;
    // Folder "/tmp" or "/tmp/" with prefix ".a." both give "/tmp/.a.XXXXXX". mkostemp needs those
    // six trailing X's and a writable buffer, hence the vector copy.
    std::string name = folder + (folder.back() == '/' ? "" : "/") + prefix + "XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    // mkstemp opens with O_CREAT | O_EXCL and mode 0600.
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    m_fd = fd;
    m_path.assign(buf.data());
    // If the unlink fails the name is kept, so the destructor tries again.
    if (unlinkNow && ::unlink(m_path.c_str()) == 0)
        m_path.clear();
    return true;
}

bool kTempFile::createBeside(const std::string& finalPath)
{
    const std::size_t slash = finalPath.rfind('/');
    // "/d/f.bin" gives the name "f.bin" and the prefix ".f.bin.". A path ending in '/' gives an
    // empty name and is refused.
    const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    if (name.empty())
        return false;
    return create(folderOf(finalPath), "." + name + ".", false);
}

bool kTempFile::commit(const std::string& finalPath)
{
    // fsync runs before rename so the data reaches disk before the final name points at it. An
    // empty m_path (created with unlinkNow) leaves no name to rename.
    if (m_fd < 0 || m_path.empty() || ::fsync(m_fd) != 0 || std::rename(m_path.c_str(), finalPath.c_str()) != 0)
        return false;
    // Cleared before closing so the destructor cannot unlink the file now at finalPath.
    m_path.clear();
    ::close(m_fd);
    m_fd = -1;
    return true;
}

std::string kTempFile::folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/x" gives "/", and "a/b" gives "a".
    return slash == 0 ? "/" : path.substr(0, slash);
}
