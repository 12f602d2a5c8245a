// The seal members of the JSON answers.
#include "kSealJson.h"

#include "CJsonObject.h"
#include "eSeal.h"

std::string kSealJson::dateText(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
}

std::string kSealJson::members(const eSeal& seal)
{
    std::string out;
    appendMembers(out, seal);
    return out;
}

void kSealJson::appendMembers(std::string& out, const eSeal& seal)
{
    const std::string esID = neb::CJsonObject::Escape(seal.getEsID());
    const std::string name = neb::CJsonObject::Escape(seal.getSealName());
    const std::string imageData = seal.getImageDataB64();
    const std::string imageType = neb::CJsonObject::Escape(seal.getImageType());
    const std::string creator = neb::CJsonObject::Escape(seal.getCreator());
    const std::string sealData = seal.getSealDataB64();
    out.reserve(out.size() + esID.size() + name.size() + imageData.size() + imageType.size()
                + creator.size() + sealData.size() + 400);
    const auto text = [&out](const char* member, const std::string& value, const char* closing) {
        out += member;
        out += value;
        out += closing;
    };
    text("\"esID\":\"", esID, "\",");
    text("\"name\":\"", name, "\",");
    text("\"type\":", std::to_string(seal.getSealType()), ",");
    text("\"imageData\":\"", imageData, "\",");
    text("\"imageType\":\"", imageType, "\",");
    text("\"width\":", std::to_string(seal.getImageWidth()), ",");
    text("\"height\":", std::to_string(seal.getImageHeight()), ",");
    text("\"createDate\":\"", dateText(seal.getCreateDate()), "\",");
    text("\"creator\":\"", creator, "\",");
    text("\"validBegin\":\"", dateText(seal.getValidStart()), "\",");
    text("\"validEnd\":\"", dateText(seal.getValidEnd()), "\",");
    text("\"sealDataType\":", std::to_string(seal.getSealDataType()), ",");
    text("\"sealDataB64\":\"", sealData, "\"");
}
