// The seal members of the JSON answers.
#include "kSealJson.h"

#include "eSeal.h"

std::string kSealJson::escape(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\u00";
            out += hex[(c >> 4) & 0x0F];
            out += hex[c & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string kSealJson::dateText(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
}

std::string kSealJson::members(const eSeal& seal)
{
    std::string out;
    out += "\"esID\":\"" + escape(seal.getEsID()) + "\",";
    out += "\"name\":\"" + escape(seal.getSealName()) + "\",";
    out += "\"type\":" + std::to_string(seal.getSealType()) + ",";
    out += "\"imageData\":\"" + seal.getImageDataB64() + "\",";
    out += "\"imageType\":\"" + escape(seal.getImageType()) + "\",";
    out += "\"width\":" + std::to_string(seal.getImageWidth()) + ",";
    out += "\"height\":" + std::to_string(seal.getImageHeight()) + ",";
    out += "\"createDate\":\"" + dateText(seal.getCreateDate()) + "\",";
    out += "\"creator\":\"" + escape(seal.getCreator()) + "\",";
    out += "\"validBegin\":\"" + dateText(seal.getValidStart()) + "\",";
    out += "\"validEnd\":\"" + dateText(seal.getValidEnd()) + "\",";
    out += "\"sealDataType\":" + std::to_string(seal.getSealDataType()) + ",";
    out += "\"sealDataB64\":\"" + seal.getSealDataB64() + "\"";
    return out;
}
