// Entry names: the decoding rule and each path rule at its edge.
#include <gtest/gtest.h>

#include "kZipName.h"

namespace {

TEST(kZipName, DecodesUtf8FirstThenGb18030)
{
    struct Case
    {
        const char* what;
        QByteArray raw;
        bool ok;
        QString name;
    };
    const Case cases[] = {
        {"ascii", "Doc_0-Document.xml", true, QStringLiteral("Doc_0-Document.xml")},
        {"utf-8", "\xe4\xb8\xad\xe6\x96\x87.xml", true, QString::fromUtf8("中文.xml")},
        {"gbk without the flag", "\xd6\xd0\xce\xc4.xml", true, QString::fromUtf8("中文.xml")},
        {"gb18030 four-byte", "\x81\x30\x81\x30", true, QString(QChar(0x80))},
        // A byte order mark stays a character (and check() refuses it), so "\uFEFFOFD.xml"
        // never reads as "OFD.xml".
        {"bom kept", "\xef\xbb\xbfOFD.xml", true, QString(QChar(0xFEFF)) + QStringLiteral("OFD.xml")},
        // Overlong UTF-8 for '/' is no UTF-8; as GB18030 it is one character, never a slash.
        {"overlong slash", "a\xc0\xaf" "b", true, QString()},
        // Cut short, the UTF-8 of one character is a GBK character.
        {"utf-8 cut short", "a\xe4\xb8", true, QStringLiteral("a") + QChar(0x6D93)},
        {"lone 0xff", "\xff", false, QString()},
        {"lone 0x80", "a\x80", false, QString()},
        {"unfinished four-byte gb18030 at the end", "a.xml\x81\x30\x81", false, QString()},
        {"gb18030 lead byte before a blank", "\x81\x20", false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString name;
        EXPECT_EQ(kZipName::decode(c.raw, name), c.ok);
        if (c.ok && !c.name.isNull()) {
            EXPECT_EQ(name, c.name);
        }
        EXPECT_FALSE(name.contains(QLatin1Char('/')));
    }
}

TEST(kZipName, PathRulesAtTheirEdges)
{
    struct Case
    {
        QString name;
        kZipRule rule;
    };
    const QString longest = QString(kZipName::kMaxBytes - 4, QLatin1Char('a')) + QStringLiteral(".xml");
    const Case cases[] = {
        {QStringLiteral("OFD.xml"), kZipRule::None},
        {QStringLiteral("Doc_0/"), kZipRule::None},
        {QStringLiteral("Doc_0/Pages/Page_0/Content.xml"), kZipRule::None},
        {QStringLiteral("a..b/c..d"), kZipRule::None},
        {QStringLiteral("...") , kZipRule::None},
        {QString::fromUtf8("文档/印章.esl"), kZipRule::None},
        {longest, kZipRule::None},
        {longest + QLatin1Char('x'), kZipRule::NameTooLong},
        // Three bytes a character in UTF-8: 342 of them pass 1024 bytes.
        {QString(341, QChar(0x4E2D)), kZipRule::None},
        {QString(342, QChar(0x4E2D)), kZipRule::NameTooLong},
        {QString(), kZipRule::NameEmpty},
        {QStringLiteral("/OFD.xml"), kZipRule::NameAbsolute},
        {QStringLiteral("/"), kZipRule::NameAbsolute},
        {QStringLiteral("C:/x.xml"), kZipRule::NameDrive},
        {QStringLiteral("c:x.xml"), kZipRule::NameDrive},
        {QStringLiteral("1:x.xml"), kZipRule::None},
        {QStringLiteral("a\\b.xml"), kZipRule::NameBackslash},
        {QStringLiteral("..\\..\\x"), kZipRule::NameBackslash},
        {QStringLiteral("../x"), kZipRule::NameDotDot},
        {QStringLiteral("a/../../x"), kZipRule::NameDotDot},
        {QStringLiteral("a/.."), kZipRule::NameDotDot},
        {QStringLiteral(".."), kZipRule::NameDotDot},
        {QStringLiteral("a/./b"), kZipRule::NameDot},
        {QStringLiteral("./b"), kZipRule::NameDot},
        {QStringLiteral("a//b"), kZipRule::NameDot},
        {QStringLiteral("a//"), kZipRule::NameDot},
        {QStringLiteral("a\tb"), kZipRule::NameControl},
        {QString(QChar(0)) + QStringLiteral("a"), kZipRule::NameControl},
        {QStringLiteral("a") + QChar(0x7F), kZipRule::NameControl},
        {QStringLiteral("a") + QChar(0x202E) + QStringLiteral("lmx.exe"), kZipRule::NameControl},
        {QString(QChar(0xFEFF)) + QStringLiteral("OFD.xml"), kZipRule::NameControl},
        {QStringLiteral("a") + QChar(0x200B), kZipRule::NameControl},
        {QStringLiteral("a") + QChar(0x2028), kZipRule::NameControl},
        {QStringLiteral("a") + QChar(0xFFFF), kZipRule::NameControl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.left(40).toStdString());
        EXPECT_EQ(kZipName::check(c.name), c.rule);
    }
}

TEST(kZipName, SetRefusesFoldedDuplicatesAndFileFolderClashes)
{
    struct Case
    {
        const char* what;
        QStringList names;
        kZipRule last;  // rule the last name meets; the others go in
    };
    const Case cases[] = {
        {"distinct", {"Doc_0/", "Doc_0/a.xml", "Doc_0/b.xml", "OFD.xml"}, kZipRule::None},
        {"exact", {"a.xml", "a.xml"}, kZipRule::NameDuplicate},
        {"case", {"Doc_0/Page.xml", "doc_0/page.XML"}, kZipRule::NameDuplicate},
        {"nfc against nfd", {QString::fromUtf8("caf\u00e9"), QString::fromUtf8("cafe\u0301")},
         kZipRule::NameDuplicate},
        {"folder entry and file", {"a/", "a"}, kZipRule::NameDuplicate},
        {"trailing dot and blank", {"Doc_0/a.xml", "Doc_0. /a.xml. "}, kZipRule::NameDuplicate},
        {"dots inside differ", {"a.b.xml", "ab.xml"}, kZipRule::None},
        {"file and folder entry", {"a", "a/"}, kZipRule::NameDuplicate},
        {"file then file inside it", {"a", "a/b"}, kZipRule::NameFileAndFolder},
        {"file inside then file", {"a/b/c", "A/b"}, kZipRule::NameFileAndFolder},
        {"folder entry then files inside", {"a/", "a/b", "a/c/"}, kZipRule::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kZipName::Set set;
        for (int i = 0; i + 1 < c.names.size(); ++i)
            ASSERT_EQ(set.insert(c.names[i]), kZipRule::None) << c.names[i].toStdString();
        EXPECT_EQ(set.insert(c.names.last()), c.last);
    }
    kZipName::Set set;
    ASSERT_EQ(set.insert(QStringLiteral("a/b")), kZipRule::None);
    EXPECT_EQ(set.insert(QStringLiteral("a")), kZipRule::NameFileAndFolder);
    set.erase(QStringLiteral("a/b"));
    EXPECT_EQ(set.insert(QStringLiteral("a")), kZipRule::None);
}

} // namespace
