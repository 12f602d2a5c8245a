// The table of settings and the parsers of its kinds.
#include "kSettingTable.h"

#include <climits>
#include <cstring>

#include "kBase64.h"

namespace {

using Kind = kSettingSpec::Kind;
using Owner = kSettingSpec::Owner;

// GM/T 0003.2 writes the ID's length in bits into two bytes (ENTL).
constexpr long long kMaxSm2UserIdBytes = 65535 / 8;
constexpr long long kKeyBytes = 16;
constexpr long long kMaxTimeoutSeconds = 3600;
// The PBKDF2 counts the software token's PIN record takes.
constexpr long long kMinKdfIterations = 1000;
constexpr long long kMaxKdfIterations = 2000000;
// The scrypt costs (N = 2^cost) the software token sets PINs with.
constexpr long long kMinKdfCost = 10;
constexpr long long kMaxKdfCost = 16;
constexpr std::size_t kMaxNumberDigits = 18;
// The engines of SM2 and SM4 besides ours (the GM primitives, kGmEngine.h).
const char* const kCryptoEngines[] = {"openssl", nullptr};

const std::vector<kSettingSpec>& table()
{
    static const std::vector<kSettingSpec> specs = {
        {"SourceCert", Kind::Text, "", 0, 0, Owner::Table, false,
         "where subjects' certificates come from: 1 USB key, 2 seal server, anything else decided while "
         "loading; listing subjects needs the key present"},
        {"SourceSeal", Kind::Text, "", 0, 0, Owner::Table, false,
         "where seals come from, as SourceCert; listing subjects needs the key present"},
        {"Server", Kind::Text, "", 0, 0, Owner::Table, false,
         "base address of the seal server, such as http://127.0.0.1:8080"},
        {"ow", Kind::Flag, "0", 0, 0, Owner::Table, false,
         "on: work offline; nothing is sent to the server and both sources become the USB key"},
        {"UserAccount", Kind::Text, "", 0, 0, Owner::Table, false, "the seal-server account listed as a subject"},
        {"AppKey", Kind::Text, "", 0, 0, Owner::Table, false,
         "kept by the plug-in: Base64 of the JSON list of application keys the Host has set"},
        {"CheckSealStatus", Kind::Flag, "1", 0, 0, Owner::Table, false,
         "off: seals that are not SM2 seals skip the status check"},
        {"CheckSealCert", Kind::Flag, "1", 0, 0, Owner::Table, false,
         "off: seals that are not SM2 seals skip the certificate check"},
        {"VerifyCertOffline", Kind::Flag, "0", 0, 0, Owner::Table, false,
         "on: certificates are checked by their dates alone, not by the server"},
        {"SealRenewalUrl", Kind::Text, "", 0, 0, Owner::Table, false,
         "renewal address answered when the server names none"},
        {"TodayNotTips", Kind::Number, "0", INT_MIN, INT_MAX, Owner::Table, false,
         "kept by SetTodayNotTips, with the attributes day and remaindays; drives IsTips"},
        {"TransportKey", Kind::Key, "Tq3vX0pLm8RzW2aYc5NkHg==", 0, kKeyBytes, Owner::Table, false,
         "key of the seal-server traffic (Base64 of 16 bytes)"},
        {"UKeyIndexKey", Kind::Key, "Rk7pQ2sVw9LmX4cZb8NdTQ==", 0, kKeyBytes, Owner::Table, false,
         "key of the seal index file on a USB key (Base64 of 16 bytes)"},
        {"UKeySealKey", Kind::Key, "Hn5cW8qZp2LvR7xKm3TbYg==", 0, kKeyBytes, Owner::Table, false,
         "key of the seal files on a USB key (Base64 of 16 bytes)"},
        {"SM2UserId", Kind::Text, "4427093696512046", 1, kMaxSm2UserIdBytes, Owner::Table, false,
         "SM2 user ID of signing and verification (the plug-in, the USB key peer, the seal server); "
         "signatures under the common ID 1234567812345678 verify as well"},
        {"SkfLibrary", Kind::Path, "", 0, 0, Owner::Receiver, false,
         "the vendor's GM/T 0016 (SKF) library the USB key peer loads (absolute; a relative one is "
         "refused, never looked for in the working folder); empty: the software token "
         "libkSoftToken.so in the folder above the plug-ins (bin/ of a build, lib/<multiarch>/kseal/ "
         "installed)"},
        {"SoftTokenDir", Kind::Path, "", 0, 0, Owner::Receiver, true,
         "folder of the software tokens (absolute); empty: $XDG_DATA_HOME/kseal/tokens, else "
         "~/.local/share/kseal/tokens"},
        {"SoftTokenKdfIterations", Kind::Number, "", kMinKdfIterations, kMaxKdfIterations, Owner::Receiver, false,
         "no longer read: the PBKDF2 count software-token PINs were set with before SoftTokenKdfCost; each "
         "such PIN keeps its count in the token's record until its next successful check moves it to scrypt"},
        {"SoftTokenKdfCost", Kind::Number, "", kMinKdfCost, kMaxKdfCost, Owner::Receiver, true,
         "scrypt cost of a software-token PIN when it is set or changed: N = 2^cost with r = 8 and p = 1, "
         "so 2^cost KiB of memory per guess; empty: 15 (32 MiB); each PIN keeps N, r and p in the token's "
         "record"},
        {"ServerCAFile", Kind::Text, "", 0, 0, Owner::Receiver, false,
         "PEM file of the CAs the seal server's TLS certificate must chain to; empty: the system store"},
        {"ServerClientCert", Kind::Path, "", 0, 0, Owner::Receiver, false,
         "PEM file (absolute) of the client certificate the HTTP peer shows a seal server that asks "
         "for one (mutual TLS); empty: none"},
        {"ServerClientKey", Kind::Path, "", 0, 0, Owner::Receiver, false,
         "PEM file (absolute, unencrypted, best owner-only) of the client certificate's private key; "
         "empty: the key is in the ServerClientCert file"},
        {"AllowPlainHttp", Kind::Flag, "0", 0, 0, Owner::Table, false,
         "on: Server may be plain http:// to another machine (a test network only: the traffic can then "
         "be read and replayed on the way); off: plain http:// only to this machine's loopback"},
        {"NetConnectTimeout", Kind::Number, "5", 1, kMaxTimeoutSeconds, Owner::Table, false,
         "seconds the HTTP peer waits for a connection"},
        {"NetTimeout", Kind::Number, "30", 1, kMaxTimeoutSeconds, Owner::Table, false,
         "seconds the HTTP peer gives a whole request"},
        {"CryptoEngine", Kind::Choice, "", 0, 0, Owner::Receiver, true,
         "what runs SM2 and SM4: empty, our own engine; openssl, OpenSSL's (the reference, to compare); "
         "applied when a program, peer or token starts",
         kCryptoEngines},
    };
    return specs;
}

bool digitsOnly(const std::string& text, std::size_t from)
{
    if (text.size() <= from || text.size() - from > kMaxNumberDigits)
        return false;
    for (std::size_t i = from; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

bool equalsNoCase(const std::string& text, const char* word)
{
    const std::size_t n = std::strlen(word);
    if (text.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

} // namespace

const std::vector<kSettingSpec>& kSettingTable::all() { return table(); }

const kSettingSpec* kSettingTable::find(const std::string& name)
{
    for (const kSettingSpec& spec : table())
        if (name == spec.name)
            return &spec;
    return nullptr;
}

bool kSettingTable::parseNumber(const std::string& text, long long min, long long max, long long& out)
{
    const bool negative = !text.empty() && text[0] == '-';
    if (!digitsOnly(text, negative ? 1 : 0))
        return false;
    // 18 digits stay below 2^63.
    long long magnitude = 0;
    for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i)
        magnitude = magnitude * 10 + (text[i] - '0');
    const long long value = negative ? -magnitude : magnitude;
    out = value < min ? min : (value > max ? max : value);
    return true;
}

bool kSettingTable::parseFlag(const std::string& text, bool& out)
{
    if (text == "1" || equalsNoCase(text, "true")) {
        out = true;
        return true;
    }
    if (text == "0" || equalsNoCase(text, "false")) {
        out = false;
        return true;
    }
    return false;
}

bool kSettingTable::parseKey(const std::string& text, long long bytes, QByteArray& out)
{
    QByteArray decoded;
    if (!Base64DecodeStrict(text, decoded) || decoded.size() != bytes)
        return false;
    out = decoded;
    return true;
}

kSettingTable::Reading kSettingTable::read(const kSettingSpec& spec, const std::string& text, std::string& value)
{
    if (text.empty())
        return Reading::Empty;
    bool taken = false;
    switch (spec.kind) {
    case Kind::Text:
        taken = spec.max <= 0
                || (static_cast<long long>(text.size()) >= spec.min && static_cast<long long>(text.size()) <= spec.max);
        value = text;
        break;
    case Kind::Path:
        taken = text[0] == '/';
        value = text;
        break;
    case Kind::Flag: {
        bool on = false;
        taken = parseFlag(text, on);
        value = on ? "1" : "0";
        break;
    }
    case Kind::Number: {
        long long n = 0;
        taken = parseNumber(text, spec.min, spec.max, n);
        value = std::to_string(n);
        break;
    }
    case Kind::Key: {
        QByteArray key;
        taken = parseKey(text, spec.max, key);
        value = text;
        break;
    }
    case Kind::Choice:
        for (const char* const* word = spec.choices; word && *word && !taken; ++word) {
            taken = equalsNoCase(text, *word);
            value = *word;
        }
        break;
    }
    if (!taken)
        value.clear();
    return taken ? Reading::Taken : Reading::Refused;
}

std::string kSettingTable::value(const kSettingSpec& spec, const std::string& text)
{
    std::string v;
    switch (read(spec, text, v)) {
    case Reading::Taken:
        return v;
    case Reading::Refused:
        if (spec.kind == Kind::Key)
            return std::string();
        break;
    case Reading::Empty:
        break;
    }
    return spec.fallback;
}
