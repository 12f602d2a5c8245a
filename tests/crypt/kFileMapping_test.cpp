// Whole-file mappings: read-only opening and its refusals, writable sizing, and pages released
// in the middle of a pass without losing what was written.
#include "kFileMapping.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

std::string str(const QString& s) { return QFile::encodeName(s).toStdString(); }

bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

TEST(kFileMapping, OpenReadMapsWholeFilesAndRefusesTheRest)
{
    QTemporaryDir dir;
    ASSERT_TRUE(write(dir.filePath("empty"), QByteArray()));
    ASSERT_TRUE(write(dir.filePath("one"), QByteArray("x")));
    ASSERT_TRUE(write(dir.filePath("page"), QByteArray(4097, 'p')));
    const struct
    {
        const char* name;
        kFileMapping::Result result;
        std::size_t size;
    } cases[] = {
        {"empty", kFileMapping::Result::Ok, 0},
        {"one", kFileMapping::Result::Ok, 1},
        {"page", kFileMapping::Result::Ok, 4097},
        {"missing", kFileMapping::Result::OpenFailed, 0},
        {"", kFileMapping::Result::OpenFailed, 0}, // the folder itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kFileMapping m;
        ASSERT_EQ(m.openRead(str(dir.filePath(c.name))), c.result);
        EXPECT_EQ(m.size(), c.size);
        EXPECT_EQ(m.writable(), nullptr);
        if (c.result == kFileMapping::Result::Ok) {
            EXPECT_NE(m.data(), nullptr);
        }
    }
}

TEST(kFileMapping, WritableMappingsReachTheFileThroughReleasedPages)
{
    QTemporaryDir dir;
    const std::string path = str(dir.filePath("w"));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    kFileMapping m;
    EXPECT_FALSE(m.mapWritable(-1, 10));
    ASSERT_TRUE(m.mapWritable(fd, 0));
    EXPECT_NE(m.writable(), nullptr);
    const std::size_t n = 3 * 4096 + 123;
    ASSERT_TRUE(m.mapWritable(fd, n));
    ASSERT_EQ(m.size(), n);
    for (std::size_t i = 0; i < n; ++i)
        m.writable()[i] = static_cast<uint8_t>(i * 7);
    // Ranges that start or end inside a page, and one past the end.
    m.release(0, 100);
    m.release(100, 5000);
    m.release(4096, n);
    m.release(n + 1, 10);
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(m.data()[i], static_cast<uint8_t>(i * 7)) << i;
    ASSERT_TRUE(m.sync());
    m.unmap();
    ::close(fd);
    kFileMapping back;
    ASSERT_EQ(back.openRead(path), kFileMapping::Result::Ok);
    ASSERT_EQ(back.size(), n);
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(back.data()[i], static_cast<uint8_t>(i * 7)) << i;
}
