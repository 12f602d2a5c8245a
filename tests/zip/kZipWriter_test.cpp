// The zip writer: copies unchanged, additions, and a destination written whole or not at all.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "kTestZip.h"
#include "kZipReader.h"
#include "kZipWriter.h"

namespace {

QByteArray noise(int n)
{
    QRandomGenerator g(11);
    QByteArray b(n, '\0');
    for (char& c : b)
        c = static_cast<char>(g.generate() & 0xFF);
    return b;
}

class kZipWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_in = m_dir.filePath(QStringLiteral("in.zip"));
        m_out = m_dir.filePath(QStringLiteral("out.zip"));
        ASSERT_TRUE(kTestZip::write(m_in, {{"OFD.xml", QByteArray("<ofd:OFD/>").repeated(300)},
                                           {"Doc_0/", {}},
                                           {"Doc_0/Document.xml", "<ofd:Document/>"},
                                           {"Doc_0/Res/pic.png", noise(200000), false},
                                           {"\xd3\xa1\xd5\xc2.esl", "gbk-named"}}));
        m_inBytes = kTestZip::readFile(m_in);
        kZipError error;
        m_reader = kZipReader::open(m_in, error);
        ASSERT_TRUE(m_reader) << error.text().toStdString();
    }

    // Names in the folder, so a test sees a temporary file left behind.
    QStringList files() const
    {
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    QTemporaryDir m_dir;
    QString m_in, m_out;
    QByteArray m_inBytes;
    std::unique_ptr<kZipReader> m_reader;
};

TEST_F(kZipWriterTest, CopiesUnchangedAddsAndReplaces)
{
    kZipWriter w(m_out);
    kZipError error;
    ASSERT_TRUE(w.copyAll(*m_reader, error)) << error.text().toStdString();
    ASSERT_TRUE(w.add(QStringLiteral("Doc_0/Document.xml"), "<ofd:Document>new</ofd:Document>", error));
    ASSERT_TRUE(w.add(QStringLiteral("Doc_0/Signs/Signatures.xml"), "<ofd:Signatures/>", error));
    ASSERT_TRUE(w.add(QStringLiteral("Doc_0/Signs/Sign_0/SignedValue.dat"), noise(300), error, false));
    EXPECT_TRUE(w.remove(QStringLiteral("OFD.xml")));
    EXPECT_FALSE(w.remove(QStringLiteral("OFD.xml")));
    ASSERT_TRUE(w.add(QStringLiteral("OFD.xml"), "<ofd:OFD>again</ofd:OFD>", error));
    ASSERT_TRUE(w.commit(error)) << error.text().toStdString();
    EXPECT_FALSE(w.commit(error));

    EXPECT_EQ(kTestZip::readFile(m_in), m_inBytes);
    EXPECT_EQ(files(), QStringList({"in.zip", "out.zip"}));
    if (kTestZip::haveUnzip()) {
        EXPECT_TRUE(kTestZip::unzipTests(m_out));
    }

    auto out = kZipReader::open(m_out, error);
    ASSERT_TRUE(out) << error.text().toStdString();
    QStringList names;
    for (int i = 0; i < out->count(); ++i)
        names << out->entry(i).name;
    EXPECT_EQ(names, QStringList({"Doc_0/", "Doc_0/Document.xml", "Doc_0/Res/pic.png",
                                  QString::fromUtf8("印章.esl"), "Doc_0/Signs/Signatures.xml",
                                  "Doc_0/Signs/Sign_0/SignedValue.dat", "OFD.xml"}));
    // Copies carry the source's compressed data: same method, sizes and CRC, same bytes.
    for (const QString& n : {QStringLiteral("Doc_0/Res/pic.png"), QString::fromUtf8("印章.esl")}) {
        const kZipEntry& a = m_reader->entry(m_reader->find(n));
        const kZipEntry& b = out->entry(out->find(n));
        EXPECT_EQ(a.method, b.method);
        EXPECT_EQ(a.compressedSize, b.compressedSize);
        EXPECT_EQ(a.crc, b.crc);
        QByteArray x, y;
        ASSERT_TRUE(m_reader->read(m_reader->find(n), x, error, 1 << 20));
        ASSERT_TRUE(out->read(out->find(n), y, error, 1 << 20));
        EXPECT_EQ(x, y);
    }
    QByteArray doc;
    ASSERT_TRUE(out->read(out->find(QStringLiteral("Doc_0/Document.xml")), doc, error, 1000));
    EXPECT_EQ(doc, QByteArray("<ofd:Document>new</ofd:Document>"));
    EXPECT_EQ(out->entry(out->find(QStringLiteral("Doc_0/Signs/Sign_0/SignedValue.dat"))).method, 0);
}

