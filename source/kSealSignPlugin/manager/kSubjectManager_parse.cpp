// The three parse operations of the facade: signatures, seals and certificates to JSON.
#include "kSubjectManager.h"

#include <climits>
#include <cstring>
#include <memory>

#include <QByteArray>
#include <QList>

#include "CJsonObject.h"
#include "IUtilityPlugin.h"
#include "eSeal.h"
#include "eSealGM.h"
#include "eSignature.h"
#include "eSignatureGM.h"
#include "eSignedDataCheck.h"
#include "kBase64.h"
#include "kCertificate.h"
#include "kCertificateText.h"
#include "kRuntime.h"
#include "kSealJson.h"
#include "kSignedDataReader.h"
#include "kTraceLog.h"
#include "kUtilityBuffers.h"

namespace {

const char* const kParseSignatureFailed = "{\"code\":1,\"msg\":\"ParseSignature failed.\"}";
const char* const kUtilityMissing = "{\"code\":1,\"msg\":\"UtilityPlugin Load failed.\"}";
const char* const kSuccessOpen = "{\"code\": 0,\"msg\": \"success\",\"data\": [";

// Base64 through the utility peer, copied at once: later peer calls release its buffers.
std::string peerBase64(IUtilityPlugin* util, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return std::string();
    const char* text =
        util->base64Encode(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    return text ? std::string(text) : std::string();
}

QByteArray peerDecode(IUtilityPlugin* util, const char* text)
{
    if (!text)
        return QByteArray();
    const std::size_t len = std::strlen(text);
    if (len == 0 || len > static_cast<std::size_t>(INT_MAX))
        return QByteArray();
    int outLen = 0;
    const unsigned char* bytes = util->base64Decode(text, static_cast<int>(len), &outLen);
    if (!bytes || outLen <= 0)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(bytes), outLen);
}

std::string signatureAnswer(IUtilityPlugin* util, eSignature& sign, bool verify)
{
    // Verification first: it gives the peer's buffers back, so nothing encoded may wait for it.
    const bool valid = verify && sign.verify();
    std::string out = kSuccessOpen;
    out += "{\"eSeal\":{";
    // A signature whose seal does not read still answers, with an empty seal object.
    if (const eSeal* seal = sign.getESeal())
        kSealJson::appendMembers(out, *seal);
    out.reserve(out.size() + 4 * (sign.getSignCert().size() + sign.getDataHash().size()) / 3
                + sign.getPropertyInfo().size() + 600);
    out += "},";
    out += "\"version\":\"" + std::to_string(sign.getVersion()) + "\",";
    out += "\"propertyInfo\":\"" + neb::CJsonObject::Escape(sign.getPropertyInfo()) + "\",";
    out += "\"signCert\":\"" + peerBase64(util, sign.getSignCert()) + "\",";
    out += "\"timeInfo\":\"" + kSealJson::dateText(sign.getTimeInfo()) + "\",";
    out += "\"dataHash\":\"" + peerBase64(util, sign.getDataHash()) + "\",";
    out += "\"hashAlgOID\":\"1.2.156.10197.1.501\",";
    out += "\"signAlgoId\":\"" + neb::CJsonObject::Escape(sign.getSignAlgoId()) + "\",";
    if (verify)
        out += std::string("\"verify\":\"") + (valid ? "1" : "0") + "\",";
    out += "\"signature\":\"" + peerBase64(util, sign.getSignature()) + "\"";
    out += "}]}";
    return out;
}

// Signed data (GM/T 0010 or PKCS#7) in the members of the signature answer: the first signer's
// certificate, messageDigest as dataHash, the algorithms' display names, and with verify the
// signature value alone (the content digest is the caller's to compare, as dataHash is for
// electronic signatures).
std::string signedDataAnswer(IUtilityPlugin* util, const kSignedDataReader& data, bool verify)
{
    // Verification first: it gives the peer's buffers back, so nothing encoded may wait for it.
    const bool valid = verify && eSignedDataCheck::verifyValue(data, 0);
    const kSignedDataReader::Signer& signer = data.signers().front();
    std::string out = kSuccessOpen;
    out += "{\"version\":\"" + std::to_string(data.version()) + "\",";
    out += "\"propertyInfo\":\"\",";
    out += "\"signCert\":\"" + peerBase64(util, data.signerCertificate(0)) + "\",";
    out += "\"dataHash\":\"" + peerBase64(util, signer.messageDigest) + "\",";
    out += "\"hashAlgOID\":\"" + neb::CJsonObject::Escape(kCertificateText::oidDisplayName(signer.digestAlgorithm)) + "\",";
    out += "\"signAlgoId\":\"" + neb::CJsonObject::Escape(kCertificateText::oidDisplayName(signer.signatureAlgorithm)) + "\",";
    if (verify)
        out += std::string("\"verify\":\"") + (valid ? "1" : "0") + "\",";
    out += "\"signature\":\"" + peerBase64(util, signer.signature) + "\"";
    out += "}]}";
    return out;
}

} // namespace

