// ST_Loc resolution.
#include "kOfdPath.h"

#include <QStringList>

const QString& kOfdPath::main()
{
    static const QString path = QStringLiteral("/OFD.xml");
    return path;
}

bool kOfdPath::resolve(const QString& base, const QString& loc, QString& out, QString& why)
{
    const QString l = loc.trimmed();
    if (l.isEmpty()) {
        why = QStringLiteral("an empty location");
        return false;
    }
    if (l.contains(QLatin1Char('\\'))) {
        why = QStringLiteral("a backslash in \"%1\"").arg(l);
        return false;
    }
    if (l.endsWith(QLatin1Char('/'))) {
        why = QStringLiteral("\"%1\" names a folder").arg(l);
        return false;
    }
    QStringList parts;
    if (!l.startsWith(QLatin1Char('/')))
        parts = folder(base).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList steps = l.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& s : steps) {
        if (s == QLatin1String("."))
            continue;
        if (s == QLatin1String("..")) {
            if (parts.isEmpty()) {
                why = QStringLiteral("\"%1\" leaves the package").arg(l);
                return false;
            }
            parts.removeLast();
            continue;
        }
        parts << s;
    }
    if (parts.isEmpty()) {
        why = QStringLiteral("\"%1\" names the package root").arg(l);
        return false;
    }
    out = QLatin1Char('/') + parts.join(QLatin1Char('/'));
    return true;
}

QString kOfdPath::folder(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString kOfdPath::entryName(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

QString kOfdPath::fromEntryName(const QString& name)
{
    return QLatin1Char('/') + name;
}
