// An OFD package read from outside: OFD.xml, each document with its pages, each signature list
// and signature file, every location checked against the package.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include "kOfdError.h"
#include "kOfdHash.h"
#include "kOfdModel.h"
#include "kOfdXml.h"
#include "kZipReader.h"

struct kOfdLimits
{
    kZipLimits zip;
    kOfdXmlLimits xml;
    std::uint64_t maxXmlBytes = 16ull << 20; // an XML file read whole to be parsed
    int maxDocuments = 64;
    int maxPages = 100000;    // of one document
    int maxSignatures = 1000; // of one signature list
};

class kOfdPackage
{
public:
    // Reads the package at path: the archive (every kZipReader check), OFD.xml and each DocBody,
    // the document file and its pages, the signature list and every signature file it names.
    // The package as a whole is refused (null, error set with the rule and the file) when the
    // archive, OFD.xml, a document file or a signature list is unacceptable: missing, malformed,
    // past a bound, naming a location that leaves the package, or naming a file in two roles
    // (a list naming itself, OFD.xml or a document file; two entries naming one signature file).
    // A signature file that cannot be read refuses only its own signature (its entry's error).
    // A page, reference, seal or value file that is missing is recorded (kOfdLoc::Missing) for
    // the verifier to report. The archive stays open for reading until the package is destroyed.
    [[nodiscard]] static std::unique_ptr<kOfdPackage> open(const QString& path, kOfdError& error,
                                                           const kOfdLimits& limits = kOfdLimits());
    [[nodiscard]] static std::unique_ptr<kOfdPackage> openBytes(const QByteArray& bytes, kOfdError& error,
                                                                const kOfdLimits& limits = kOfdLimits());
    ~kOfdPackage();
    kOfdPackage(const kOfdPackage&) = delete;
    kOfdPackage& operator=(const kOfdPackage&) = delete;

    const kZipReader& zip() const { return *m_zip; }
    const kOfdLimits& limits() const { return m_limits; }
    const std::vector<kOfdDocument>& documents() const { return m_documents; }

    // Absolute paths of the package's files (folders left out), in the archive's order.
    QStringList files() const;
    bool contains(const QString& path) const;

    // What loc, written in the file at base, names. An absolute loc is looked up as it is; a
    // relative one from base's folder as the format says, and from the package root as some
    // producers mean it: Found when exactly one of the two exists (or both are one file),
    // Ambiguous when both exist, Missing (with the first path) when neither does. False with
    // why set when loc is malformed or leaves the package.
    [[nodiscard]] bool locate(const QString& base, const QString& loc, kOfdLoc& out, QString& why) const;

    // The file at path whole, when it is at most maxSize bytes (Zip error otherwise).
    [[nodiscard]] bool read(const QString& path, QByteArray& out, kOfdError& error,
                            std::uint64_t maxSize) const;
    // The file at path streamed (see kZipReader::stream).
    [[nodiscard]] bool stream(const QString& path, const kZipReader::Sink& sink, kOfdError& error) const;
    // The digest of the file at path with a fresh hash of the factory, streamed.
    [[nodiscard]] bool digest(const QString& path, const kOfdHashFactory& factory, QByteArray& out,
                              kOfdError& error) const;

private:
    kOfdPackage() = default;
    static std::unique_ptr<kOfdPackage> load(std::unique_ptr<kZipReader> zip, kOfdError& error,
                                             const kOfdLimits& limits);
    bool readXml(const QString& path, kOfdXml::Node& root, kOfdError& error) const;
    bool readMain(kOfdError& error);
    bool readDocument(kOfdDocument& doc, kOfdError& error);
    bool readList(kOfdDocument& doc, kOfdError& error);
    void readSignature(kOfdSignatureEntry& entry);
    void settle(const QString& base, kOfdLoc& loc) const;

    std::unique_ptr<kZipReader> m_zip;
    kOfdLimits m_limits;
    std::vector<kOfdDocument> m_documents;
    // Files with a role in the structure (OFD.xml, document files, lists, signature files) and
    // the role, so no file is named in two.
    QHash<QString, QString> m_roles;
};