char* kSubjectManager::ParseSignature(char* pszSign, bool blVertify)
{
    K_TRACE("kSubjectManager::ParseSignature", " Start");
    std::string result = kParseSignatureFailed;
    IUtilityPlugin* util = kRuntime::utility();
    if (!util) {
        result = kUtilityMissing;
    } else {
        kUtilityBuffers release(util);
        const QByteArray der = peerDecode(util, pszSign);
        if (!der.isEmpty()) {
            std::unique_ptr<eSignature> sign(eSignatureGM::createSignatureByData(der));
            kSignedDataReader signedData;
            if (sign)
                result = signatureAnswer(util, *sign, blVertify);
            else if (signedData.read(der) && !signedData.signerCertificate(0).isEmpty())
                result = signedDataAnswer(util, signedData, blVertify);
        }
    }
    char* answer = SetResult(std::move(result));
    K_TRACE("kSubjectManager::ParseSignature", " End");
    return answer;
}

char* kSubjectManager::ParseSeal(char* pSealData, char* strFieldName)
{
    std::string item;
    QByteArray der;
    std::unique_ptr<eSeal> seal;
    if (pSealData && Base64DecodeStrict(pSealData, der) && !der.isEmpty())
        seal.reset(eSealGM::createSealByData(der));
    if (seal) {
        const std::string field = strFieldName ? strFieldName : "";
        item = "{";
        if (field == "certList") {
            item += "\"certList\":[";
            const QList<QByteArray> certs = seal->getCertList();
            for (int i = 0; i < certs.size(); ++i)
                item += (i ? ",\"" : "\"") + certs.at(i).toBase64().toStdString() + "\"";
            item += "]";
        } else if (field == "cert") {
            const auto* gm = dynamic_cast<const eSealGM*>(seal.get());
            item += "\"cert\":\"" + (gm ? gm->getSignerCert().toBase64().toStdString() : std::string()) + "\"";
        }
        item += "}";
    }
    return SetResult(kSuccessOpen + item + "]}");
}

char* kSubjectManager::ParseCert(char* pCertData, char* strFieldName)
{
    // Values and echoed names are escaped so that a DN holding a quote still gives valid JSON.
    const auto escaped = neb::CJsonObject::Escape;
    const auto time = kSealJson::dateText;

    std::string item;
    kCertificate cert;
    QByteArray der;
    if (pCertData && Base64DecodeStrict(pCertData, der) && cert.open(der)) {
        // No names at all give "{}"; otherwise every part between semicolons counts, empty or not.
        const QByteArray fieldText(strFieldName ? strFieldName : "");
        const QList<QByteArray> names = fieldText.isEmpty() ? QList<QByteArray>() : fieldText.split(';');
        item = "{";
        for (const QByteArray& name : names) {
            const QByteArray key = name.toLower();
            std::string value;
            if (key == "serialnumber")
                value = cert.certSerialNumber();
            else if (key == "subjectcn")
                value = cert.subjectCN();
            else if (key == "subjectdn")
                value = cert.subjectDN();
            else if (key == "issuercn")
                value = cert.issuerCN();
            else if (key == "issuerdn")
                value = cert.issuerDN();
            else if (key == "notbefore")
                value = time(cert.notBefore());
            else if (key == "notafter")
                value = time(cert.notAfter());
            else if (key == "algname")
                value = cert.signature();
            else if (key == "hashalgname")
                value = cert.hashAlgName();
            item += "\"" + escaped(name.toStdString()) + "\":\"" + escaped(value) + "\",";
        }
        if (item.size() > 1)
            item.pop_back();
        item += "}";
    }
    return SetResult(kSuccessOpen + item + "]}");
}
