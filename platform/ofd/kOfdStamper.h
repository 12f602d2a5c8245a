// Adding a signature to a package, in two steps: the signature file first (the caller signs its
// digest), then the new package with the value, written whole beside the output or not at all.
#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include "kOfdError.h"
#include "kOfdHash.h"
#include "kOfdModel.h"

class kOfdPackage;

struct kOfdStampRequest
{
    int document = 0;                      // index in kOfdPackage::documents()
    QString type = QStringLiteral("Seal"); // "Seal" (needs seal bytes) or "Sign"
    QString providerName;                  // Provider: ProviderName (required), Company, Version
    QString company;
    QString providerVersion;
    QString signatureMethod;   // as written, e.g. "1.2.156.10197.1.501" (SM2)
    QString signatureDateTime; // as written; empty: now, UTC, "yyyyMMddHHmmss"
    QString checkMethod;       // as written, e.g. "1.2.156.10197.1.401" (SM3)
    kOfdHashFactory hash;      // the CheckMethod digest of each protected file
    struct Stamp
    {
        int page = 0;     // index in the document's pages (page N is N - 1)
        kOfdBox boundary; // millimetres on the page
        bool hasClip = false;
        kOfdBox clip;
    };
    std::vector<Stamp> stamps; // where the seal's picture shows; may be empty
    QByteArray seal;           // the seal file's bytes; empty: no seal (for "Sign")
};

class kOfdStamper
{
public:
    // Step one: plans the new signature of request.document. The signature goes into a new
    // folder Sign_N beside the document's signature list (N one above the highest there), or,
    // for a document without a list, into DOCFOLDER/Signs/ with a new list that OFD.xml then
    // names. Its references protect every file of the package by request.hash, except OFD.xml,
    // every signature list (so later signatures can be added) and every earlier signature's
    // value file; the new seal file is protected too. Fails (null, error set) on a request that
    // cannot be carried out (Argument), a digest or read failure, and when a file that must
    // change (the list, or OFD.xml when a list is added) is protected by an earlier signature:
    // adding a signature would break that one (Protected). The package must outlive the stamper.
    [[nodiscard]] static std::unique_ptr<kOfdStamper> prepare(const kOfdPackage& package,
                                                              const kOfdStampRequest& request,
                                                              kOfdError& error);

    // The signature file's bytes, as they will be written: the caller signs their digest.
    const QByteArray& signatureFile() const { return m_signatureFile; }
    // Where the signature file, seal file and value file go, and the new signature's ID.
    const QString& signatureFilePath() const { return m_signaturePath; }
    const QString& sealPath() const { return m_sealPath; }
    const QString& valuePath() const { return m_valuePath; }
    const QString& signatureId() const { return m_id; }

    // Step two: writes the new package to outPath: every file of the input copied unchanged
    // (compressed bytes as they are), the signature list and OFD.xml replaced where they change,
    // the signature, seal and value files added. Written whole under a temporary name beside
    // outPath and renamed onto it, or not at all (Write error, nothing left behind); never onto
    // the input. signedValue must not be empty.
    [[nodiscard]] bool write(const QByteArray& signedValue, const QString& outPath, kOfdError& error) const;

private:
    explicit kOfdStamper(const kOfdPackage& package)
        : m_package(package)
    { }
    bool plan(const kOfdStampRequest& request, kOfdError& error);
    bool planList(const kOfdStampRequest& request, kOfdError& error);
    bool planSignature(const kOfdStampRequest& request, kOfdError& error);

    const kOfdPackage& m_package;
    QString m_listPath;
    QByteArray m_list; // the new signature list
    QByteArray m_main; // the new OFD.xml; empty when it does not change
    QString m_id;
    QString m_signaturePath, m_sealPath, m_valuePath;
    QByteArray m_seal;
    QByteArray m_signatureFile;
};
