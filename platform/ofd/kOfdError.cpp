// The words for each document rule.
#include "kOfdError.h"

QString kOfdError::ruleText(kOfdRule rule)
{
    switch (rule) {
    case kOfdRule::None: return QStringLiteral("no error");
    case kOfdRule::Zip: return QStringLiteral("the package is not an acceptable zip archive");
    case kOfdRule::Xml: return QStringLiteral("not acceptable XML");
    case kOfdRule::Missing: return QStringLiteral("a file is missing from the package");
    case kOfdRule::Ambiguous: return QStringLiteral("a location names two files");
    case kOfdRule::Path: return QStringLiteral("a location is malformed or leaves the package");
    case kOfdRule::Structure: return QStringLiteral("an element or attribute is missing or malformed");
    case kOfdRule::Limit: return QStringLiteral("too many items");
    case kOfdRule::Loop: return QStringLiteral("a file is named in a role it cannot play");
    case kOfdRule::Protected: return QStringLiteral("an earlier signature protects a file that would change");
    case kOfdRule::Argument: return QStringLiteral("the request cannot be carried out");
    case kOfdRule::Digest: return QStringLiteral("the digest could not be computed");
    case kOfdRule::Write: return QStringLiteral("the new package cannot be written");
    }
    return QStringLiteral("unknown rule");
}

QString kOfdError::text() const
{
    QString s = file.isEmpty() ? QString() : file + QStringLiteral(": ");
    s += ruleText(rule);
    if (!detail.isEmpty())
        s += QStringLiteral(": ") + detail;
    if (!zip.ok())
        s += QStringLiteral(" (") + zip.text() + QLatin1Char(')');
    return s;
}