TEST_F(kZipWriterTest, RefusesNamesTheReaderWouldRefuse)
{
    struct Case
    {
        QString name;
        kZipRule rule;
    };
    const Case cases[] = {
        {QStringLiteral("../x.xml"), kZipRule::NameDotDot},
        {QStringLiteral("/x.xml"), kZipRule::NameAbsolute},
        {QStringLiteral("a\\x.xml"), kZipRule::NameBackslash},
        {QStringLiteral("folder/"), kZipRule::NameDot},
        {QStringLiteral("ofd.XML"), kZipRule::NameDuplicate},
        {QStringLiteral("OFD.xml/inside"), kZipRule::NameFileAndFolder},
        {QStringLiteral("Doc_0"), kZipRule::NameDuplicate},
    };
    kZipWriter w(m_out);
    kZipError error;
    ASSERT_TRUE(w.copyAll(*m_reader, error));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_FALSE(w.add(c.name, "x", error));
        EXPECT_EQ(error.rule, c.rule);
        EXPECT_EQ(error.entry, c.name);
    }
    EXPECT_FALSE(w.copy(*m_reader, 0, error));
    EXPECT_EQ(error.rule, kZipRule::NameDuplicate);
    EXPECT_FALSE(w.copy(*m_reader, m_reader->count(), error));
    EXPECT_EQ(error.rule, kZipRule::NotFound);
}

TEST_F(kZipWriterTest, NeverWritesOverItsInput)
{
    const QString link = m_dir.filePath(QStringLiteral("link.zip"));
    ASSERT_TRUE(QFile::link(m_in, link));
    for (const QString& dest : {m_in, link}) {
        kZipWriter w(dest);
        kZipError error;
        ASSERT_TRUE(w.copyAll(*m_reader, error));
        EXPECT_FALSE(w.commit(error));
        EXPECT_EQ(error.rule, kZipRule::SameFile);
    }
    EXPECT_EQ(kTestZip::readFile(m_in), m_inBytes);
    kZipWriter empty(m_out);
    kZipError error;
    EXPECT_FALSE(empty.commit(error));
    EXPECT_EQ(error.rule, kZipRule::Empty);
    ASSERT_TRUE(empty.add(QStringLiteral("a"), "a", error));
    ASSERT_TRUE(empty.remove(QStringLiteral("a")));
    EXPECT_FALSE(empty.commit(error));
    EXPECT_EQ(error.rule, kZipRule::Empty);
    EXPECT_FALSE(QFile::exists(m_out));
}

TEST_F(kZipWriterTest, ReplacesAnExistingFileKeepingItsPermissions)
{
    ASSERT_TRUE(kTestZip::writeFile(m_out, "an older file"));
    ASSERT_EQ(::chmod(QFile::encodeName(m_out).constData(), 0640), 0);
    kZipWriter w(m_out);
    kZipError error;
    ASSERT_TRUE(w.copyAll(*m_reader, error));
    ASSERT_TRUE(w.commit(error)) << error.text().toStdString();
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(m_out).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_TRUE(kZipReader::open(m_out, error));
    EXPECT_EQ(files(), QStringList({"in.zip", "out.zip"}));
}

// A source that breaks while the new archive is being written: the copy reads the cut file.
TEST_F(kZipWriterTest, AFailureHalfwayLeavesNothingBehind)
{
    ASSERT_TRUE(kTestZip::writeFile(m_out, "an older file"));
    kZipWriter w(m_out);
    kZipError error;
    ASSERT_TRUE(w.copyAll(*m_reader, error));
    ASSERT_TRUE(w.add(QStringLiteral("Doc_0/Signs/Signatures.xml"), "<ofd:Signatures/>", error));
    ASSERT_TRUE(QFile::resize(m_in, 1000));
    EXPECT_FALSE(w.commit(error));
    EXPECT_EQ(error.rule, kZipRule::Write) << error.text().toStdString();
    EXPECT_EQ(error.detail, QStringLiteral("Premature end of file"));
    EXPECT_EQ(files(), QStringList({"in.zip", "out.zip"}));
    EXPECT_EQ(kTestZip::readFile(m_out), QByteArray("an older file"));
}

// Writes with the file size limit of a nearly full disk; true when the commit failed as it must.
bool commitsOnAFullDisk(const kZipReader& from, const QString& out)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    kZipWriter w(out);
    kZipError error;
    return w.copyAll(from, error) && !w.commit(error) && error.rule == kZipRule::Write
        && error.detail.startsWith(QStringLiteral("Write error"));
}

// A full disk, in a child process whose file size limit stops the write halfway.
TEST_F(kZipWriterTest, AFullDiskLeavesNothingBehind)
{
    const QStringList before = files();
    EXPECT_EXIT(std::_Exit(commitsOnAFullDisk(*m_reader, m_out) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(files(), before);
}

} // namespace
