// A small valid document for tests and the demo: one A4 page with one line of text.
#pragma once

#include <QString>

#include "kOfdError.h"

class kOfdMaker
{
public:
    kOfdMaker() = delete;

    // Longest line accepted, in characters.
    static constexpr int kMaxText = 1000;

    // Writes to path (whole or not at all) a package of OFD.xml, Doc_0/Document.xml,
    // Doc_0/PublicRes.xml (one font) and Doc_0/Pages/Page_0/Content.xml (text in that font).
    // Fails with error set when text is empty, too long or holds control characters (Argument),
    // or when writing fails (Write).
    [[nodiscard]] static bool make(const QString& path, const QString& text, kOfdError& error);
};
