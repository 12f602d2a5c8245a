// What went wrong with a document: the rule, the file of the package it happened in, the details.
#pragma once

#include <QString>

#include "kZipError.h"

enum class kOfdRule {
    None,
    Zip,       // the archive broke a zip rule (zip holds which)
    Xml,       // an XML file is not well-formed or passes a bound
    Missing,   // a file the document needs is not in the package
    Ambiguous, // a relative location names two files (from its own folder and from the root)
    Path,      // a location is malformed or leaves the package
    Structure, // a required element or attribute is absent or malformed
    Limit,     // too many documents, pages or signatures
    Loop,      // a file named in a role it cannot play (a list naming itself, one file twice)
    Protected, // a change would break an earlier signature that protects the file
    Argument,  // a request that cannot be carried out (no such page, no digest function, ...)
    Digest,    // the caller's digest function failed
    Write,     // writing the new package failed (zip holds why)
};

struct kOfdError
{
    kOfdRule rule = kOfdRule::None;
    QString file; // absolute path in the package ("/Doc_0/Signs/Signatures.xml"); may be empty
    QString detail;
    kZipError zip; // for Zip and Write

    bool ok() const { return rule == kOfdRule::None; }
    // Records a failure and returns false, so a reader can "return error.fail(...)".
    bool fail(kOfdRule r, const QString& inFile, const QString& what)
    {
        rule = r;
        file = inFile;
        detail = what;
        return false;
    }
    // One line for a person: the file, then what is wrong.
    QString text() const;
    static QString ruleText(kOfdRule rule);
};
