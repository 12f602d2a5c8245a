// Digests on OpenSSL's EVP interface, found by the names and OIDs documents and seals give them.
#pragma once

#include <string>

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>

#include "kOfdHash.h"

class kDigest
{
public:
    kDigest() = delete;

    // The digest text names: a name OpenSSL knows, in any case ("SM3", "sha1", "SHA-256",
    // "MD5"), or a dotted OID ("1.2.156.10197.1.401"). White space around it is ignored. Null
    // for anything else. The result is OpenSSL's static object: never freed.
    static const EVP_MD* find(const QString& text);
    // The digest a signature algorithm (a dotted OID) signs with: SM3 for SM2 with SM3, SHA-1
    // for sha1WithRSAEncryption, ...; null when the OID names no such pair.
    static const EVP_MD* ofSignatureAlgorithm(const std::string& oid);
    // Its short name for people: "SM3", "SHA1", "SHA256", "MD5".
    static QString name(const EVP_MD* md);

    // The digest of data; empty when md is null or OpenSSL fails.
    static QByteArray of(const EVP_MD* md, const QByteArray& data);
    // Running digests of md for the document layer; the factory's hashes fail when md is null.
    static kOfdHashFactory factory(const EVP_MD* md);
};
