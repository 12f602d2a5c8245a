// Locations: absolute, relative to the naming file, normalised, never above the root.
#include <gtest/gtest.h>

#include "kOfdPath.h"

namespace {

TEST(kOfdPath, ResolvesFromTheNamingFile)
{
    struct Case
    {
        QString base, loc, out;  // out empty: refused
    };
    const Case cases[] = {
        {"/OFD.xml", "Doc_0/Document.xml", "/Doc_0/Document.xml"},
        {"/OFD.xml", "/Doc_0/Document.xml", "/Doc_0/Document.xml"},
        {"/OFD.xml", " Doc_0/Document.xml\n", "/Doc_0/Document.xml"},
        {"/Doc_0/Document.xml", "Pages/Page_0/Content.xml", "/Doc_0/Pages/Page_0/Content.xml"},
        {"/Doc_0/Document.xml", "./Pages/./Page_0//Content.xml", "/Doc_0/Pages/Page_0/Content.xml"},
        {"/Doc_0/Signs/Sign_0/Signature.xml", "../../Pages/Page_0/Content.xml", "/Doc_0/Pages/Page_0/Content.xml"},
        {"/Doc_0/Signs/Signatures.xml", "Sign_0/Signature.xml", "/Doc_0/Signs/Sign_0/Signature.xml"},
        {"/Doc_0/Document.xml", "../x.xml", "/x.xml"},
        {"/Doc_0/Document.xml", "../../x.xml", ""},
        {"/OFD.xml", "../OFD.xml", ""},
        {"/OFD.xml", "/../OFD.xml", ""},
        {"/OFD.xml", "/a/../../b", ""},
        {"/OFD.xml", "", ""},
        {"/OFD.xml", "   ", ""},
        {"/OFD.xml", "Doc_0/", ""},
        {"/OFD.xml", "/", ""},
        {"/OFD.xml", ".", ""},
        {"/OFD.xml", "Doc_0\\Document.xml", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.base + QStringLiteral(" names ") + c.loc).toStdString());
        QString out, why;
        EXPECT_EQ(kOfdPath::resolve(c.base, c.loc, out, why), !c.out.isEmpty());
        if (!c.out.isEmpty()) {
            EXPECT_EQ(out, c.out);
        } else {
            EXPECT_FALSE(why.isEmpty());
        }
    }
    EXPECT_EQ(kOfdPath::folder(QStringLiteral("/Doc_0/Document.xml")), QStringLiteral("/Doc_0/"));
    EXPECT_EQ(kOfdPath::folder(QStringLiteral("/OFD.xml")), QStringLiteral("/"));
    EXPECT_EQ(kOfdPath::entryName(QStringLiteral("/Doc_0/Document.xml")), QStringLiteral("Doc_0/Document.xml"));
}

} // namespace
