// The seal object model and the DER seal factory.
#include "eSealGM.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <unistd.h>

#include <QTemporaryFile>

#include "eSealGMv2.h"
#include "eSealGMv2_szca.h"
#include "eSealGMv4.h"
#include "eSealGeneral.h"
#include "kAsn.h"
#include "kSealTestKit.h"
#include "kTestDer.h"
#include "kTestSignatureMaker.h"

using namespace sealtest;

namespace {

TEST(eSealGM, NewObjectsReportTheirDataType)
{
    // Each row pairs a freshly constructed seal with the data type, SM2 flag and version it should
    // report.
    struct Row
    {
        const char* name;
        std::unique_ptr<eSeal> seal;
        int type;
        bool sm2;
        int version;
    };
    Row rows[] = {
        {"eSealGM", std::make_unique<eSealGM>(), 2, true, 0},
        {"eSealGMv2", std::make_unique<eSealGMv2>(), 2, true, 2},
        {"eSealGMv4", std::make_unique<eSealGMv4>(), 3, true, 4},
        {"eSealGMv2_szca", std::make_unique<eSealGMv2_szca>(), 1, false, 2},
        {"eSealGeneral", std::make_unique<eSealGeneral>(), 0, false, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.seal->getSealDataType(), row.type);
        EXPECT_EQ(row.seal->isSm2Seal(), row.sm2);
        EXPECT_EQ(row.seal->getSealSource(), ESEAL_SOURCE_UNSET);
        // The version is compared only when the object casts to eSealGM, so the -1 in the last row
        // is used only if eSealGeneral derives from it.
        if (auto* gm = dynamic_cast<eSealGM*>(row.seal.get())) {
            EXPECT_EQ(gm->getVersion(), row.version);
        }
    }
    eSealGMv4 v4;
    // A new version-4 object starts with the certificate-list type that holds certificates.
    EXPECT_EQ(v4.getCertListType(), ESEAL_CERTLIST_CERTS);
}

TEST(eSealGM, FactoryRefusesWithItsMessage)
{
    PeerHost peers;
    struct Row
    {
        const char* name;
        QByteArray data;
        const char* message;
    } rows[] = {
        {"not DER", QByteArray("hello, seal"), "asn open fail!"},
        {"empty", QByteArray(), "asn open fail!"},
        {"truncated", dataFile("v4_truncated.der"), "asn open fail!"},
        {"version 3", dataFile("es_version3.der"), "not support verion: 3"},
        {"three-letter ID", dataFile("esx_version4.der"), "not ES ID!"},
        {"lower-case ID", dataFile("lowercase_es_version2.der"), "not ES ID!"},
        {"indefinite length", dataFile("indefinite.der"), "not ES ID!"},
        {"version not INTEGER", dataFile("version_not_integer.der"), "not support verion: 0"},
    };
    // Every row must yield null and log the shared prefix followed by its own message. The last
    // two rows show that an indefinite length is refused as a bad ID rather than as a failed open,
    // and that a version that is not an INTEGER is reported as version 0.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh SealLog for each row, so that a message seen belongs to that row's input only.
        SealLog log;
        std::unique_ptr<eSeal> seal(eSealGM::createSealByData(row.data));
        EXPECT_EQ(seal, nullptr);
        EXPECT_TRUE(log.contains(QStringLiteral("Error: ESealGM::createSealByData() fail, ")
                                 + QLatin1String(row.message)))
            << log.lines().join('\n').toStdString();
    }
}

