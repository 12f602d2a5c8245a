// The seal members of the JSON answers (GetSeal, BuildSeal, ParseSignature).
#pragma once

#include <string>

#include <QDateTime>

class eSeal;

class kSealJson
{
public:
    kSealJson() = delete;

    // "esID", "name", "type", "imageData", "imageType", "width", "height", "createDate",
    // "creator", "validBegin", "validEnd", "sealDataType", "sealDataB64" in this order, with no
    // enclosing braces: the text starts with "\"esID\":\"" and ends with the closing quote of
    // the seal data. Texts are escaped (neb::CJsonObject::Escape); dates use dateText().
    static std::string members(const eSeal& seal);
    // The same appended to out, which grows once: answers carry the picture twice in Base64.
    static void appendMembers(std::string& out, const eSeal& seal);

    // "yyyy-MM-dd hh:mm:ss" of the value as it stands (empty for an invalid one).
    static std::string dateText(const QDateTime& time);
};
