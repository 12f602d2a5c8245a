// Complete verification of every signature of an OFD package: references, values, stamps and seals.
#pragma once

#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "kOfdPackage.h"
#include "kReaderContext.h"
#include "kSignatureCheck.h"

// One signature of a document and what its checks gave.
struct kDocumentSignature
{
    int document = 0; // index of its document in the package (OFD.xml's DocBody order)
    QString id;       // its ID in the signature list
    QString type;     // "Seal" or "Sign", as written
    QString file;     // the signature file, absolute in the package
    // Why the signature could not be checked at all (its signature file is missing or does
    // not read); value and checks are empty then.
    QString error;
    // The signature value's own checks (kSignatureCheck::overContent over the signature file:
    // its documentHash says the value signs this signature file). Unreadable (with its error)
    // when the value file is missing or holds no signature.
    kSignatureReport value;
    // The checks of the document, in this order (names as in kCheckResult::name):
    //   reference        one per Reference, file set: the file is in the package and its digest
    //                    under CheckMethod equals CheckValue; "references" instead when the
    //                    signature protects no file at all
    //   stampPages       (with stamps) every StampAnnot's PageRef names a page of the document
    //   sealFile         (with a Seal) the seal file is there and is the seal inside the value
    //                    (for signed data, which holds none: reads as a seal)
    //   laterSignatures  (when signatures follow it in the package and its value holds) none of
    //                    them changed a file this one protects: the list it was added to, their
    //                    own files, or a file they signed as it is now
    QList<kCheckResult> checks;

    // Checked, the value holds and every check holds.
    bool ok() const;
};

// What a package gave.
struct kDocumentReport
{
    // Why the package as a whole is refused (the reader's rule, file and details); nothing else
    // is filled then.
    QString error;
    // Every signature of every document: documents in order, each in its list's order.
    std::vector<kDocumentSignature> signatures;
    // Files of the package that no signature protects (added or changed after signing), in the
    // archive's order: a warning. OFD.xml, the signature lists, the signature files and the
    // value files are never protected (signing rewrites or adds them) and are not named.
    QStringList unprotected;

    // Read, at least one signature, and every signature ok.
    bool ok() const;
};

// Stateless apart from its limits: threads may share one, each with a context whose crypto peer
// is its own. Memory stays bounded by the largest entry the package holds, not the package:
// references are streamed; a signature file (at most limits.maxXmlBytes), a value and a seal
// file (at most maxValueBytes each) are read whole, one at a time.
class kDocumentCheck
{
public:
    // A value or seal file larger than this is refused (its check fails): values are a few KiB,
    // a seal with a large picture a few MiB.
    static constexpr qint64 kMaxValueBytes = 64 * 1024 * 1024;

    explicit kDocumentCheck(const kOfdLimits& limits = kOfdLimits(), qint64 maxValueBytes = kMaxValueBytes);

    // The package at path, or in bytes; refused packages give a report with error set.
    kDocumentReport check(const QString& path, const kReaderContext& context) const;
    kDocumentReport checkBytes(const QByteArray& bytes, const kReaderContext& context) const;
    kDocumentReport check(const kOfdPackage& package, const kReaderContext& context) const;

private:
    kOfdLimits m_limits;
    qint64 m_maxValueBytes;
};
