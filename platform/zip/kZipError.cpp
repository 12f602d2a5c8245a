// The words for each archive rule.
#include "kZipError.h"

QString kZipError::ruleText(kZipRule rule)
{
    switch (rule) {
    case kZipRule::None: return QStringLiteral("no error");
    case kZipRule::Open: return QStringLiteral("the archive cannot be opened");
    case kZipRule::NotZip: return QStringLiteral("not a zip archive");
    case kZipRule::Inconsistent: return QStringLiteral("the archive contradicts itself");
    case kZipRule::TooManyEntries: return QStringLiteral("too many entries");
    case kZipRule::NameUndecodable: return QStringLiteral("the name is neither UTF-8 nor GB18030");
    case kZipRule::NameEmpty: return QStringLiteral("the name is empty");
    case kZipRule::NameTooLong: return QStringLiteral("the name is too long");
    case kZipRule::NameAbsolute: return QStringLiteral("the name is absolute");
    case kZipRule::NameDrive: return QStringLiteral("the name starts with a drive letter");
    case kZipRule::NameBackslash: return QStringLiteral("the name holds a backslash");
    case kZipRule::NameDotDot: return QStringLiteral("the name has a \"..\" component");
    case kZipRule::NameDot: return QStringLiteral("the name has a \".\" or empty component");
    case kZipRule::NameControl:
        return QStringLiteral("the name holds a control or invisible formatting character");
    case kZipRule::NameDuplicate: return QStringLiteral("two entries have this name");
    case kZipRule::NameFileAndFolder:
        return QStringLiteral("the name is a file and also a folder of another entry");
    case kZipRule::Encrypted: return QStringLiteral("the entry is encrypted");
    case kZipRule::Method: return QStringLiteral("the entry's compression method is not supported");
    case kZipRule::EntryTooLarge: return QStringLiteral("the entry is too large");
    case kZipRule::TotalTooLarge: return QStringLiteral("the entries together are too large");
    case kZipRule::Ratio: return QStringLiteral("the entry is compressed beyond the allowed ratio");
    case kZipRule::Overlap:
        return QStringLiteral("the entries' compressed data add up to more than the archive");
    case kZipRule::SizeMismatch: return QStringLiteral("the entry's data do not match its declared size");
    case kZipRule::Damaged: return QStringLiteral("the entry's data are damaged");
    case kZipRule::Read: return QStringLiteral("the entry cannot be read");
    case kZipRule::NotFound: return QStringLiteral("no such entry");
    case kZipRule::Write: return QStringLiteral("the archive cannot be written");
    case kZipRule::SameFile: return QStringLiteral("the destination is a file being read");
    case kZipRule::Empty: return QStringLiteral("the archive would have no entries");
    }
    return QStringLiteral("unknown rule");
}

QString kZipError::text() const
{
    QString s = ruleText(rule);
    if (!entry.isEmpty())
        s += QStringLiteral(": \"%1\"").arg(entry);
    if (!detail.isEmpty())
        s += QStringLiteral(" (%1)").arg(detail);
    return s;
}
