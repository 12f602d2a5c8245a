// The table of settings: every key of section Global with its kind, default, range and meaning.
#pragma once

#include <string>
#include <vector>

#include <QByteArray>

// One key of section Global.
//
// How a stored text reads: an absent or empty text is the fallback; so is a text the kind
// refuses, except for a Key, where a refused text is no key at all (the caller fails), so a
// typing error never switches to the built-in key unnoticed.
struct kSettingSpec
{
    enum class Kind {
        Text,   // as stored; [min, max] bounds its length in bytes when max > 0
        Path,   // an absolute path (starts with '/')
        Flag,   // "1" or "true" is on, "0" or "false" off, in any case
        Number, // an optional '-' and 1 to 18 decimal digits, then cut into [min, max]
        Key,    // Base64 (the one reading, kBase64.h) of exactly max bytes
        Choice, // one of the words of choices, in any case; read as the word is listed
    };
    // Who gives an empty setting its meaning: the table's fallback, or the program the value
    // is handed to (the fallback is then empty and the text says what the receiver does).
    enum class Owner { Table, Receiver };

    const char* name;
    Kind kind;
    const char* fallback;
    long long min;
    long long max;
    Owner owner;
    // Handed to the software token through KST_SetOption under the same name.
    bool tokenOption;
    const char* text;
    // A Choice's words, ending with a null; null for the other kinds.
    const char* const* choices = nullptr;
};

class kSettingTable
{
public:
    kSettingTable() = delete;

    // Every key, in the order "kseal config init" writes them. Static storage.
    static const std::vector<kSettingSpec>& all();
    // The key of that exact name (case matters), or null.
    static const kSettingSpec* find(const std::string& name);

    enum class Reading { Taken, Empty, Refused };
    // How text reads under spec; value gets the normalised text when Taken (a Number in
    // canonical decimal after the cut, a Flag as "1" or "0", anything else as stored).
    static Reading read(const kSettingSpec& spec, const std::string& text, std::string& value);
    // The value a setting has when its text is stored: read()'s value, else the fallback (a
    // refused Key: empty).
    static std::string value(const kSettingSpec& spec, const std::string& text);

    // The kinds' parsers, for callers with texts of their own to read the same way.
    // A Number: false for anything but an optional '-' and 1 to 18 digits (no blanks).
    [[nodiscard]] static bool parseNumber(const std::string& text, long long min, long long max, long long& out);
    [[nodiscard]] static bool parseFlag(const std::string& text, bool& out);
    // A Key: the one Base64 reading, then exactly bytes bytes.
    [[nodiscard]] static bool parseKey(const std::string& text, long long bytes, QByteArray& out);
};
