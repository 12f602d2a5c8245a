// The zip reader on real archives made with libzip and on every hostile shape of one.
#include <functional>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <zip.h>

#include "kTestZip.h"
#include "kZipReader.h"

namespace {

QByteArray noise(int n, quint32 seed = 7)
{
    QRandomGenerator g(seed);
    QByteArray b(n, '\0');
    for (char& c : b)
        c = static_cast<char>(g.generate() & 0xFF);
    return b;
}

std::unique_ptr<kZipReader> openOk(const QByteArray& bytes, const kZipLimits& limits = kZipLimits())
{
    kZipError error;
    auto r = kZipReader::openBytes(bytes, error, limits);
    EXPECT_TRUE(r) << error.text().toStdString();
    return r;
}

TEST(kZipReader, ReadsWhatLibzipWrote)
{
    const QByteArray big = noise(3 << 20);
    const QByteArray text = QByteArray("<ofd:OFD/>\n").repeated(1000);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    ASSERT_TRUE(kTestZip::write(path, {{"Doc_0/", {}},
                                       {"OFD.xml", text},
                                       {"Doc_0/Res/big.bin", big, false},
                                       {"\xe5\x8d\xb0\xe7\xab\xa0.esl", "seal", true, true},
                                       {"empty.xml", {}}}));
    kZipError error;
    auto r = kZipReader::open(path, error);
    ASSERT_TRUE(r) << error.text().toStdString();
    ASSERT_EQ(r->count(), 5);
    EXPECT_TRUE(r->entry(0).folder);
    EXPECT_EQ(r->entry(1).name, QStringLiteral("OFD.xml"));
    EXPECT_EQ(r->entry(1).method, ZIP_CM_DEFLATE);
    EXPECT_LT(r->entry(1).compressedSize, r->entry(1).size);
    EXPECT_EQ(r->entry(2).method, ZIP_CM_STORE);
    EXPECT_EQ(r->find(QString::fromUtf8("印章.esl")), 3);
    EXPECT_EQ(r->find(QStringLiteral("ofd.xml")), -1);  // lookups are exact
    EXPECT_EQ(r->path(), QFileInfo(path).canonicalFilePath());

    QByteArray out;
    ASSERT_TRUE(r->read(1, out, error, 1 << 20));
    EXPECT_EQ(out, text);
    ASSERT_TRUE(r->read(4, out, error, 0));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(r->read(1, out, error, static_cast<std::uint64_t>(text.size()) - 1));
    EXPECT_EQ(error.rule, kZipRule::EntryTooLarge);
    EXPECT_FALSE(r->read(0, out, error, 100));
    EXPECT_EQ(error.rule, kZipRule::NotFound);

    // Streaming never hands over more than a piece, and the pieces are the entry.
    std::size_t largest = 0, total = 0;
    QByteArray joined;
    ASSERT_TRUE(r->stream(2, [&](const char* d, std::size_t n) {
        largest = std::max(largest, n);
        total += n;
        joined.append(d, static_cast<int>(n));
        return true;
    }, error));
    EXPECT_LE(largest, kZipReader::kPiece);
    EXPECT_EQ(total, static_cast<std::size_t>(big.size()));
    EXPECT_EQ(kTestZip::sm3(joined), kTestZip::sm3(big));

    int calls = 0;
    EXPECT_FALSE(r->stream(2, [&](const char*, std::size_t) { return ++calls < 3; }, error));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(error.rule, kZipRule::Read);
    EXPECT_EQ(error.entry, QStringLiteral("Doc_0/Res/big.bin"));
    EXPECT_FALSE(r->stream(5, [](const char*, std::size_t) { return true; }, error));
    EXPECT_EQ(error.rule, kZipRule::NotFound);
}

TEST(kZipReader, ReadsWhatInfoZipWrote)
{
    // Info-ZIP's zip reading a pipe writes data descriptors after each entry.
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
        GTEST_SKIP() << "zip is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("i.zip"));
    QProcess p;
    p.start(QStringLiteral("zip"), {QStringLiteral("-q"), path, QStringLiteral("-")});
    ASSERT_TRUE(p.waitForStarted());
    const QByteArray data = QByteArray("streamed text ").repeated(5000);
    p.write(data);
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished());
    ASSERT_EQ(p.exitCode(), 0);
    kZipError error;
    auto r = kZipReader::open(path, error);
    ASSERT_TRUE(r) << error.text().toStdString();
    QByteArray out;
    ASSERT_TRUE(r->read(r->find(QStringLiteral("-")), out, error, 1 << 20));
    EXPECT_EQ(out, data);
}

