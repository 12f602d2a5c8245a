// Documents for the document tests: SM3 through OpenSSL as the digest, packages from named
// files, the small document's files to bend, and one call that stamps.
#pragma once

#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

#include "kOfdHash.h"
#include "kOfdStamper.h"

using kTestFiles = std::vector<std::pair<QByteArray, QByteArray>>;  // name, content

class kTestOfd
{
public:
    kTestOfd() = delete;

    // Running SM3 on OpenSSL's EVP interface.
    static kOfdHashFactory sm3();

    // A package holding the files in order (names stored as given, deflated).
    static QByteArray package(const kTestFiles& files);
    // The files of a one-page document as a producer writes them (relative locations, the
    // ofd: prefix), ready to be bent by a test: OFD.xml, Doc_0/Document.xml,
    // Doc_0/PublicRes.xml, Doc_0/Pages/Page_0/Content.xml.
    static kTestFiles document();
    // Every entry of the package at path, in order, names as decoded; empty when it does not open.
    static kTestFiles read(const QString& path);
    // The content of name in files; empty when there is none.
    static QByteArray content(const kTestFiles& files, const QByteArray& name);
    // bytes with the first from replaced by to; unchanged when from is not there.
    static QByteArray replaceFirst(QByteArray bytes, const QByteArray& from, const QByteArray& to);
    // files with the first from in the content of name replaced by to.
    static kTestFiles edited(kTestFiles files, const QByteArray& name, const QByteArray& from,
                             const QByteArray& to);
    // files with the content of name replaced (or added at the end).
    static kTestFiles with(kTestFiles files, const QByteArray& name, const QByteArray& content);
    static kTestFiles without(kTestFiles files, const QByteArray& name);

    // Adds to the package at path about mib MiB on disk: per MiB 15 pictures of 64 KiB that do
    // not compress (Doc_0/Res/image_N.png) and 8 pages of 256 KiB of text that do
    // (Doc_0/Pages/Page_0/Res/text_N.xml), generated piece by piece, so that making a large
    // package costs no memory. False when libzip fails.
    static bool grow(const QString& path, int mib);

    // A "billion laughs" file: entities declared ten deep, each ten of the one below, the last
    // used inside <element>.
    static QByteArray laughs(const QByteArray& element);

    // A request for a seal signature on page 1 at (10, 10), 40 mm wide, digests in SM3.
    static kOfdStampRequest request(const QByteArray& seal = QByteArray("SEAL-DER"));
    // Stamps in into out: prepares, "signs" with value, writes. The signature file's bytes go
    // to signatureFile when it is not null.
    static bool stamp(const QString& in, const QString& out, const kOfdStampRequest& request,
                      const QByteArray& value, kOfdError& error, QByteArray* signatureFile = nullptr);
};