TEST(eSealGM, FactoryPicksTheClassByVersionAndKeepsTheBytes)
{
    PeerHost peers;
    Maker maker;
    for (bool v4 : {true, false}) {
        SCOPED_TRACE(v4 ? "version 4" : "version 2");
        SealBuildInfo info = buildInfo(maker, v4);
        // The builder must match the layout under test, because the factory is then expected to
        // choose that same class from the bytes alone.
        std::unique_ptr<eSealGM> builder(v4 ? static_cast<eSealGM*>(new eSealGMv4)
                                            : static_cast<eSealGM*>(new eSealGMv2));
        // The order is fixed: BuildPreSealData fills info.preSealData, that exact byte string is
        // signed, and only then does BuildSealData place the signature into the final seal.
        ASSERT_EQ(builder->BuildPreSealData(&info), 0);
        info.signedValue = maker.key.sign(info.preSealData);
        ASSERT_EQ(builder->BuildSealData(&info), 0);
        const QByteArray bytes = builder->getSealData();

        std::unique_ptr<eSeal> seal(eSealGM::createSealByData(bytes));
        ASSERT_NE(seal, nullptr);
        EXPECT_EQ(seal->getSealDataType(), v4 ? 3 : 2);
        const bool rightClass = v4 ? dynamic_cast<eSealGMv4*>(seal.get()) != nullptr
                                   : dynamic_cast<eSealGMv2*>(seal.get()) != nullptr;
        EXPECT_TRUE(rightClass);
        // The factory keeps the input bytes unchanged, so both the Base64 text and the raw bytes
        // match what the builder produced.
        EXPECT_EQ(seal->getSealDataB64(), bytes.toBase64().toStdString());
        EXPECT_EQ(seal->getSealData(), bytes);
        EXPECT_EQ(seal->getCreator(), "Seal Maker");
        EXPECT_EQ(seal->verify(), ESEAL_VERIFY_OK);
    }
}

// Other issuers write header versions 1 (version-2 layout) and 5 (version-4 layout); the layout
// the bytes have picks the reader, the version is reported as written, and the seal verifies.
TEST(eSealGM, FactoryReadsEveryKnownVersionThroughTheLayoutItHas)
{
    PeerHost peers;
    kTestSignatureMaker maker;
    const struct
    {
        int layout;
        int headerVersion;
    } rows[] = {{2, 1}, {2, 2}, {4, 4}, {4, 5}, {4, 1}, {2, 5}, {2, 4}, {4, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "layout " << row.layout << ", header " << row.headerVersion);
        kTestSignatureMaker::SealParts parts;
        parts.version = row.layout;
        parts.headerVersion = row.headerVersion;
        parts.name = "Other issuer";
        const QByteArray bytes = maker.makeSeal(parts);
        std::unique_ptr<eSeal> seal(eSealGM::createSealByData(bytes));
        ASSERT_NE(seal, nullptr);
        auto* gm = dynamic_cast<eSealGM*>(seal.get());
        ASSERT_NE(gm, nullptr);
        // For example, layout 4 with header 1 must give getVersion() 1 and still an eSealGMv4
        // object.
        EXPECT_EQ(gm->getVersion(), row.headerVersion);
        EXPECT_EQ(dynamic_cast<eSealGMv4*>(seal.get()) != nullptr, row.layout == 4);
        EXPECT_EQ(seal->getSealName(), "Other issuer");
        EXPECT_EQ(seal->verify(), ESEAL_VERIFY_OK);

        // The name is present because the maker wrote it. Lower-casing its first letter keeps the
        // DER lengths intact, so the factory still builds an object, but the signed bytes no
        // longer match the signature.
        QByteArray tampered = bytes;
        const int at = tampered.indexOf("Other issuer");
        tampered[at] = 'o';
        std::unique_ptr<eSeal> bad(eSealGM::createSealByData(tampered));
        ASSERT_NE(bad, nullptr);
        EXPECT_NE(bad->verify(), ESEAL_VERIFY_OK);
    }
}

