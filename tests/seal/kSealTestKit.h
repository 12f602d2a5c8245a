// Shared pieces of the seal tests: crypto peer Host, captured diagnostics, DER assembly, seals.
#pragma once

#include <memory>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>

#include "SealBuildInfo.h"
#include "kSm2TestSigner.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"

namespace sealtest {

// Fixture file under tests/fixtures/certs.
QByteArray certFixture(const char* name);
// Fixture file under tests/seal/data.
QByteArray dataFile(const char* name);

// Test Host with the real crypto peer installed; undone on destruction.
class PeerHost
{
public:
    PeerHost();
    ~PeerHost();
    kTestHost host;
    kUtilityPlugin utility;
};

// Collects the lines of the kseal.seal category (switched on for the lifetime of the object).
class SealLog
{
public:
    SealLog();
    ~SealLog();
    QStringList lines() const;
    bool contains(const QString& text) const;
};

// Minimal DER writer for hand-assembled test structures, independent of the system's engine.
QByteArray tlv(unsigned char tag, const QByteArray& content);
QByteArray derInt(unsigned value);
QByteArray oid(const char* dotted);
QByteArray bitString(const QByteArray& bytes);
// "yyyyMMddhhmmssZ" / "yyMMddhhmmssZ" of a UTC instant.
std::string genTime(const QDateTime& utc);
std::string utcTime(const QDateTime& utc);

constexpr const char* kSm2WithSm3 = "1.2.156.10197.1.501";

// A seal maker: an SM2 key with a self-signed certificate made at run time.
struct Maker
{
    Maker();
    kSm2TestSigner key;
    QByteArray cert;
};

// A filled build record: three owner certificates, a 200 x 100 picture, valid from yesterday
// for a year (texts for version 4 when v4, else version 2).
SealBuildInfo buildInfo(const Maker& maker, bool v4);

// Parts of a version-4 seal, assembled by hand, so that tests can give every field any form.
struct V4Parts
{
    QByteArray header;        // SEQUENCE { "ES", 4, vendor }
    QByteArray esID;          // IA5String
    QByteArray property;      // SEQUENCE
    QByteArray picture;       // SEQUENCE
    QByteArray extension;     // SEQUENCE
    QByteArray signerCert;    // OCTET STRING content
    QByteArray algorithm;     // OID element
    QByteArray signature;     // signature bytes; empty: sign eSealInfo with the maker

    QByteArray sealInfo() const;
};
// Property with the given list type, list content and three time elements.
QByteArray v4Property(int listType, const QByteArray& listContent, const QByteArray& created,
                      const QByteArray& validStart, const QByteArray& validEnd);
// Parts of a good seal: one owner certificate, a picture, valid from yesterday for a year.
V4Parts v4Parts(const Maker& maker);
// Assembles the seal; signs eSealInfo with the maker's key when parts.signature is empty.
QByteArray assembleV4(const V4Parts& parts, const Maker& maker);

} // namespace sealtest
