// The three parse operations of the facade: signatures, seals and certificates to JSON.
#include "kSubjectManager.h"

#include <QByteArray>
#include <QList>

#include "kCertificate.h"
#include "kTraceLog.h"

char* kSubjectManager::ParseSignature(char* /*pszSign*/, bool /*blVertify*/)
{
    K_TRACE("kSubjectManager::ParseSignature", " Start");
    char* result = NotAvailable("ParseSignature");
    K_TRACE("kSubjectManager::ParseSignature", " End");
    return result;
}

char* kSubjectManager::ParseSeal(char* /*pSealData*/, char* /*strFieldName*/)
{
    return NotAvailable("ParseSeal");
}

char* kSubjectManager::ParseCert(char* pCertData, char* strFieldName)
{
    // Values and echoed names are escaped so that a DN holding a quote still gives valid JSON.
    const auto escaped = [](const std::string& in) {
        std::string out;
        for (const char c : in) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[(c >> 4) & 0x0F];
                out += hex[c & 0x0F];
            } else {
                out += c;
            }
        }
        return out;
    };
    const auto time = [](const QDateTime& dt) {
        return dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
    };

    std::string item;
    kCertificate cert;
    if (pCertData && cert.open(QByteArray::fromBase64(QByteArray(pCertData)))) {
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
    return SetResult("{\"code\": 0,\"msg\": \"success\",\"data\": [" + item + "]}");
}