TEST(kZipReader, NamesWithoutTheFlagAreUtf8ElseGbk)
{
    QByteArray zip = kTestZip::make({{"\xd6\xd0\xce\xc4/\xd3\xa1\xd5\xc2.esl", "gbk"},
                                     {"\xe4\xb8\xad\xe6\x96\x87.xml", "utf-8 without the flag"},
                                     {"\xe6\x96\x87.xml", "utf-8 with the flag", true, true}});
    auto r = openOk(zip);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->entry(0).name, QString::fromUtf8("中文/印章.esl"));
    EXPECT_EQ(r->entry(1).name, QString::fromUtf8("中文.xml"));
    EXPECT_EQ(r->entry(2).name, QString::fromUtf8("文.xml"));

    // GBK bytes under the UTF-8 flag: libzip holds the archive inconsistent.
    ASSERT_TRUE(kTestZip::setFlags(zip, "\xd6\xd0\xce\xc4/\xd3\xa1\xd5\xc2.esl", 1u << 11));
    kZipError error;
    EXPECT_FALSE(kZipReader::openBytes(zip, error));
    EXPECT_EQ(error.rule, kZipRule::Inconsistent) << error.text().toStdString();
}

// One hostile archive: how it is made, and the rule it must meet, at opening or at reading.
struct Hostile
{
    const char* what;
    std::function<QByteArray()> make;
    kZipRule atOpen;
    QString entry;
    kZipRule atRead = kZipRule::None;  // reading every entry, when the archive opens
    kZipLimits limits = kZipLimits();
};

kZipLimits small(std::uint64_t entries, std::uint64_t entrySize, std::uint64_t total)
{
    kZipLimits l;
    l.maxEntries = entries;
    l.maxEntrySize = entrySize;
    l.maxTotalSize = total;
    return l;
}

QByteArray zeros(int n)
{
    return QByteArray(n, '\0');
}

std::vector<kTestZipEntry> named(std::initializer_list<QByteArray> names)
{
    std::vector<kTestZipEntry> out;
    for (const QByteArray& n : names)
        out.push_back({n, n.endsWith('/') ? QByteArray() : "x"});
    return out;
}

QByteArray sized(const QByteArray& name, const QByteArray& data, std::uint32_t declared)
{
    QByteArray z = kTestZip::make({{name, data}});
    kTestZip::setSize(z, name, declared);
    return z;
}

QByteArray renamed(std::initializer_list<QByteArray> names, const QByteArray& from, const QByteArray& to)
{
    QByteArray z = kTestZip::make(named(names));
    kTestZip::replaceAll(z, from, to);
    return z;
}

QByteArray damaged()
{
    QByteArray z = kTestZip::make({{"a.xml", QByteArray("some text to deflate ").repeated(50)}});
    z[kTestZip::dataOffset(z, "a.xml") + 5] = static_cast<char>(z[kTestZip::dataOffset(z, "a.xml") + 5] ^ 0x55);
    return z;
}

// The first entry's compressed size stretched over the second's data: the two then share
// compressed bytes, as the entries of an overlapping zip bomb do.
QByteArray overlapping()
{
    QByteArray z = kTestZip::make({{"a.xml", "aaaa"}, {"b.bin", noise(4096), false}});
    const std::uint32_t reach = kTestZip::centralOffset(z) - 30 - 5;
    kTestZip::setCompressedSize(z, "a.xml", reach);
    return z;
}

