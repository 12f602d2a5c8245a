// Secrets handed to ksealserver in files or on standard input.
#include "kSecretFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <openssl/crypto.h>

namespace {

// Closes the descriptor it owns (never standard input).
class Fd
{
public:
    explicit Fd(int fd, bool owned) : m_fd(fd), m_owned(owned) {}
    ~Fd()
    {
        if (m_owned && m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
    bool m_owned;
};

} // namespace

bool kSecretFile::ownerOnly(unsigned mode, const std::string& name, const std::string& why, std::string& error)
{
    if ((mode & 077) == 0)
        return true;
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    error = name + " is open to other users (mode " + text + ")" + why + ": make it the owner's alone (chmod 600 " + name
            + ")";
    return false;
}

bool kSecretFile::read(const std::string& path, std::size_t maxBytes, Access access, kSecureBytes& out,
                       std::string& error)
{
    out.wipe();
    const bool standardInput = path == "-";
    if (standardInput && access == Access::OwnerOnly) {
        error = "a key kept on disk is named by its file, not read from standard input";
        return false;
    }
    const Fd fd(standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY), !standardInput);
    const std::string name = standardInput ? std::string("standard input") : path;
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        error = "cannot read " + name;
        return false;
    }
    if (!standardInput && !S_ISREG(st.st_mode)) {
        error = name + " is not a regular file";
        return false;
    }
    if (access == Access::OwnerOnly && !ownerOnly(st.st_mode, name, std::string(), error))
        return false;
    // One byte more than allowed tells an over-long file from one of exactly maxBytes.
    kSecureBytes bytes(maxBytes + 1);
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read " + name;
            return false;
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    if (have > maxBytes) {
        error = name + " is longer than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    bytes.truncate(have);
    out = std::move(bytes);
    return true;
}

bool kSecretFile::readLine(const std::string& path, std::size_t maxBytes, Access access, std::string& out,
                           std::string& error)
{
    kSecureBytes bytes;
    if (!read(path, maxBytes, access, bytes, error))
        return false;
    std::size_t end = 0;
    while (end < bytes.size() && bytes.data()[end] != '\n')
        ++end;
    if (end > 0 && bytes.data()[end - 1] == '\r')
        --end;
    if (!out.empty())
        OPENSSL_cleanse(&out[0], out.size());
    out.assign(reinterpret_cast<const char*>(bytes.data()), end);
    return true;
}
