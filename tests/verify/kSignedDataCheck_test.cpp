// The value verifier on GM/T 0010 and PKCS#7 signed data: each form and each tampering has its result.
#include <functional>
#include <set>
#include <string>

#include <QDateTime>
#include <gtest/gtest.h>

#include "kSignatureCheck.h"
#include "kTestSignedData.h"
#include "kSm2TestSigner.h"
#include "kWorkerContexts.h"

namespace {

using Parts = kTestSignedData::Parts;

std::set<std::string> names(const kSignatureReport& r, bool failingOnly)
{
    std::set<std::string> out;
    for (const kCheckResult& c : r.checks) {
        if (!c.ok) {
            EXPECT_FALSE(c.reason.isEmpty()) << c.name.toStdString() << " fails without a reason";
        }
        if (!failingOnly || !c.ok)
            out.insert(c.name.toStdString());
    }
    return out;
}

QByteArray flip(QByteArray der, const QByteArray& part)
{
    const int at = der.indexOf(part);
    EXPECT_GE(at, 0);
    der[at + part.size() - 1] = static_cast<char>(der.at(at + part.size() - 1) ^ 0x01);
    return der;
}

} // namespace

class SignedDataVerify : public ::testing::Test
{
protected:
    // The IDs the test kits sign under, on a crypto peer of the test's own.
    const kWorkerContexts contexts{1, {kSm2TestSigner::kSystemId}};
    const kReaderContext& context() const { return contexts.at(0); }
    kTestSignedData kit;
};

TEST_F(SignedDataVerify, EachFormAndEachTamperingHasItsResult)
{
    const QByteArray content = Parts().content;
    const QByteArray contentHash = kTestSignedData::sm3(content);
    const auto with = [](std::function<void(Parts&)> edit) {
        Parts p;
        edit(p);
        return p;
    };
    const Parts gmAttrs = with([](Parts& p) { p.attributes = true; });
    const Parts gmDetachedAttrs = with([](Parts& p) { p.attributes = true; p.attached = false; });
    const Parts gmDetached = with([](Parts& p) { p.attached = false; });
    struct Case
    {
        const char* name;
        std::function<QByteArray()> der;
        QByteArray expectedHash;
        QByteArray document;
        std::set<std::string> checks;
        std::set<std::string> failing;
    };
    const std::set<std::string> full{"signatureValue", "contentDigest", "signerCertValidAtSigning"};
    const Case cases[] = {
        {"GM/T attached with attributes", [&] { return kit.make(gmAttrs).der; }, {}, {}, full, {}},
        {"GM/T attached, default user ID",
         [&] { return kit.make(with([](Parts& p) { p.userId = kSm2TestSigner::kDefaultId; })).der; }, {}, {},
         {"signatureValue"}, {}},
        {"PKCS#7 types, SM2 signer, raw value",
         [&] { return kit.make(with([](Parts& p) { p.gm = false; p.attributes = true; p.rawValue = true; })).der; },
         {}, {}, full, {}},
        {"detached with attributes and the document", [&] { return kit.make(gmDetachedAttrs).der; }, {}, content,
         full, {}},
        {"detached with attributes, no document", [&] { return kit.make(gmDetachedAttrs).der; }, {}, {}, full,
         {"contentDigest"}},
        {"detached without attributes and the document", [&] { return kit.make(gmDetached).der; }, {}, content,
         {"signatureValue"}, {}},
        {"detached without attributes, no document", [&] { return kit.make(gmDetached).der; }, {}, {},
         {"signatureValue"}, {"signatureValue"}},
        {"detached, another document", [&] { return kit.make(gmDetachedAttrs).der; }, {}, "another", full,
         {"contentDigest"}},
        {"the document's hash", [&] { return kit.make(gmAttrs).der; }, contentHash, content,
         {"signatureValue", "contentDigest", "signerCertValidAtSigning", "documentHash"}, {}},
        {"another document's hash", [&] { return kit.make(gmAttrs).der; }, kTestSignedData::sm3("x"), {},
         {"signatureValue", "contentDigest", "signerCertValidAtSigning", "documentHash"}, {"documentHash"}},
        {"detached, hash only: against messageDigest", [&] { return kit.make(gmDetachedAttrs).der; }, contentHash,
         {}, {"signatureValue", "contentDigest", "signerCertValidAtSigning", "documentHash"}, {"contentDigest"}},
        {"tampered content under attributes", [&] { return flip(kit.make(gmAttrs).der, content); }, {}, {}, full,
         {"contentDigest"}},
        {"tampered content without attributes", [&] { return flip(kit.make(Parts()).der, content); }, {}, {},
         {"signatureValue"}, {"signatureValue"}},
        {"tampered messageDigest attribute",
         [&] {
             const auto m = kit.make(gmAttrs);
             return flip(m.der, m.contentDigest);
         },
         {}, {}, full, {"signatureValue", "contentDigest"}},
        {"tampered signature value",
         [&] {
             const auto m = kit.make(gmAttrs);
             return flip(m.der, m.value);
         },
         {}, {}, full, {"signatureValue"}},
        {"signed after the signer certificate expired",
         [&] {
             return kit.make(with([](Parts& p) {
                          p.attributes = true;
                          p.signingTime = QDateTime::currentDateTimeUtc().addYears(2);
                      }))
                 .der;
         },
         {}, {}, full, {"signerCertValidAtSigning"}},
        {"no certificate", [&] { return kit.make(with([](Parts& p) { p.certificates = false; })).der; }, {}, {},
         {"signatureValue"}, {"signatureValue"}},
        {"OpenSSL RSA, attached", [&] { return kTestSignedData::opensslRsa(content, false, true); }, contentHash, {},
         {"signatureValue", "contentDigest", "signerCertValidAtSigning", "documentHash"}, {}},
        {"OpenSSL RSA, detached", [&] { return kTestSignedData::opensslRsa(content, true, true); }, {}, content,
         full, {}},
        {"OpenSSL RSA, detached, another document", [&] { return kTestSignedData::opensslRsa(content, true, true); },
         {}, "another", full, {"contentDigest"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kSignatureReport r = kSignatureCheck(c.expectedHash, c.document).check(c.der(), context());
        ASSERT_TRUE(r.readable) << r.error.toStdString();
        EXPECT_EQ(names(r, false), c.checks);
        EXPECT_EQ(names(r, true), c.failing);
        EXPECT_EQ(r.ok(), c.failing.empty());
    }
}

TEST_F(SignedDataVerify, ReportsItsVersionAndSigningTime)
{
    Parts p;
    p.attributes = true;
    p.signingTime = QDateTime(QDate::currentDate(), QTime(1, 2, 3), Qt::UTC);
    const kSignatureReport r = kSignatureCheck().check(kit.make(p).der, context());
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.signingTime, p.signingTime);
    EXPECT_TRUE(r.sealName.isEmpty());
}
