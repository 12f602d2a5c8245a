// Complete verification of one signature value: an electronic signature or signed data.
#include "kSignatureCheck.h"

#include <ctime>
#include <memory>

#include <QTextCodec>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "eSeal.h"
#include "eSealGM.h"
#include "eSealGMv4.h"
#include "eSignatureGM.h"
#include "eSignedDataCheck.h"
#include "kDigest.h"
#include "kOsslHandles.h"
#include "kSignedDataReader.h"

namespace {

const char kTimeFormat[] = "yyyy-MM-dd hh:mm:ss";

// Converted to UTC first: a time of 08:00 at +08:00 prints as "... 00:00:00 UTC".
QString utcText(const QDateTime& t) { return t.toUTC().toString(QLatin1String(kTimeFormat)) + QStringLiteral(" UTC"); }

QByteArray asBytes(const std::string& s) { return QByteArray(s.data(), static_cast<int>(s.size())); }

using X509Ptr = kOssl<X509>;

// d2i_X509 advances p past what it parsed. A certificate followed by extra bytes is dropped, which
// gives null.
X509Ptr openCert(const QByteArray& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509Ptr cert(d2i_X509(nullptr, &p, der.size()));
    // Bytes after the certificate mean it is not the element the structure claims.
    if (cert && p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
        cert.reset();
    return cert;
}

QDateTime fromAsn1(const ASN1_TIME* t)
{
    struct tm parts = {};
    if (!t || ASN1_TIME_to_tm(t, &parts) != 1)
        return {};
    // tm counts years from 1900 and months from 0, hence the +1900 and +1. A null or unreadable
    // time gives an invalid QDateTime.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

kCheckResult passed(const char* name) { return {QString::fromLatin1(name), true, QString(), QString()}; }
kCheckResult failed(const char* name, const QString& reason)
{
    return {QString::fromLatin1(name), false, reason, QString()};
}

kCheckResult checkValue(eSignature& signature, const X509Ptr& signerCert)
{
    const char* name = "signatureValue";
    // Checked before verify(), so a certificate that does not open gets its own reason.
    if (!signerCert)
        return failed(name, QStringLiteral("the signer certificate does not open"));
    if (!signature.verify())
        return failed(name, QStringLiteral("the signature value does not match the signed content "
                                           "under the signer's key"));
    return passed(name);
}

kCheckResult checkSealSignature(eSeal* seal)
{
    const char* name = "sealSignature";
    // The seal's own verify() ends with its validity today; a seal that has expired since the
    // signing is judged on its dates below, so 773 here means every signature step held.
    switch (seal->verify()) {
    case ESEAL_VERIFY_OK:
    case ESEAL_ERR_VALIDITY:
        return passed(name);
    case ESEAL_ERR_CERT:
        return failed(name, QStringLiteral("the seal maker's certificate does not open"));
    case ESEAL_ERR_FORMAT:
        return failed(name, QStringLiteral("the seal's structure is refused"));
    default:
        return failed(name, QStringLiteral("the seal maker's signature does not verify (or the maker's key is not usable)"));
    }
}

kCheckResult checkSealDates(eSeal* seal, const QDateTime& signingTime)
{
    const char* name = "sealValidAtSigning";
    if (!signingTime.isValid())
        return failed(name, QStringLiteral("the signing time is missing or unreadable"));
    const QDateTime start = seal->getValidStart();
    const QDateTime end = seal->getValidEnd();
    if (!start.isValid() || !end.isValid())
        return failed(name, QStringLiteral("the seal's validity period is missing or unreadable"));
    // Both bounds are inclusive: only a signing time strictly before start or strictly after end
    // fails.
    if (signingTime < start)
        return failed(name, QStringLiteral("signed at %1, before the seal's validity starts (%2)")
                                .arg(utcText(signingTime), utcText(start)));
    if (end < signingTime)
        return failed(name, QStringLiteral("signed at %1, after the seal's validity ended (%2)")
                                .arg(utcText(signingTime), utcText(end)));
    return passed(name);
}

kCheckResult checkSignerInSeal(eSeal* seal, const QByteArray& signerCert)
{
    const char* name = "signerInSeal";
    const QList<QByteArray> listed = seal->getCertList();
    // An empty signer certificate fails before any list is searched.
    if (signerCert.isEmpty())
        return failed(name, QStringLiteral("the signature carries no signer certificate"));
    auto* v4 = dynamic_cast<eSealGMv4*>(seal);
    // A version-4 seal that lists certificate digests is matched by digest; every other seal is
    // matched by the certificate's exact DER bytes.
    if (v4 && v4->getCertListType() == ESEAL_CERTLIST_DIGESTS) {
        for (const auto& entry : v4->getCertDigests()) {
            if (const EVP_MD* md = kDigest::find(QString::fromStdString(entry.first))) {
                if (kDigest::of(md, signerCert) == entry.second)
                    return passed(name);
                // A known type whose digest differs moves to the next entry, without trying the
                // usual digests.
                continue;
            }
            // A type text OpenSSL does not know: the digest is matched against the usual ones.
            for (const char* usual : {"sm3", "sha256", "sha1"})
                if (kDigest::of(EVP_get_digestbyname(usual), signerCert) == entry.second)
                    return passed(name);
        }
        return failed(name, QStringLiteral("no digest in the seal's list (%1 entries) matches the signer certificate")
                                .arg(v4->getCertDigests().size()));
    }
    // A byte-for-byte DER comparison with each listed certificate.
    if (listed.contains(signerCert))
        return passed(name);
    return failed(name, QStringLiteral("the signer certificate is not among the seal's %1 certificates").arg(listed.size()));
}

kCheckResult checkSignerDates(const X509Ptr& cert, const QDateTime& signingTime)
{
    const char* name = "signerCertValidAtSigning";
    if (!cert)
        return failed(name, QStringLiteral("the signer certificate does not open"));
    if (!signingTime.isValid())
        return failed(name, QStringLiteral("the signing time is missing or unreadable"));
    const QDateTime notBefore = fromAsn1(X509_get0_notBefore(cert.get()));
    const QDateTime notAfter = fromAsn1(X509_get0_notAfter(cert.get()));
    if (!notBefore.isValid() || !notAfter.isValid())
        return failed(name, QStringLiteral("the signer certificate's validity is unreadable"));
    // Same inclusive bounds as the seal dates, checked against the certificate's notBefore and
    // notAfter.
    if (signingTime < notBefore)
        return failed(name, QStringLiteral("signed at %1, before the signer certificate is valid (%2)")
                                .arg(utcText(signingTime), utcText(notBefore)));
    if (notAfter < signingTime)
        return failed(name, QStringLiteral("signed at %1, after the signer certificate expired (%2)")
                                .arg(utcText(signingTime), utcText(notAfter)));
    return passed(name);
}

} // namespace

bool kSignatureReport::ok() const
{
    // A readable report with no checks does not count as ok.
    if (!readable || checks.isEmpty())
        return false;
    for (const kCheckResult& c : checks)
        if (!c.ok)
            return false;
    return true;
}

kSignatureCheck::kSignatureCheck(QByteArray expectedHash, QByteArray document)
    : m_expectedHash(std::move(expectedHash)), m_document(std::move(document))
{
}

kSignatureCheck kSignatureCheck::overContent(const QByteArray& content, const QString& name)
{
    // The expected hash is the SM3 of content. m_hashByAlgorithm lets check() re-hash the document
    // with the signer's digest where that is not SM3.
    kSignatureCheck check(kDigest::of(EVP_sm3(), content), content);
    check.m_documentName = name;
    check.m_hashByAlgorithm = true;
    return check;
}

QString kSignatureCheck::displayText(const std::string& bytes)
{
    const QByteArray raw = asBytes(bytes);
    QTextCodec::ConverterState state;
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    // UTF-8 is kept when nothing was invalid. Otherwise GB18030 is used if Qt provides it, and
    // failing that the lossy UTF-8 text.
    const QString text = utf8->toUnicode(raw.constData(), raw.size(), &state);
    if (state.invalidChars == 0)
        return text;
    if (QTextCodec* gb = QTextCodec::codecForName("GB18030"))
        return gb->toUnicode(raw);
    return text;
}

kSignatureReport kSignatureCheck::check(const QByteArray& der, const kReaderContext& context) const
{
    kSignatureReport report;
    // The electronic-signature form is tried first, then signed data. An error is set only when
    // neither reads.
    std::unique_ptr<eSignature> signature(eSignatureGM::createSignatureByData(der, context));
    if (!signature) {
        kSignatureReport signedData = checkSignedData(der, context);
        if (signedData.readable)
            return signedData;
        report.error = QStringLiteral("neither an electronic signature of version 1, 2, 4 or 5 nor signed data");
        return report;
    }
    // From here on the report is readable, even if every check below fails.
    report.readable = true;
    report.kind = kSignatureReport::Electronic;
    report.version = signature->getVersion();
    report.signingTime = signature->getTimeInfo();
    const QByteArray signerDer = signature->getSignCert();
    const X509Ptr signerCert = openCert(signerDer);
    report.checks << checkValue(*signature, signerCert);

    if (eSeal* seal = signature->getESeal()) {
        report.sealName = displayText(seal->getSealName());
        report.esID = displayText(seal->getEsID());
        report.seal = seal->getSealData();
        // The order is sealSignature, sealValidAtSigning, signerInSeal; the seal-less branch below
        // emits the same three names.
        report.checks << checkSealSignature(seal) << checkSealDates(seal, report.signingTime)
                      << checkSignerInSeal(seal, signerDer);
    } else {
        const QString why = QStringLiteral("the signature holds no seal that reads");
        report.checks << failed("sealSignature", why) << failed("sealValidAtSigning", why)
                      << failed("signerInSeal", why);
    }
    report.checks << checkSignerDates(signerCert, report.signingTime);

    QByteArray expected = m_expectedHash;
    // An RSA signer hashes the content with its algorithm's digest; SM2 signers with SM3.
    const EVP_MD* md = m_hashByAlgorithm ? kDigest::ofSignatureAlgorithm(signature->getSignAlgoId()) : nullptr;
    // Only for an algorithm whose digest is not SM3 is the expected hash recomputed over
    // m_document. For SM3, or an algorithm with no digest pair, m_expectedHash is kept.
    if (md && EVP_MD_get_type(md) != NID_sm3)
        expected = kDigest::of(md, m_document);
    // With no expected hash there is no documentHash check at all.
    if (!expected.isEmpty()) {
        if (signature->getDataHash() == expected)
            report.checks << passed("documentHash");
        else
            report.checks << failed("documentHash", QStringLiteral("the signed hash %1 differs from %2's %3")
                                                        .arg(QString::fromLatin1(signature->getDataHash().toHex()),
                                                             m_documentName,
                                                             QString::fromLatin1(expected.toHex())));
    }
    return report;
}

kSignatureReport kSignatureCheck::checkSignedData(const QByteArray& der, const kReaderContext& context) const
{
    kSignatureReport report;
    kSignedDataReader data;
    // An unreadable value returns a default report; check() then reports neither form.
    if (!data.read(der))
        return report;
    report.readable = true;
    report.kind = kSignatureReport::SignedData;
    report.version = data.version();
    // Only signer 0 is checked; verifyValue, signedBytes and signerCertificate are all given index
    // 0.
    const kSignedDataReader::Signer& signer = data.signers().front();
    report.signingTime = signer.signingTime;
    const QString detached = QStringLiteral("the content is detached and %1 was not given").arg(m_documentName);

    if (eSignedDataCheck::verifyValue(data, 0, m_document, context))
        report.checks << passed("signatureValue");
    else if (eSignedDataCheck::signedBytes(data, 0, m_document).isEmpty())
        report.checks << failed("signatureValue", detached);
    else
        report.checks << failed("signatureValue", QStringLiteral("the signature value does not match what it signs "
                                                                 "under the signer certificate's key"));

    // Attached content wins; otherwise the given document stands in for the detached content.
    const QByteArray content = data.attached() ? data.content() : m_document;
    const EVP_MD* md = kDigest::find(QString::fromStdString(signer.digestAlgorithm));
    // contentDigest is checked only when signed attributes exist, since messageDigest lives among
    // them.
    if (!signer.signedAttributes.isEmpty()) {
        const char* name = "contentDigest";
        if (signer.messageDigest.isEmpty())
            report.checks << failed(name, QStringLiteral("the signed attributes hold no messageDigest"));
        else if (content.isEmpty())
            report.checks << failed(name, detached);
        else if (!md)
            report.checks << failed(name, QStringLiteral("digest algorithm %1 is not known")
                                              .arg(QString::fromStdString(signer.digestAlgorithm)));
        else if (kDigest::of(md, content) != signer.messageDigest)
            report.checks << failed(name, QStringLiteral("messageDigest %1 differs from the content's digest %2")
                                              .arg(QString::fromLatin1(signer.messageDigest.toHex()),
                                                   QString::fromLatin1(kDigest::of(md, content).toHex())));
        else
            report.checks << passed(name);
    }
    // The signer's dates are checked only when a signingTime attribute is present; otherwise no
    // such check appears.
    if (signer.signingTimePresent)
        report.checks << checkSignerDates(openCert(data.signerCertificate(0)), report.signingTime);

    if (!m_expectedHash.isEmpty()) {
        const char* name = "documentHash";
        QByteArray signedHash;
        // Content present: its SM3 is computed. Content absent: messageDigest serves only when the
        // signer's digest is SM3. Otherwise there is no hash to compare.
        if (!content.isEmpty())
            signedHash = kDigest::of(EVP_sm3(), content);
        else if (md && EVP_MD_get_type(md) == NID_sm3)
            signedHash = signer.messageDigest;
        if (signedHash.isEmpty())
            report.checks << failed(name, QStringLiteral("the signed data gives no SM3 hash of its content"));
        else if (signedHash == m_expectedHash)
            report.checks << passed(name);
        else
            report.checks << failed(name, QStringLiteral("the signed content's hash %1 differs from %2's %3")
                                              .arg(QString::fromLatin1(signedHash.toHex()), m_documentName,
                                                   QString::fromLatin1(m_expectedHash.toHex())));
    }
    return report;
}