TEST(eSealGM, FactoryRefusesUnknownVersionsAndShapesThatFitNoLayout)
{
    PeerHost peers;
    kTestSignatureMaker maker;
    using D = kTestDer;
    const QByteArray v4 = maker.makeSeal(4);
    const QByteArray v2 = maker.makeSeal(2);
    // The elements of each seal, to reassemble them in shapes of neither layout.
    kAsn four, two;
    // Both seals are parsed so that their top-level children can be rebuilt as standalone DER and
    // put back together in other orders.
    ASSERT_TRUE(four.open(v4));
    ASSERT_TRUE(two.open(v2));
    // In the version-4 seal, child 0 is the seal info, 1 the certificate, 2 the algorithm and 3
    // the signature value; only the info is taken from the version-2 seal.
    const QByteArray info = four.getChild(0)->build(), cert = four.getChild(1)->build(),
                     algo = four.getChild(2)->build(), value = four.getChild(3)->build();
    const QByteArray info2 = two.getChild(0)->build();
    kTestSignatureMaker::SealParts version3;
    version3.headerVersion = 3;
    kTestSignatureMaker::SealParts version6;
    // Version 6 is written in the version-2 layout, while version 3 keeps the maker's default
    // layout; both are refused for their number before any shape is tried.
    version6.version = 2;
    version6.headerVersion = 6;
    const struct
    {
        const char* name;
        QByteArray data;
        const char* message;
    } rows[] = {
        {"version 3", maker.makeSeal(version3), "not support verion: 3"},
        {"version 6", maker.makeSeal(version6), "not support verion: 6"},
        {"no certificate", D::sequence({info, algo, value}), "no known layout"},
        {"signature value second", D::sequence({info, value, cert, algo}), "no known layout"},
        {"maker part an INTEGER", D::sequence({info2, D::integer(1)}), "no known layout"},
        {"maker part a SET", D::sequence({info2, D::tlv(0x31, D::octets("x"))}), "no known layout"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SealLog log;
        std::unique_ptr<eSeal> seal(eSealGM::createSealByData(row.data));
        EXPECT_EQ(seal, nullptr);
        EXPECT_TRUE(log.contains(QStringLiteral("Error: ESealGM::createSealByData() fail, ")
                                 + QLatin1String(row.message)))
            << log.lines().join('\n').toStdString();
    }
}

TEST(eSealGM, BaseClassBuildsNothing)
{
    eSealGM gm;
    SealBuildInfo info;
    // The base class has no layout to build, so both steps return 1 and nothing is written into
    // preSealData.
    EXPECT_EQ(gm.BuildPreSealData(&info), 1);
    EXPECT_EQ(gm.BuildSealData(&info), 1);
    EXPECT_TRUE(info.preSealData.isEmpty());
}

TEST(eSealGM, RefusedLoadKeepsThePreviousSeal)
{
    PeerHost peers;
    Maker maker;
    const QByteArray good = assembleV4(v4Parts(maker), maker);
    eSealGMv4 seal;
    ASSERT_TRUE(seal.load(good));
    // This is a SEQUENCE that declares 5 content bytes but carries only one. The refused load must
    // leave the earlier bytes in place, and the seal must still verify.
    EXPECT_FALSE(seal.load(QByteArray("\x30\x05\x02", 3)));
    EXPECT_EQ(seal.getSealData(), good);
    EXPECT_EQ(seal.verify(), ESEAL_VERIFY_OK);
}

// Diagnostics belong to the kseal.seal category and never reach standard output.
TEST(eSealGM, DiagnosticsStayOffStandardOutput)
{
    PeerHost peers;
    Maker maker;
    const QByteArray good = assembleV4(v4Parts(maker), maker);

    // Flushing first keeps output buffered before the redirect out of the capture file; dup saves
    // the real standard output so it can be restored.
    std::fflush(stdout);
    QTemporaryFile capture;
    ASSERT_TRUE(capture.open());
    const int fd = capture.handle();
    const int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    {
        SealLog log; // category on: lines go to the handler, still not to stdout
        std::unique_ptr<eSeal> seal(eSealGM::createSealByData(good));
        EXPECT_EQ(seal ? seal->verify() : -1, ESEAL_VERIFY_OK);
        // A refused version-3 seal makes sure at least one diagnostic line is produced while the
        // output is redirected.
        std::unique_ptr<eSeal> bad(eSealGM::createSealByData(dataFile("es_version3.der")));
        EXPECT_FALSE(log.lines().isEmpty());
    }
    // A load after the SealLog scope has ended must not print either.
    std::unique_ptr<eSeal> seal(eSealGM::createSealByData(good));
    EXPECT_NE(seal, nullptr);
    // Flush again before restoring, so that anything stdio still holds lands in the capture file
    // and is counted. The file must be empty at the end.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(lseek(fd, 0, SEEK_END), 0);
}

} // namespace
