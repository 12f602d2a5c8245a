// Shared pieces of the signing tests.
#include "kSignTestKit.h"

#include "eSealGeneral.h"
#include "kCertificate.h"

namespace signtest {

// Every dated test pins the clock to this value, so expected dates and DER time strings can be
// written out in full; the UTC zone keeps comparisons with `toUTC()` results independent of the
// machine's local zone.
QDateTime fixedTime() { return QDateTime(QDate(2031, 3, 2), QTime(4, 5, 6), Qt::UTC); }

SignProbe::SignProbe(const std::string& account, int keyHandle, int sealSource, int certSource)
    : kSignSubjectObject(keyHandle, sealSource, certSource)
{
    // The base constructor takes only the handle and the two sources, so the account is stored
    // afterwards; an empty account leaves the subject id empty.
    m_strSubjectId = account;
}

void SignProbe::addCert(const QByteArray& der, int keyType, const std::string& container)
{
    auto record = std::make_unique<kCertRecord>();
    record->signCert = der;
    record->signCertB64 = der.toBase64().toStdString();
    record->keyType = keyType;
    record->containerName = container;
    kCertificate cert;
    // The parsed certificate fields are filled only when kCertificate accepts the bytes, so an
    // unparsable der still lands in the list with just its DER and Base64 forms.
    if (cert.open(der))
        record->setCertificateFields(cert);
    m_certs.push_back(std::move(record));
}

std::unique_ptr<eSeal> generalSeal(const std::string& code, const QDateTime& validEnd)
{
    const QString fmt = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    const QDateTime now = QDateTime::currentDateTime();
    // The creation and start dates come from the real clock minus one day, not from kClock, so the
    // seal is already in force whenever the test runs.
    const std::string json = "{\"sealCode\":\"" + code + "\",\"sealName\":\"n\",\"sealType\":\"1\","
        "\"width\":\"1\",\"height\":\"1\",\"sealFormat\":\"png\",\"sealData\":\"AA==\","
        "\"createDate\":\"" + now.addDays(-1).toString(fmt).toStdString() + "\","
        "\"validStart\":\"" + now.addDays(-1).toString(fmt).toStdString() + "\","
        "\"validEnd\":\"" + validEnd.toString(fmt).toStdString() + "\",\"sealDesc\":\"\",\"cert\":\"\"}";
    auto seal = std::make_unique<eSealGeneral>();
    // Null when eSealGeneral rejects the JSON, so callers check the result before handing it to
    // addSeal.
    if (!seal->loadJson(json))
        return nullptr;
    return seal;
}

} // namespace signtest
