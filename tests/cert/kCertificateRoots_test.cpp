// Differential test: every root certificate the system trust store installs, read by kCertificate
// and by OpenSSL, field by field.
#include "kCertificate.h"

#include <set>

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>

#include "kCertTestKit.h"
#include "kOsslHandles.h"

namespace {

// The store folder the test walks; when it does not exist the test is skipped rather than failed,
// so machines without a system trust store still pass.
const char* const kStore = "/etc/ssl/certs";

// The DER bytes of the first certificate in a PEM file, exactly as written there.
QByteArray pemToDer(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pem = f.readAll();
    // PEM_read_bio decodes only the first PEM block in the memory buffer and hands back its label,
    // header text and decoded bytes as separate OpenSSL allocations.
    const kOssl<BIO> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    const bool read = bio && PEM_read_bio(bio.get(), &name, &header, &data, &len) == 1;
    // The three outputs are put into kOssl handles straight after the read and before any return,
    // so no early return below leaves one of them held only by a raw pointer.
    const kOssl<char> ownedName(name), ownedHeader(header);
    const kOssl<unsigned char> ownedData(data);
    // The read check comes first because name stays null when the read fails, and building a
    // std::string from null is undefined; a block with any label other than CERTIFICATE also gives
    // an empty result, which fails the ASSERT in the test.
    if (!read || std::string(name) != "CERTIFICATE")
        return {};
    return QByteArray(reinterpret_cast<const char*>(data), int(len));
}

TEST(CertRootsTest, AgreesWithOpenSslOnEveryTrustStoreRoot)
{
    const QDir store(QString::fromUtf8(kStore));
    if (!store.exists())
        GTEST_SKIP() << "no trust store folder";
    // With the zone at UTC+8, every validity time the reader returns must equal OpenSSL's instant
    // moved by 8 hours.
    TzGuard tz("Asia/Shanghai");

    // The .pem names link to the package's files; several names may lead to one file.
    std::set<QString> seen;
    int compared = 0;
    for (const QFileInfo& info : store.entryInfoList({QStringLiteral("*.pem")}, QDir::Files)) {
        // canonicalFilePath follows the links, so two .pem names that lead to one file yield one
        // key in seen and that certificate is compared once.
        const QString target = info.canonicalFilePath();
        if (!seen.insert(target).second)
            continue;
        SCOPED_TRACE(info.fileName().toStdString());
        const QByteArray der = pemToDer(target);
        ASSERT_FALSE(der.isEmpty());
        const OpenSslView ref = readWithOpenSsl(der);
        ASSERT_TRUE(ref.ok);

        kCertificate cert;
        ASSERT_TRUE(cert.open(der));
        ++compared;
        EXPECT_EQ(cert.version(), ref.version);
        EXPECT_EQ(cert.certSerialNumber(), ref.serialHex);
        EXPECT_EQ(cert.subjectCN(), ref.subjectCN);
        EXPECT_EQ(cert.issuerCN(), ref.issuerCN);
        EXPECT_EQ(cert.issuerDN(), ref.issuerDN);
        EXPECT_EQ(cert.subjectDN(), ref.subjectDN);
        // The reader shows the local wall clock still marked UTC: a notBefore of 2000-01-01
        // 00:00:00 UTC is expected as 2000-01-01 08:00:00 UTC.
        EXPECT_EQ(cert.notBefore(), shifted(ref.notBeforeUtc, 8))
            << text(cert.notBefore()).toStdString() << " vs "
            << text(ref.notBeforeUtc).toStdString() << " UTC";
        EXPECT_EQ(cert.notAfter(), shifted(ref.notAfterUtc, 8))
            << text(cert.notAfter()).toStdString() << " vs " << text(ref.notAfterUtc).toStdString()
            << " UTC";
        EXPECT_EQ(cert.signature(), expectedSignatureName(ref.signatureOid));
        EXPECT_EQ(cert.subjectPublicKeyAlgorithmOID1(), ref.keyAlgorithmOid);
        // A 65-octet key starting with 04 is an uncompressed EC point (04, then 32 octets of X,
        // then 32 of Y); the reader keeps only X and Y, so the 04 is dropped before comparing,
        // while any other key, RSA included, is compared whole.
        const std::string key = ref.publicKeyBits.size() == 65 && ref.publicKeyBits[0] == '\x04'
            ? ref.publicKeyBits.substr(1)
            : ref.publicKeyBits;
        EXPECT_EQ(cert.subjectPublicKey(), key);
        // Roots without a subject key identifier skip this check; for the others the reader's text
        // is lower-case hex with one space between octets, so raw bytes 0A 1B are expected as "0a
        // 1b".
        if (!ref.subjectKeyId.empty()) {
            EXPECT_EQ(cert.subjectKeyIdentifier(),
                      QByteArray::fromStdString(ref.subjectKeyId).toHex(' ').toStdString());
        }
    }
    // Debian's ca-certificates installs well over a hundred roots.
    EXPECT_GT(compared, 100);
}

} // namespace
