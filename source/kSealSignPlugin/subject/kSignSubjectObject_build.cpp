// The signing subject's seal building.
#include "kSignSubjectObject.h"

#include <memory>

#include <QByteArray>
#include <QString>

#include "IUKeyPlugin.h"
#include "IUtilityPlugin.h"
#include "SealBuildInfo.h"
#include "eSealGMv2.h"
#include "eSealGMv4.h"
#include "kBase64.h"
#include "kCertificate.h"
#include "kClock.h"
#include "kRuntime.h"
#include "kCodes.h"
#include "kTraceLog.h"
#include "kUtilityBuffers.h"

namespace {

// Every built seal carries this property type; the caller's type only picks the version.
constexpr int kBuiltSealType = 0x7F;
constexpr int kVersion2SealType = 2;
constexpr int kKeyTypeSm2 = 2;
constexpr int kRawSignSeal = 1;
constexpr int kMaxPictureSide = 255;
const char kSm2SignAlgorithm[] = "1.2.156.10197.1.501";

// 32 lower-case hex digits from 16 bytes of the crypto peer's random source, so that seals
// built in the same second still differ. Empty when the peer gives nothing.
std::string newEsID()
{
    IUtilityPlugin* util = kRuntime::utility();
    if (!util)
        return {};
    kUtilityBuffers release(util);
    const unsigned char* random = util->generateContentKey();
    if (!random)
        return {};
    return QByteArray(reinterpret_cast<const char*>(random), 16).toHex().toStdString();
}

// An SM2 signing key: a key container says so itself; a seal-server certificate record has no
// container, so its certificate's 64-byte public key X || Y tells. Without this a server
// account could never build a seal.
bool isSm2Record(const kCertRecord& record)
{
    if (record.keyType == kKeyTypeSm2)
        return true;
    kCertificate cert;
    return record.keyType == 0 && cert.open(record.signCert) && cert.subjectPublicKey().size() == 64;
}

} // namespace

int kSignSubjectObject::BuildSeal(const std::string& pin, int sealType, const std::string& imageB64,
                                  const std::string& imageExt, int width, int height, const std::string& sealName,
                                  int validateDays)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::BuildSeal");
    // Every refusal names its cause in the result and in the Host's last error code.
    const auto refuse = [](int code) {
        kRuntime::setLastErrorCode(code);
        return code;
    };
    // Pictures are checked before the PIN, so that bad input costs no PIN attempt; the seal
    // keeps each side in one byte, and a larger one would be cut to a wrong size.
    QByteArray picture;
    if (width < 0 || width > kMaxPictureSide || height < 0 || height > kMaxPictureSide
        || !Base64DecodeStrict(imageB64, picture) || picture.isEmpty())
        return refuse(K_BAD_PICTURE);

    std::vector<kCertRecord*> certs;
    const int listed = GetCertList(0, certs);
    if (certs.empty())
        return refuse(listed != K_OK ? listed : K_NO_CERT);
    if (IsHardUKey())
        if (IUKeyPlugin* ukey = kRuntime::ukeyPlugin())
            ukey->ResetKeyLogin(m_nKeyHandle);
    const int pinResult = VerifyPin(pin);
    if (pinResult != K_OK)
        return refuse(pinResult);
    const kCertRecord* record = nullptr;
    for (const kCertRecord* candidate : certs)
        if (isSm2Record(*candidate)) {
            record = candidate;
            break;
        }
    if (!record)
        return refuse(K_NO_SM2_CERT);
    K_TRACE_LINE(trace, QStringLiteral(" CheckCertStatus"));
    const int status = CheckCertStatus(record->signCertB64, std::string(), true);
    if (status != K_OK) {
        K_TRACE_LINE(trace, QStringLiteral(" end CheckCertStatus failed"));
        return refuse(status);
    }

    SealBuildInfo info;
    info.sealType = kBuiltSealType;
    info.sealName = sealName;
    info.signAlgID = kSm2SignAlgorithm;
    info.imageData = picture;
    info.imageType = imageExt;
    info.imageWidth = static_cast<uint8_t>(width);
    info.imageHeight = static_cast<uint8_t>(height);
    info.certs.append(record->signCert);
    info.signerCert = record->signCert;
    const QDateTime now = kClock::nowUtc();
    const QString format = QLatin1String(sealType == kVersion2SealType ? "yyMMddhhmmss" : "yyyyMMddhhmmss");
    info.createDate = now.toString(format).toStdString() + "Z";
    info.validStart = info.createDate;
    info.validEnd = now.addDays(validateDays).toString(format).toStdString() + "Z";
    info.esID = newEsID();
    if (info.esID.empty())
        return refuse(K_NOTHING_DONE);

    std::unique_ptr<eSealGM> seal;
    if (sealType == kVersion2SealType)
        seal = std::make_unique<eSealGMv2>();
    else
        seal = std::make_unique<eSealGMv4>();
    const int pre = seal->BuildPreSealData(&info);
    if (pre != K_OK)
        return refuse(pre);

    kSignResult* raw = nullptr;
    const int signedResult = SignRawData(seal.get(), info.preSealData.toBase64().toStdString(), kRawSignSeal,
                                         std::string(), record->containerName, record->signCertB64, raw);
    std::unique_ptr<kSignResult> result(raw);
    if (signedResult != K_OK)
        return refuse(signedResult);
    QByteArray value;
    if (!result || !Base64DecodeStrict(result->signature, value) || (value = sm2SignatureDer(value)).isEmpty())
        return refuse(K_NOTHING_DONE);
    info.signedValue = value;
    const int built = seal->BuildSealData(&info);
    if (built != K_OK)
        return refuse(built);
    seal->setSealSource(ESEAL_SOURCE_BUILT);
    // A seal server keeps a GM seal under its identifier, and the reference server keeps the
    // seal an account builds there the same way: the authority check of signing asks for it.
    seal->setSealCode(info.esID);
    m_lastBuiltSeal = std::move(seal);
    return K_OK;
}