QByteArray encrypted()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("e.zip"));
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    const char data[] = "secret";
    zip_source_t* s = zip_source_buffer(z, data, 6, 0);
    const zip_int64_t i = zip_file_add(z, "secret.xml", s, 0);
    if (zip_file_set_encryption(z, static_cast<zip_uint64_t>(i), ZIP_EM_AES_256, "pw") != 0
        || zip_close(z) != 0) {
        zip_discard(z);
        return QByteArray();
    }
    return kTestZip::readFile(path);
}

QByteArray bzip2()
{
    if (!zip_compression_method_supported(ZIP_CM_BZIP2, 1))
        return QByteArray();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.zip"));
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    const char data[] = "bzip2 data";
    zip_source_t* s = zip_source_buffer(z, data, 10, 0);
    const zip_int64_t i = zip_file_add(z, "b.xml", s, 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_BZIP2, 0);
    if (zip_close(z) != 0) {
        zip_discard(z);
        return QByteArray();
    }
    return kTestZip::readFile(path);
}

std::vector<kTestZipEntry> entries(int n, int size)
{
    std::vector<kTestZipEntry> out;
    for (int i = 0; i < n; ++i)
        out.push_back({"e" + QByteArray::number(i), noise(size, static_cast<quint32>(i)), false});
    return out;
}

