// Digests found by the names and OIDs documents give them, against OpenSSL's own.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "kDigest.h"

namespace {

TEST(Digest, FindsTheNamesAndOidsDocumentsWrite)
{
    struct Case
    {
        const char* text;
        int nid; // NID_undef: not found
    } cases[] = {
        {"1.2.156.10197.1.401", NID_sm3},
        {"SM3", NID_sm3},
        {"sm3", NID_sm3},
        {" SM3\t", NID_sm3},
        {"SHA1", NID_sha1},
        {"SHA-1", NID_sha1},
        {"sha-1", NID_sha1},
        {"1.3.14.3.2.26", NID_sha1},
        {"SHA256", NID_sha256},
        {"SHA-256", NID_sha256},
        {"2.16.840.1.101.3.4.2.1", NID_sha256},
        {"MD5", NID_md5},
        {"1.2.840.113549.2.5", NID_md5},
        {"", NID_undef},
        {"SM 3", NID_undef},
        {"SHA--256", NID_undef},
        {"1.2.156.10197.1.501", NID_undef}, // SM2 with SM3: a signature algorithm
        {"1.2.3.4.5", NID_undef},
        {"1..2", NID_undef},
        {"ＳＭ３", NID_undef}, // full-width letters
        {"sm3\xc2\xa0", NID_sm3},         // a no-break space around it
        {"sm\xe2\x80\x8b" "3", NID_undef}, // a zero-width space inside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const EVP_MD* md = kDigest::find(QString::fromUtf8(c.text));
        EXPECT_EQ(md ? EVP_MD_get_type(md) : NID_undef, c.nid);
    }
}

TEST(Digest, SignatureAlgorithmsNameTheirDigest)
{
    EXPECT_EQ(EVP_MD_get_type(kDigest::ofSignatureAlgorithm("1.2.156.10197.1.501")), NID_sm3);
    EXPECT_EQ(EVP_MD_get_type(kDigest::ofSignatureAlgorithm("1.2.840.113549.1.1.5")), NID_sha1);
    EXPECT_EQ(EVP_MD_get_type(kDigest::ofSignatureAlgorithm("1.2.840.113549.1.1.11")), NID_sha256);
    EXPECT_EQ(kDigest::ofSignatureAlgorithm("1.2.156.10197.1.401"), nullptr);
    EXPECT_EQ(kDigest::ofSignatureAlgorithm("not an oid"), nullptr);
}

TEST(Digest, OneShotAndRunningAgreeWithOpenSsl)
{
    const QByteArray data = QByteArray("abc").repeated(50000);
    for (const char* name : {"SM3", "SHA1", "SHA256", "MD5"}) {
        SCOPED_TRACE(name);
        const EVP_MD* md = kDigest::find(QString::fromLatin1(name));
        ASSERT_NE(md, nullptr);
        unsigned char expected[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        ASSERT_EQ(EVP_Digest(data.constData(), static_cast<size_t>(data.size()), expected, &n, md, nullptr), 1);
        const QByteArray want(reinterpret_cast<const char*>(expected), static_cast<int>(n));
        EXPECT_EQ(kDigest::of(md, data), want);
        std::unique_ptr<kOfdHash> running = kDigest::factory(md)();
        QByteArray got;
        for (int at = 0; at < data.size(); at += 7001)
            ASSERT_TRUE(running->update(data.constData() + at, static_cast<size_t>(qMin(7001, data.size() - at))));
        ASSERT_TRUE(running->finish(got));
        EXPECT_EQ(got, want);
        EXPECT_EQ(kDigest::name(md), QString::fromLatin1(name));
    }
    EXPECT_TRUE(kDigest::of(nullptr, data).isEmpty());
    QByteArray none;
    EXPECT_FALSE(kDigest::factory(nullptr)()->finish(none));
}

} // namespace
