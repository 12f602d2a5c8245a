// JSON string escaping for texts written into JSON by hand (answers, request templates).
#pragma once

#include <string>

class kJsonString
{
public:
    kJsonString() = delete;

    // text with quote and backslash escaped and control characters written as \u00XX, so it
    // can stand between two quotes of a JSON string without changing the document around it.
    // Other bytes (UTF-8 included) are kept as they are.
    static std::string escape(const std::string& text);
};