TEST(kZipReader, RefusesHostileArchivesByRule)
{
    const QByteArray oneMiB = zeros(1 << 20);
    const Hostile cases[] = {
        {"dot-dot", [] { return kTestZip::make(named({"ok.xml", "../evil.xml"})); },
         kZipRule::NameDotDot, "../evil.xml"},
        {"dot-dot inside", [] { return kTestZip::make(named({"Doc_0/../../evil"})); },
         kZipRule::NameDotDot, "Doc_0/../../evil"},
        {"absolute", [] { return kTestZip::make(named({"/etc/passwd"})); }, kZipRule::NameAbsolute,
         "/etc/passwd"},
        {"drive letter", [] { return kTestZip::make(named({"C:/evil.xml"})); }, kZipRule::NameDrive,
         "C:/evil.xml"},
        {"backslash", [] { return kTestZip::make(named({"..\\evil.xml"})); }, kZipRule::NameBackslash,
         "..\\evil.xml"},
        {"empty component", [] { return kTestZip::make(named({"Doc_0//a.xml"})); }, kZipRule::NameDot,
         "Doc_0//a.xml"},
        {"control character", [] { return kTestZip::make(named({"a\x01.xml"})); },
         kZipRule::NameControl, QStringLiteral("a\x01.xml")},
        {"byte order mark", [] { return kTestZip::make(named({"OFD.xml", "\xef\xbb\xbfOFD.xml"})); },
         kZipRule::NameControl, QString(QChar(0xFEFF)) + QStringLiteral("OFD.xml")},
        {"undecodable", [] { return kTestZip::make(named({"a\xff.xml"})); },
         kZipRule::NameUndecodable, "61 ff 2e 78 6d 6c"},
        {"too long", [] { return kTestZip::make(named({QByteArray(1025, 'a')})); },
         kZipRule::NameTooLong, QString(64, QLatin1Char('a')) + QStringLiteral("...")},
        {"duplicate", [] { return renamed({"dupA.xml", "dupB.xml"}, "dupB", "dupA"); },
         kZipRule::NameDuplicate, "dupA.xml"},
        {"duplicate but for case", [] { return kTestZip::make(named({"Doc/A.xml", "doc/a.xml"})); },
         kZipRule::NameDuplicate, "doc/a.xml"},
        {"gbk and utf-8 spelling one name",
         [] { return kTestZip::make(named({"\xd6\xd0.xml", "\xe4\xb8\xad.xml"})); },
         kZipRule::NameDuplicate, QString::fromUtf8("中.xml")},
        {"file and folder", [] { return kTestZip::make(named({"Doc_0", "Doc_0/a.xml"})); },
         kZipRule::NameFileAndFolder, "Doc_0/a.xml"},
        // libzip reads the NUL as a blank, which Windows drops at the end of a name.
        {"nul after a name",
         [] { return renamed({"a.xml", "a.xmlZ"}, "a.xmlZ", QByteArray("a.xml\0", 6)); },
         kZipRule::NameDuplicate, "a.xml "},
        {"too many entries", [] { return kTestZip::make(named({"1", "2", "3", "4"})); },
         kZipRule::TooManyEntries, QString(), kZipRule::None, small(3, 100, 1000)},
        {"entry too large", [] { return kTestZip::make({{"a", noise(101)}}); },
         kZipRule::EntryTooLarge, "a", kZipRule::None, small(3, 100, 1000)},
        {"total too large", [] { return kTestZip::make(entries(3, 100) /* 300 */); },
         kZipRule::TotalTooLarge, "e2", kZipRule::None, small(3, 100, 299)},
        {"ratio", [oneMiB] { return kTestZip::make({{"bomb.xml", oneMiB + "x"}}); },
         kZipRule::Ratio, "bomb.xml"},
        {"declared smaller than the data",
         [] { return sized("a.xml", QByteArray("0123456789").repeated(100), 999); },
         kZipRule::None, QString(), kZipRule::SizeMismatch},
        {"declared larger than the data",
         [] { return sized("a.xml", QByteArray("0123456789").repeated(100), 1001); },
         kZipRule::None, QString(), kZipRule::SizeMismatch},
        {"declared a gigabyte", [] { return sized("a.xml", "tiny", 1u << 30); },
         kZipRule::EntryTooLarge, "a.xml"},
        {"stored size lies",
         [] {
             QByteArray z = kTestZip::make({{"s.bin", noise(100), false}});
             kTestZip::setSize(z, "s.bin", 99);
             return z;
         },
         kZipRule::SizeMismatch, "s.bin"},
        {"folder with data",
         [] {
             QByteArray z = kTestZip::make({{"f/", {}}, {"g.bin", "12345", false}});
             kTestZip::setSize(z, "f/", 5);
             kTestZip::setCompressedSize(z, "f/", 5);
             return z;
         },
         kZipRule::SizeMismatch, "f/"},
        {"damaged data", damaged, kZipRule::None, QString(), kZipRule::Damaged},
        {"overlapping entries", overlapping, kZipRule::Overlap, "b.bin"},
        {"encrypted", encrypted, kZipRule::Encrypted, "secret.xml"},
        {"bzip2", bzip2, kZipRule::Method, "b.xml"},
        {"garbage", [] { return noise(5000); }, kZipRule::NotZip, QString()},
        {"empty file", [] { return QByteArray(); }, kZipRule::None, QString()},
        {"text", [] { return QByteArray("PK not really"); }, kZipRule::NotZip, QString()},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = c.make();
        if (bytes.isEmpty() && QByteArray(c.what) != "empty file") {
            ADD_FAILURE() << "could not make the archive";
            continue;
        }
        kZipError error;
        auto r = kZipReader::openBytes(bytes, error, c.limits);
        EXPECT_EQ(error.rule, c.atOpen) << error.text().toStdString();
        EXPECT_EQ(!r, c.atOpen != kZipRule::None);
        if (c.atOpen != kZipRule::None) {
            EXPECT_EQ(error.entry, c.entry);
            EXPECT_FALSE(error.text().isEmpty());
            continue;
        }
        if (!r)
            continue;
        kZipRule met = kZipRule::None;
        for (int i = 0; i < r->count() && met == kZipRule::None; ++i) {
            QByteArray out;
            if (!r->entry(i).folder && !r->read(i, out, error, 1 << 20))
                met = error.rule;
        }
        EXPECT_EQ(met, c.atRead) << error.text().toStdString();
    }
}

