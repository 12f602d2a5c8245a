// SM2 through the utility peer: Z value, OpenSSL interop, lenient signature reading, key
// blocks, signature conversion and key encryption.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "kUtilityPlugin.h"
#include "kUtilityTestKit.h"

using namespace kUtilityTestKit;

namespace {

const std::string kSystemId = "4427093696512046";
const std::string kDefaultId = "1234567812345678";
// sm2EncryptKey's result: 04 || X || Y (C1) || C3 (32) || C2 of the 16-byte key.
constexpr std::size_t kWrappedKeyLen = 1 + 64 + 32 + 16;

Bytes tlv(unsigned char tag, const Bytes& content)
{
    Bytes out{tag, static_cast<unsigned char>(content.size())};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes sm3(const Bytes& data)
{
    Bytes out(32);
    unsigned int len = 0;
    EXPECT_GT(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sm3(), nullptr), 0);
    return out;
}

// Z per GM/T 0003.2 5.5 with the curve constants typed from GM/T 0003.5, independent of
// how the peer obtains them.
Bytes referenceZ(const std::string& id, const Bytes& xy)
{
    const std::size_t bits = id.size() * 8;
    Bytes input{static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    input.insert(input.end(), id.begin(), id.end());
    const Bytes curve = fromHex(
        "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
        "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
        "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
        "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");
    input.insert(input.end(), curve.begin(), curve.end());
    input.insert(input.end(), xy.begin(), xy.end());
    return sm3(input);
}

class Sm2Test : public ::testing::Test
{
protected:
    kUtilityPlugin util;
    kOssl<EVP_PKEY> key = makeSm2Key();
    Bytes block = sm2KeyBlock(key.get());
    Bytes message = bytesOf("seal data to be signed, long enough to span SM3 blocks ......");

    Bytes digest(const Bytes& data, const std::string& id, const Bytes& keyBlock)
    {
        Bytes out(32, 0);
        EXPECT_NE(util.sm3_with_sm2(data.data(), static_cast<int>(data.size()), keyBlock.data(),
                                    static_cast<int>(keyBlock.size()), id.data(),
                                    static_cast<int>(id.size()), out.data()),
                  0);
        return out;
    }
    Bytes digest(const Bytes& data, const std::string& id = kSystemId)
    {
        return digest(data, id, block);
    }
    int verify(const Bytes& dgst, const Bytes& sig, const Bytes& keyBlock)
    {
        return util.sm2Verify(keyBlock.data(), static_cast<int>(keyBlock.size()), dgst.data(),
                              static_cast<int>(dgst.size()), sig.data(),
                              static_cast<int>(sig.size()));
    }
    int verify(const Bytes& dgst, const Bytes& sig) { return verify(dgst, sig, block); }

    // An OpenSSL signature whose r and s both have the top bit set, so strict DER pads both.
    Bytes highBitSignature(Bytes* rs)
    {
        for (int i = 0; i < 200; ++i) {
            Bytes der = sm2Sign(key.get(), message, kSystemId);
            *rs = rawRs(der);
            if (((*rs)[0] & 0x80) && ((*rs)[32] & 0x80))
                return der;
        }
        ADD_FAILURE() << "no signature with both top bits set";
        return {};
    }
};

} // namespace

TEST_F(Sm2Test, DigestIsSm3OfZAndData)
{
    ASSERT_EQ(toHex(sm3(bytesOf("abc"))),
              "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    const Bytes xy = sm2Point(key.get());
    for (const std::string& id :
         {kSystemId, kDefaultId, std::string(), std::string(8191, 'i')}) {
        SCOPED_TRACE(id.size());
        Bytes expected = referenceZ(id, xy);
        expected.insert(expected.end(), message.begin(), message.end());
        EXPECT_EQ(toHex(digest(message, id)), toHex(sm3(expected)));
    }
}

TEST_F(Sm2Test, OpenSslSignaturesVerifyUnderTheirOwnIdOnly)
{
    for (const std::string& id : {kSystemId, kDefaultId}) {
        SCOPED_TRACE(id);
        const std::string other = id == kSystemId ? kDefaultId : kSystemId;
        const Bytes sig = sm2Sign(key.get(), message, id);
        EXPECT_EQ(verify(digest(message, id), sig), 0);
        EXPECT_EQ(verify(digest(message, other), sig), 1);
    }
    // Empty data, passed with a valid pointer (a null pointer is refused).
    const Bytes sig = sm2Sign(key.get(), Bytes(), kSystemId);
    Bytes dgst(32);
    const unsigned char none = 0;
    ASSERT_NE(util.sm3_with_sm2(&none, 0, block.data(), 132, kSystemId.data(), 16, dgst.data()),
              0);
    EXPECT_EQ(verify(dgst, sig), 0);
}

TEST_F(Sm2Test, AnyFlippedBitFails)
{
    const Bytes sig = sm2Sign(key.get(), message, kSystemId);
    const Bytes dgst = digest(message);
    ASSERT_EQ(verify(dgst, sig), 0);
    for (std::size_t bit = 0; bit < sig.size() * 8; ++bit) {
        Bytes bad = sig;
        bad[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        ASSERT_NE(verify(dgst, bad), 0) << "signature bit " << bit;
    }
    for (std::size_t bit = 0; bit < 256; bit += 7) {
        Bytes bad = dgst;
        bad[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        ASSERT_EQ(verify(bad, sig), 1) << "digest bit " << bit;
    }
    Bytes changed = message;
    changed.back() ^= 1;
    EXPECT_EQ(verify(digest(changed), sig), 1);
    const kOssl<EVP_PKEY> other = makeSm2Key();
    EXPECT_EQ(verify(dgst, sig, sm2KeyBlock(other.get())), 1);
}

TEST_F(Sm2Test, ReadsSloppyIssuerEncodings)
{
    Bytes rs;
    const Bytes strict = highBitSignature(&rs);
    ASSERT_FALSE(strict.empty());
    const Bytes r(rs.begin(), rs.begin() + 32), s(rs.begin() + 32, rs.end());
    const Bytes zz{0x00, 0x00};
    const struct
    {
        Bytes der;
        const char* what;
    } cases[] = {
        {strict, "strict DER"},
        {tlv(0x30, cat({tlv(0x02, r), tlv(0x02, s)})), "INTEGERs without the 00 pad"},
        {tlv(0x30, cat({tlv(0x02, r), tlv(0x02, cat({{0x00}, s}))})), "only s padded"},
        {tlv(0x30, cat({tlv(0x02, cat({zz, r})), tlv(0x02, cat({zz, zz, s}))})),
         "extra leading zero octets"},
        {cat({{0x30, 0x81, 0x48}, {0x02, 0x81, 0x21, 0x00}, r, {0x02, 0x81, 0x21, 0x00}, s}),
         "long-form lengths"},
        {cat({{0x30, 0x84, 0x00, 0x00, 0x00, 0x44}, tlv(0x02, r), tlv(0x02, s)}),
         "four length octets"},
    };
    const Bytes dgst = digest(message);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(verify(dgst, c.der), 0);
    }
}

TEST_F(Sm2Test, RefusesBrokenSignatureEncodings)
{
    Bytes rs;
    const Bytes strict = highBitSignature(&rs);
    ASSERT_FALSE(strict.empty());
    const Bytes r(rs.begin(), rs.begin() + 32), s(rs.begin() + 32, rs.end());
    const Bytes ir = tlv(0x02, cat({{0x00}, r})), is = tlv(0x02, cat({{0x00}, s}));
    const struct
    {
        Bytes der;
        const char* what;
    } cases[] = {
        {{}, "empty"},
        {cat({{0x30, 0x80}, ir, is, {0x00, 0x00}}), "indefinite length"},
        {cat({strict, {0x00}}), "trailing byte"},
        {cat({{0x30, static_cast<unsigned char>(strict[1] + 1)},
              Bytes(strict.begin() + 2, strict.end())}),
         "SEQUENCE longer than the input"},
        {tlv(0x30, cat({ir, {0x02, 0x40, 0x00}, s})), "INTEGER longer than the SEQUENCE"},
        {tlv(0x30, cat({tlv(0x02, cat({{0x01}, r})), is})), "magnitude of 33 bytes"},
        {tlv(0x30, cat({{0x02, 0x00}, is})), "empty INTEGER"},
        {tlv(0x30, ir), "one INTEGER"},
        {tlv(0x30, cat({ir, is, {0x02, 0x01, 0x01}})), "three INTEGERs"},
        {tlv(0x31, cat({ir, is})), "SET instead of SEQUENCE"},
        {tlv(0x30, cat({tlv(0x03, r), is})), "BIT STRING instead of INTEGER"},
        {cat({{0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x46}, ir, is}), "five length octets"},
        {cat({{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, ir, is}), "length near 2^32"},
        {cat({{0x30, 0x81}}), "length octets cut off"},
    };
    const Bytes dgst = digest(message);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(verify(dgst, c.der), -1);
    }
    for (std::size_t n = 1; n < strict.size(); ++n)
        EXPECT_EQ(verify(dgst, Bytes(strict.begin(), strict.begin() + n)), -1) << "prefix " << n;
}

TEST_F(Sm2Test, KeyBlockForms)
{
    const Bytes sig = sm2Sign(key.get(), message, kSystemId);
    const Bytes dgst = digest(message);

    Bytes bigEndian = block;
    bigEndian[1] = 0x00;
    bigEndian[2] = 0x01;
    EXPECT_EQ(toHex(digest(message, kSystemId, bigEndian)), toHex(dgst));
    EXPECT_EQ(verify(dgst, sig, bigEndian), 0);

    const struct
    {
        std::function<void(Bytes&)> change;
        const char* what;
    } refused[] = {
        {[](Bytes& b) { b[1] = 0xFF; }, "bit length not 256"},
        {[](Bytes& b) { b[4] = 0x01; }, "non-zero byte before X"},
        {[](Bytes& b) { b[68 + 31] = 0x01; }, "non-zero byte before Y"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        Bytes bad = block;
        c.change(bad);
        unsigned char out[32];
        EXPECT_EQ(util.sm3_with_sm2(message.data(), static_cast<int>(message.size()), bad.data(),
                                    132, kSystemId.data(), 16, out),
                  0);
        EXPECT_EQ(verify(dgst, sig, bad), -1);
    }
    Bytes offCurve = block;
    offCurve.back() ^= 1;
    EXPECT_EQ(verify(dgst, sig, offCurve), -1);
    // The key cached from the last call must not answer for a different key.
    EXPECT_EQ(verify(dgst, sig, block), 0);
    EXPECT_EQ(verify(dgst, sig, offCurve), -1);
}

TEST_F(Sm2Test, RefusesBadArguments)
{
    const Bytes sig = sm2Sign(key.get(), message, kSystemId);
    const Bytes dgst = digest(message);
    const unsigned char* m = message.data();
    const int ml = static_cast<int>(message.size());
    const char* id = kSystemId.data();
    unsigned char out[32];
    EXPECT_EQ(util.sm3_with_sm2(nullptr, ml, block.data(), 132, id, 16, out), 0);
    EXPECT_EQ(util.sm3_with_sm2(m, -1, block.data(), 132, id, 16, out), 0);
    EXPECT_EQ(util.sm3_with_sm2(m, ml, nullptr, 132, id, 16, out), 0);
    EXPECT_EQ(util.sm3_with_sm2(m, ml, block.data(), 131, id, 16, out), 0);
    EXPECT_EQ(util.sm3_with_sm2(m, ml, block.data(), 132, nullptr, 16, out), 0);
    EXPECT_EQ(util.sm3_with_sm2(m, ml, block.data(), 132, id, -1, out), 0);
    const std::string longId(8192, 'i');
    EXPECT_EQ(util.sm3_with_sm2(m, ml, block.data(), 132, longId.data(), 8192, out), 0);
    EXPECT_EQ(util.sm3_with_sm2(m, ml, block.data(), 132, id, 16, nullptr), 0);

    const int sl = static_cast<int>(sig.size());
    EXPECT_EQ(util.sm2Verify(nullptr, 132, dgst.data(), 32, sig.data(), sl), -1);
    EXPECT_EQ(util.sm2Verify(block.data(), 133, dgst.data(), 32, sig.data(), sl), -1);
    EXPECT_EQ(util.sm2Verify(block.data(), 132, nullptr, 32, sig.data(), sl), -1);
    EXPECT_EQ(util.sm2Verify(block.data(), 132, dgst.data(), 31, sig.data(), sl), -1);
    EXPECT_EQ(util.sm2Verify(block.data(), 132, dgst.data(), 32, nullptr, sl), -1);
    EXPECT_EQ(util.sm2Verify(block.data(), 132, dgst.data(), 32, sig.data(), -sl), -1);
    EXPECT_EQ(util.sm2Verify(block.data(), 132, dgst.data(), 32, sig.data(), sl), 0);
}

TEST(kSm2Crypto, SignatureToDerIsMinimal)
{
    const std::string r1 = std::string(62, '0') + "01";
    const struct
    {
        std::string rs;
        std::string der;
        const char* what;
    } cases[] = {
        {"7f" + std::string(62, '1') + "01" + std::string(62, '2'),
         "3044" "0220" "7f" + std::string(62, '1') + "0220" "01" + std::string(62, '2'),
         "no pad needed"},
        {"80" + std::string(62, '1') + "ff" + std::string(62, '2'),
         "3046" "022100" "80" + std::string(62, '1') + "022100" "ff" + std::string(62, '2'),
         "both padded"},
        {"0000" "7f" + std::string(58, '1') + r1,
         "3023" "021e" "7f" + std::string(58, '1') + "0201" "01", "leading zeros dropped"},
        {"0000" "80" + std::string(58, '1') + std::string(64, '0'),
         "3024" "021f" "0080" + std::string(58, '1') + "020100", "zero and a padded short value"},
    };
    kUtilityPlugin util;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes rs = fromHex(c.rs);
        ASSERT_EQ(rs.size(), 64u);
        int len = 0;
        const unsigned char* der = util.sm2SignatureToDer(rs.data(), 64, &len);
        ASSERT_NE(der, nullptr);
        EXPECT_EQ(toHex(Bytes(der, der + len)), c.der);
    }
    int len = 9;
    const Bytes rs(64, 1);
    EXPECT_EQ(util.sm2SignatureToDer(rs.data(), 63, &len), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(util.sm2SignatureToDer(nullptr, 64, &len), nullptr);
    EXPECT_EQ(util.sm2SignatureToDer(rs.data(), 64, nullptr), nullptr);
}

TEST_F(Sm2Test, RawSignatureConvertsBackToOpenSslsDer)
{
    const Bytes dgst = digest(message);
    for (int i = 0; i < 16; ++i) {
        const Bytes sig = sm2Sign(key.get(), message, kSystemId);
        const Bytes rs = rawRs(sig);
        int len = 0;
        const unsigned char* der = util.sm2SignatureToDer(rs.data(), 64, &len);
        ASSERT_NE(der, nullptr);
        const Bytes converted(der, der + len);
        EXPECT_EQ(toHex(converted), toHex(sig));
        EXPECT_EQ(verify(dgst, converted), 0);
    }
}

TEST_F(Sm2Test, EncryptedKeyDecryptsWithOpenSslForEveryKeyForm)
{
    const Bytes point = cat({{0x04}, sm2Point(key.get())});
    const struct
    {
        Bytes recipient;
        const char* what;
    } cases[] = {{point, "04 || X || Y"}, {block, "key block"}, {spki(key.get()), "SPKI"}};
    const Bytes contentKey = fromHex("00112233445566778899aabbccddeeff");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned char* wrapped = util.sm2EncryptKey(
            contentKey.data(), 16, c.recipient.data(), static_cast<int>(c.recipient.size()));
        ASSERT_NE(wrapped, nullptr);
        const Bytes raw(wrapped, wrapped + kWrappedKeyLen);
        EXPECT_EQ(raw[0], 0x04);
        EXPECT_EQ(toHex(sm2Decrypt(key.get(), sm2CipherToDer(raw))), toHex(contentKey));
    }
}

TEST_F(Sm2Test, EncryptKeyRefusesBadRecipients)
{
    const Bytes contentKey(16, 0x5A);
    Bytes offCurve = cat({{0x04}, sm2Point(key.get())});
    offCurve.back() ^= 1;
    Bytes compressedTag = cat({{0x04}, sm2Point(key.get())});
    compressedTag[0] = 0x02;
    kOssl<EVP_PKEY_CTX> ecCtx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* p256 = nullptr;
    ASSERT_GT(EVP_PKEY_keygen_init(ecCtx.get()), 0);
    ASSERT_GT(EVP_PKEY_CTX_set_group_name(ecCtx.get(), "P-256"), 0);
    ASSERT_GT(EVP_PKEY_generate(ecCtx.get(), &p256), 0);
    kOssl<EVP_PKEY> p256Key(p256);
    Bytes trailing = spki(key.get());
    trailing.push_back(0);
    const struct
    {
        Bytes recipient;
        const char* what;
    } cases[] = {
        {offCurve, "point not on the curve"},
        {compressedTag, "65 bytes without the 04 tag"},
        {Bytes(64, 1), "64 bytes"},
        {spki(p256Key.get()), "SPKI on P-256"},
        {spki(rsaKey()), "RSA SPKI"},
        {trailing, "SPKI with a trailing byte"},
        {Bytes(91, 0x30), "garbage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(util.sm2EncryptKey(contentKey.data(), 16, c.recipient.data(),
                                     static_cast<int>(c.recipient.size())),
                  nullptr);
    }
    EXPECT_EQ(util.sm2EncryptKey(contentKey.data(), 15, block.data(), 132), nullptr);
    EXPECT_EQ(util.sm2EncryptKey(contentKey.data(), 17, block.data(), 132), nullptr);
    EXPECT_EQ(util.sm2EncryptKey(nullptr, 16, block.data(), 132), nullptr);
    EXPECT_EQ(util.sm2EncryptKey(contentKey.data(), 16, nullptr, 132), nullptr);
    EXPECT_EQ(util.sm2EncryptKey(contentKey.data(), 16, block.data(), -132), nullptr);
    EXPECT_EQ(util.heldBuffers(), 0u);
}

TEST_F(Sm2Test, EncryptedKeyDecryptsWithOpenSslCommandLine)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        GTEST_SKIP() << "openssl command not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string keyPath = dir.filePath(QStringLiteral("key.pem")).toStdString();
    const std::string inPath = dir.filePath(QStringLiteral("wrapped.der")).toStdString();
    const Bytes contentKey = fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    const unsigned char* wrapped = util.sm2EncryptKey(contentKey.data(), 16, block.data(), 132);
    ASSERT_NE(wrapped, nullptr);
    const Bytes der = sm2CipherToDer(Bytes(wrapped, wrapped + kWrappedKeyLen));
    std::ofstream(keyPath) << privatePem(key.get());
    std::ofstream(inPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));

    QProcess proc;
    proc.start(openssl, {"pkeyutl", "-decrypt", "-inkey", QString::fromStdString(keyPath), "-in",
                         QString::fromStdString(inPath)});
    ASSERT_TRUE(proc.waitForFinished(30000));
    ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
    const QByteArray plain = proc.readAllStandardOutput();
    EXPECT_EQ(toHex(Bytes(plain.begin(), plain.end())), toHex(contentKey));
}
