// Boxes and page look-up of the document model.
#include "kOfdModel.h"

#include <cmath>

#include <QLocale>
#include <QStringList>

bool kOfdBox::parse(const QString& text, kOfdBox& out)
{
    const QStringList parts = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toDouble(&ok);
        if (!ok || !std::isfinite(v[i]))
            return false;
    }
    if (v[2] < 0 || v[3] < 0)
        return false;
    out = kOfdBox{v[0], v[1], v[2], v[3]};
    return true;
}

QString kOfdBox::text() const
{
    QStringList parts;
    for (const double v : {x, y, w, h})
        parts << QString::number(v, 'g', QLocale::FloatingPointShortest);
    return parts.join(QLatin1Char(' '));
}

bool kOfdId::parse(const QString& text, std::uint32_t& out)
{
    bool ok = false;
    const qulonglong v = text.trimmed().toULongLong(&ok);
    if (!ok || v == 0 || v > 0xFFFFFFFFull)
        return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

int kOfdDocument::pageIndex(std::uint32_t id) const
{
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].id == id)
            return static_cast<int>(i);
    }
    return -1;
}