TEST(kZipReader, LimitsHoldExactlyAtTheirValue)
{
    const kZipLimits l = small(3, 100, 300);
    EXPECT_TRUE(openOk(kTestZip::make(entries(3, 100)), l));
    kZipLimits ratio;
    ratio.ratioFloor = 1 << 20;
    // A MiB of zeros sits on the floor; the ratio is judged only above it.
    EXPECT_TRUE(openOk(kTestZip::make({{"zeros", zeros(1 << 20)}}), ratio));
    // Above the floor: pictures and fonts compress little, and pass.
    EXPECT_TRUE(openOk(kTestZip::make({{"noise", noise(2 << 20)}}), ratio));
    // The ratio at its value: the entry's own ratio passes, one less fails.
    const QByteArray text = QByteArray("<ofd:TextCode X=\"1\">a line of text</ofd:TextCode>").repeated(4000);
    const QByteArray zip = kTestZip::make({{"Content.xml", text}});
    auto probe = openOk(zip);
    ASSERT_TRUE(probe);
    const std::uint64_t size = probe->entry(0).size, packed = probe->entry(0).compressedSize;
    ASSERT_NE(size % packed, 0u);
    kZipLimits edge;
    edge.ratioFloor = 0;
    edge.maxRatio = size / packed + 1;
    EXPECT_TRUE(openOk(zip, edge));
    edge.maxRatio = size / packed;
    kZipError error;
    EXPECT_FALSE(kZipReader::openBytes(zip, error, edge));
    EXPECT_EQ(error.rule, kZipRule::Ratio);

    const QByteArray name(1024, 'a');
    auto r = openOk(kTestZip::make(named({name})));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->entry(0).name.size(), 1024);
}

// Data that inflate beyond the declared size are cut off there: the reader never sees the rest.
TEST(kZipReader, InflatesNoMoreThanTheDeclaredSize)
{
    const QByteArray z = sized("a.xml", QByteArray("0123456789").repeated(50000), 100);
    auto r = openOk(z);
    ASSERT_TRUE(r);
    std::size_t fed = 0;
    kZipError error;
    EXPECT_FALSE(r->stream(0, [&](const char*, std::size_t n) {
        fed += n;
        return true;
    }, error));
    EXPECT_EQ(error.rule, kZipRule::SizeMismatch);
    EXPECT_LE(fed, 100u);
}

TEST(kZipReader, RefusesAHundredThousandEntriesQuickly)
{
    // libzip needs minutes under AddressSanitizer to write the archive (not to read it); the
    // rule itself is met at its limit in RefusesHostileArchivesByRule in every build.
    if (kTestZip::underAddressSanitizer())
        GTEST_SKIP() << "writing 100,000 entries takes libzip minutes under AddressSanitizer";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("many.zip"));
    ASSERT_TRUE(kTestZip::writeEmptyEntries(path, 100000));
    QElapsedTimer t;
    t.start();
    kZipError error;
    EXPECT_FALSE(kZipReader::open(path, error));
    EXPECT_EQ(error.rule, kZipRule::TooManyEntries);
    EXPECT_LT(t.elapsed(), 10000);
}

TEST(kZipReader, EveryTruncationFailsCleanly)
{
    const QByteArray whole = kTestZip::make({{"OFD.xml", "<ofd:OFD/>"}, {"b.bin", noise(64), false}});
    ASSERT_TRUE(openOk(whole));
    for (int n = 1; n < whole.size(); ++n) {
        kZipError error;
        EXPECT_FALSE(kZipReader::openBytes(whole.left(n), error)) << n;
        EXPECT_NE(error.rule, kZipRule::None) << n;
    }
    kZipError error;
    EXPECT_FALSE(kZipReader::open(QStringLiteral("/nonexistent/x.zip"), error));
    EXPECT_EQ(error.rule, kZipRule::Open);
}

} // namespace
