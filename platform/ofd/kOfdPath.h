// Locations inside a package (ST_Loc): absolute ("/Doc_0/Document.xml") or relative to the file
// that names them ("Pages/Page_0/Content.xml", "../Res/seal.png"), normalised.
#pragma once

#include <QString>

class kOfdPath
{
public:
    kOfdPath() = delete;

    // The package's entry point, the one file whose name is fixed: "/OFD.xml".
    static const QString& main();

    // The absolute, normalised path ("/a/b") of loc as named by the file at base (itself an
    // absolute path): loc from the package root when it starts with '/', else from base's
    // folder. "." and empty components are dropped, ".." steps up. False with why set when loc
    // is empty (blanks around it do not count), names a folder (ends with '/'), holds a
    // backslash, or steps above the root.
    [[nodiscard]] static bool resolve(const QString& base, const QString& loc, QString& out, QString& why);
    // The folder of an absolute path, with its trailing '/': "/Doc_0/" for "/Doc_0/Document.xml".
    static QString folder(const QString& path);
    // The zip entry name of an absolute path: without the leading '/'.
    static QString entryName(const QString& path);
    // The absolute path of a zip entry name.
    static QString fromEntryName(const QString& name);
};
