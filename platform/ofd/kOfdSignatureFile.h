// A signature file of a package (Signature: SignedInfo and SignedValue): read and written.
#pragma once

#include <QByteArray>
#include <QString>

#include "kOfdError.h"
#include "kOfdModel.h"
#include "kOfdXml.h"

class kOfdSignatureFile
{
public:
    kOfdSignatureFile() = delete;

    // Reads the signature file found at path (absolute in the package), so that relative
    // locations resolve from its folder; every location gets its path, with state Missing (only
    // the package can tell what exists). Required: the Signature root, SignedInfo, References
    // with a FileRef and a Base64 CheckValue in every Reference, ID, PageRef and Boundary on every
    // StampAnnot, BaseLoc in Seal, and SignedValue. Fails with error (Xml, Structure or Path,
    // file set to path) otherwise.
    [[nodiscard]] static bool parse(const QByteArray& xml, const QString& path, kOfdSignature& out,
                                    kOfdError& error, const kOfdXmlLimits& limits = kOfdXmlLimits());
    // The signature file of sig: UTF-8, the ofd namespace declared, indented; every location
    // written as its loc. parse() of the result gives sig back.
    static QByteArray build(const kOfdSignature& sig);
};
