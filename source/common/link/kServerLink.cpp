// Which seal-server addresses the link may use.
#include "kServerLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace {

constexpr std::size_t kMaxHostBytes = 253; // a DNS name's longest text (RFC 1035 2.3.4)
constexpr std::size_t kMaxPortDigits = 5;
constexpr long kMaxPort = 65535;
constexpr unsigned char kLoopbackNet = 127; // 127.0.0.0/8 (RFC 1122 3.2.1.3)

// ASCII-only lowering, so the locale cannot change which schemes or hosts match.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only text is lowered, so word must be given in lowercase: "HTTPS" matches "https", but a word
// "HTTPS" would match nothing.
bool equalsNoCase(const std::string& text, const char* word)
{
    const std::size_t n = std::strlen(word);
    if (text.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (lower(text[i]) != word[i])
            return false;
    return true;
}

// Printable ASCII without the blank and the backslash, which URL readers disagree on.
bool plainByte(char c) { return c > ' ' && c < 0x7f && c != '\\'; }

bool nameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool validName(const std::string& host)
{
    if (host.empty() || host.size() > kMaxHostBytes)
        return false;
    for (char c : host)
        if (!nameByte(c))
            return false;
    return true;
}

// "[address]" with an IPv6 address inside (no zone).
bool ipv6In(const std::string& host, in6_addr& out)
{
    // Three bytes at least: the two brackets around a non-empty address.
    if (host.size() < 3 || host.front() != '[' || host.back() != ']')
        return false;
    const std::string inner = host.substr(1, host.size() - 2);
    return ::inet_pton(AF_INET6, inner.c_str(), &out) == 1;
}

bool validPort(const std::string& port)
{
    // At most five digits keeps value below 100000, so the sum cannot overflow; leading zeros pass
    // ("080" is 80), while 0 and 65536 to 99999 fail.
    if (port.empty() || port.size() > kMaxPortDigits)
        return false;
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= kMaxPort;
}

} // namespace

bool kServerLink::isLoopback(const std::string& host)
{
    if (equalsNoCase(host, "localhost"))
        return true;
    in6_addr v6{};
    if (ipv6In(host, v6))
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == kLoopbackNet);
    // inet_pton takes four decimal parts only, without leading zeros: never the octal, hexadecimal
    // or shortened forms that some readers take for the same address.
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) != 1)
        return false;
    unsigned char first = 0;
    std::memcpy(&first, &v4.s_addr, 1); // network order: the first part
    return first == kLoopbackNet;
}

kServerLink::Verdict kServerLink::check(const std::string& scheme, const std::string& host, bool allowPlainHttp)
{
    const bool https = equalsNoCase(scheme, "https");
    if ((!https && !equalsNoCase(scheme, "http")) || host.empty())
        return Verdict::Malformed;
    // https is allowed without looking at the host; plain http needs the setting or a loopback
    // host.
    if (https || allowPlainHttp || isLoopback(host))
        return Verdict::Allowed;
    return Verdict::PlainRefused;
}

kServerLink::Verdict kServerLink::check(const std::string& url, bool allowPlainHttp)
{
    // Bytes from 0x7f up fail plainByte whether char is signed or not, as do blanks, backslashes
    // and control bytes.
    for (char c : url)
        if (!plainByte(c))
            return Verdict::Malformed;
    const std::size_t colon = url.find("://");
    if (colon == std::string::npos)
        return Verdict::Malformed;
    const std::string scheme = url.substr(0, colon);
    const std::size_t start = colon + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (authority.find_first_of("@%") != std::string::npos)
        return Verdict::Malformed;

    std::string host;
    std::string rest; // what follows the host: empty or ":port"
    if (!authority.empty() && authority.front() == '[') {
        // For "[::1]:8080" host is "[::1]" and rest ":8080"; text after ']' that is not ':' plus a
        // port fails below.
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return Verdict::Malformed;
        host = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
        in6_addr v6{};
        if (!ipv6In(host, v6))
            return Verdict::Malformed;
    } else {
        // The first ':' starts the port, so "h:80:90" leaves rest ":80:90", and validPort rejects
        // the second ':'.
        const std::size_t portAt = authority.find(':');
        host = authority.substr(0, portAt);
        rest = portAt == std::string::npos ? std::string() : authority.substr(portAt);
        if (!validName(host))
            return Verdict::Malformed;
    }
    if (!rest.empty() && (rest.front() != ':' || !validPort(rest.substr(1))))
        return Verdict::Malformed;
    return check(scheme, host, allowPlainHttp);
}
