// Pieces shared by the two source files of kSealServerHandler (folder-private).
#pragma once

#include <string>

#include "CJsonObject.h"
#include "kSealServerHandler.h"

// One parsed request body.
struct kSealServerHandler::Request
{
    neb::CJsonObject json;
    std::string missing; // the first member asked for and absent
    std::string source;  // the client's address, as handle() was given it

    // The member's text; false (and missing set) when the body has no such member.
    bool field(const char* key, std::string& out)
    {
        if (!json.HasKey(key)) {
            if (missing.empty())
                missing = key;
            return false;
        }
        out = json.ValueText(key);
        return true;
    }
};

namespace sealserver {

// {"code":"<code>","message":"<message>"} and, when data is not empty, ,"data":<data>.
std::string answer(const char* code, const std::string& message, const std::string& data = std::string());
// "key":"value" with value escaped.
std::string member(const char* key, const std::string& value);
// The refusal of a request whose members did not read.
std::string badRequest(const kSealServerHandler::Request& r);

} // namespace sealserver
