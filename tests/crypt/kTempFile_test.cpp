// The private temporary file: exclusive creation, owner-only mode, removal on every path and
// the rename that publishes it.
#include "kTempFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

std::string str(const QString& s) { return QFile::encodeName(s).toStdString(); }

} // namespace

TEST(kTempFile, FolderOfAPath)
{
    const struct
    {
        const char* path;
        const char* folder;
    } cases[] = {{"a", "."}, {"/a", "/"}, {"x/y/z", "x/y"}, {"x/", "x"}, {"/x/y", "/x"}, {"", "."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(kTempFile::folderOf(c.path), c.folder);
    }
}

TEST(kTempFile, PrivateFilesAreDistinctOwnerOnlyAndRemoved)
{
    QTemporaryDir dir;
    std::string first;
    {
        kTempFile a;
        kTempFile b;
        ASSERT_TRUE(a.create(str(dir.path()), "w-", false));
        ASSERT_TRUE(b.create(str(dir.path()), "w-", false));
        EXPECT_NE(a.path(), b.path());
        struct stat st {};
        ASSERT_EQ(::fstat(a.fd(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        first = a.path();
        EXPECT_TRUE(QFile::exists(QString::fromStdString(first)));
        // A second create on the same object is refused rather than leaking the first.
        EXPECT_FALSE(a.create(str(dir.path()), "w-", false));
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(first)));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    kTempFile nameless;
    ASSERT_TRUE(nameless.create(str(dir.path()), "w-", true));
    EXPECT_TRUE(nameless.path().empty());
    EXPECT_GE(nameless.fd(), 0);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(kTempFile().create(str(dir.filePath("missing")), "w-", false));
    EXPECT_FALSE(kTempFile().create("", "w-", false));
}

TEST(kTempFile, CommitPublishesWholeOrLeavesNothing)
{
    QTemporaryDir dir;
    const std::string dest = str(dir.filePath("out"));
    QFile old(dir.filePath("out"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    {
        kTempFile t;
        ASSERT_TRUE(t.createBeside(dest));
        EXPECT_EQ(kTempFile::folderOf(t.path()), str(dir.path()));
        ASSERT_EQ(::write(t.fd(), "new", 3), 3);
        ASSERT_TRUE(t.commit(dest));
        EXPECT_EQ(t.fd(), -1);
    }
    QFile done(dir.filePath("out"));
    ASSERT_TRUE(done.open(QIODevice::ReadOnly));
    EXPECT_EQ(done.readAll(), QByteArray("new"));
    {
        kTempFile t;
        ASSERT_TRUE(t.createBeside(dest));
        // A folder under the final name: the rename fails and the temporary goes away.
        EXPECT_FALSE(t.commit(str(dir.path())));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"out"}));
    EXPECT_FALSE(kTempFile().createBeside(str(dir.path()) + "/"));
    EXPECT_FALSE(kTempFile().createBeside(str(dir.filePath("missing/out"))));
}
