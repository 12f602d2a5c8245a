// The fixed pieces of the manager's JSON answers, shared by its source files.
#pragma once

#include <string>

// Values that go between quotes are escaped by the caller (neb::CJsonObject::Escape), so every
// answer parses as JSON whatever a name or message holds.
namespace kAnswer {

// The named subject is not registered.
inline constexpr char kNoSubject[] = "{\"code\":1024,\"msg\":\"find subject failed.\"}";
// LIST: kListOpen, the items, kListClose. ONE: kOneOpen, the members, kOneClose.
inline constexpr char kListOpen[] = "{\"code\": 0,\"msg\": \"success\",\"data\": [";
inline constexpr char kListClose[] = "]}";
inline constexpr char kOneOpen[] = "{\"code\": 0,\"msg\": \"success\",\"data\": [{";
inline constexpr char kOneClose[] = "}]}";

// RETNUM: {"code": 0,"msg": "success","data": [{"ret":N }]}
inline std::string retNum(long long number)
{
    return "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":" + std::to_string(number) + " }]}";
}

// RETTEXT with text already escaped.
inline std::string retText(const std::string& escapedText)
{
    return "{\"code\": 0,\"msg\": \"success\",\"data\": [{\"ret\":\"" + escapedText + "\"}]}";
}

// FAILED: {"code":N then the operation's message piece, e.g. ",\"msg\":\"SignData failed.\"}".
inline std::string failed(int code, const char* messagePiece)
{
    return "{\"code\":" + std::to_string(code) + messagePiece;
}

} // namespace kAnswer

namespace kArg {

// Null arguments from the Host read as empty texts.
inline std::string text(const char* p) { return p ? std::string(p) : std::string(); }

} // namespace kArg
