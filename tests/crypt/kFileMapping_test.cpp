// Writable mappings: zeros in no file, a file's sizing, and pages released in the middle of a
// pass without losing what was written.
#include "kFileMapping.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

std::string str(const QString& s) { return QFile::encodeName(s).toStdString(); }

} // namespace

// Zeros in no file: readable and writable at once, whatever the size, and costing no memory until
// written.
TEST(kFileMapping, ZerosAreZerosUntilWritten)
{
    kFileMapping m;
    ASSERT_TRUE(m.mapZeros(0));
    EXPECT_NE(m.writable(), nullptr);
    EXPECT_EQ(m.size(), 0u);
    const std::size_t n = std::size_t(1) << 30; // a GiB of address space, no GiB of memory
    ASSERT_TRUE(m.mapZeros(n));
    ASSERT_EQ(m.size(), n);
    EXPECT_EQ(m.data()[0], 0);
    EXPECT_EQ(m.data()[n - 1], 0);
    m.writable()[n / 2] = 7;
    EXPECT_EQ(m.data()[n / 2], 7);
    EXPECT_EQ(m.data()[n / 2 + 1], 0);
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
    QFile back(QString::fromStdString(path));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    const QByteArray bytes = back.readAll();
    ASSERT_EQ(static_cast<std::size_t>(bytes.size()), n);
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(static_cast<uint8_t>(bytes[static_cast<int>(i)]), static_cast<uint8_t>(i * 7)) << i;
}
