// Files read in pieces: what opens, reads at the file's edges, and a file that changes size
// between its opening and its reads.
#include "kInputFile.h"

#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Result = kInputFile::Result;

std::string str(const QString& s) { return QFile::encodeName(s).toStdString(); }

bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

TEST(kInputFile, OpensRegularFilesOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(write(dir.filePath("empty"), QByteArray()));
    ASSERT_TRUE(write(dir.filePath("page"), QByteArray(4097, 'p')));
    const struct
    {
        std::string path;
        Result result;
        std::size_t size;
    } cases[] = {
        {str(dir.filePath("empty")), Result::Ok, 0},
        {str(dir.filePath("page")), Result::Ok, 4097},
        {str(dir.filePath("missing")), Result::OpenFailed, 0},
        {str(dir.path()), Result::OpenFailed, 0},
        {"/dev/zero", Result::OpenFailed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        kInputFile f;
        EXPECT_EQ(f.open(c.path), c.result);
        EXPECT_EQ(f.size(), c.size);
    }
}

TEST(kInputFile, ReadsExactlyWhatTheFileHeldWhenOpened)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f");
    QByteArray bytes(10000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 13);
    ASSERT_TRUE(write(path, bytes));
    kInputFile f;
    ASSERT_EQ(f.open(str(path)), Result::Ok);
    uint8_t out[10001] = {};
    const struct
    {
        std::size_t offset;
        std::size_t n;
        Result result;
    } cases[] = {
        {0, 0, Result::Ok},         {0, 10000, Result::Ok},      {9999, 1, Result::Ok},
        {10000, 0, Result::Ok},     {9999, 2, Result::Changed},  {10000, 1, Result::Changed},
        {10001, 0, Result::Changed}, {0, 10001, Result::Changed}, {std::size_t(-1), 2, Result::Changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.n));
        ASSERT_EQ(f.read(c.offset, c.n, out), c.result);
        if (c.result == Result::Ok && c.n > 0) {
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(c.n)),
                      bytes.mid(static_cast<int>(c.offset), static_cast<int>(c.n)));
        }
    }
    EXPECT_EQ(f.checkUnchanged(), Result::Ok);

    // Cut short after opening: reads beyond the new end and the size check say so.
    ASSERT_EQ(::truncate(str(path).c_str(), 6000), 0);
    EXPECT_EQ(f.read(0, 6000, out), Result::Ok);
    EXPECT_EQ(f.read(5000, 2000, out), Result::Changed);
    EXPECT_EQ(f.checkUnchanged(), Result::Changed);
    // Grown: every read of the first size bytes works, the size check does not.
    ASSERT_EQ(::truncate(str(path).c_str(), 20000), 0);
    EXPECT_EQ(f.read(0, 10000, out), Result::Ok);
    EXPECT_EQ(f.checkUnchanged(), Result::Changed);

    kInputFile never;
    EXPECT_EQ(never.read(0, 0, out), Result::ReadFailed);
    EXPECT_EQ(never.checkUnchanged(), Result::ReadFailed);
}

} // namespace
