// The parts of a package a verifier and a stamper need: documents, pages, signatures.
#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>

#include "kOfdError.h"

// A rectangle on a page (ST_Box), in millimetres: "x y w h".
struct kOfdBox
{
    double x = 0, y = 0, w = 0, h = 0;

    // Four finite numbers separated by blanks (any white space), width and height not negative.
    [[nodiscard]] static bool parse(const QString& text, kOfdBox& out);
    // The shortest text of each number that reads back the same: "10 20.5 40 40".
    QString text() const;
    bool operator==(const kOfdBox& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// An object's ID (ST_ID, ST_RefID): an unsigned 32-bit number; 0 means none.
struct kOfdId
{
    // The number, blanks around it allowed; false for 0, anything past 32 bits, or no number.
    [[nodiscard]] static bool parse(const QString& text, std::uint32_t& out);
};

// A location as written and what it names in the package.
struct kOfdLoc
{
    enum State { Found, Missing, Ambiguous };
    QString loc;  // as written
    QString path; // absolute and normalised; for Missing the path looked for
    State state = Missing;
};

struct kOfdPage
{
    std::uint32_t id = 0; // the page's ID (a stamp's PageRef names it)
    kOfdLoc content;      // the page's content file
};

struct kOfdReference
{
    kOfdLoc file;          // FileRef
    QByteArray checkValue; // CheckValue, decoded from Base64
};

struct kOfdStampAnnot
{
    QString id;
    std::uint32_t pageRef = 0;
    kOfdBox boundary;
    bool hasClip = false;
    kOfdBox clip;
};

// One signature file (its SignedInfo and SignedValue).
struct kOfdSignature
{
    QString providerName, company, providerVersion;
    QString signatureMethod;   // as written: an OID or a name
    QString signatureDateTime; // as written
    QString checkMethod;       // as written; "MD5" when absent (the schema's default)
    std::vector<kOfdReference> references;
    std::vector<kOfdStampAnnot> stamps;
    bool hasSeal = false;
    kOfdLoc seal; // Seal/BaseLoc
    kOfdLoc signedValue;
};

// One entry of a signature list, with its signature file read.
struct kOfdSignatureEntry
{
    QString id;
    QString type;            // "Seal" (the default) or "Sign", as written
    kOfdLoc file;            // BaseLoc: the signature file
    kOfdSignature signature; // valid when error.ok()
    kOfdError error;         // why the signature file could not be read

    bool readable() const { return error.ok(); }
};

// One document of the package (a DocBody of OFD.xml).
struct kOfdDocument
{
    QString docRoot;             // absolute path of the document file
    std::vector<kOfdPage> pages; // in document order: page N is pages[N - 1]
    QString signatureList;       // absolute path of the signature list; empty when none
    QString maxSignId;           // as written; empty when absent
    std::vector<kOfdSignatureEntry> signatures;

    // Index in pages of the page with this ID, -1 when none has it.
    int pageIndex(std::uint32_t id) const;
};
