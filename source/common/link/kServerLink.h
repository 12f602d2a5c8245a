// Which seal-server addresses the link may use: https anywhere, plain http only to this machine.
#pragma once

#include <string>

// The bodies of the seal-server traffic are sealed under the transport key, which every copy of
// the product holds; only TLS makes the link private and fresh (an answer recorded on the way is
// of no use in another TLS session). So an address is Allowed when it is https://, or http:// to a
// loopback host, or http:// anywhere when the caller's setting (AllowPlainHttp) says so for a test
// network. Loopback hosts: 127.0.0.0/8 in dotted decimal, ::1 and the IPv4-mapped ::ffff:127.x.y.z
// in brackets (any IPv6 spelling of them), and "localhost" in any case. Everything else, also
// other spellings of a loopback address ("2130706433", "127.1", "0x7f.0.0.1") and "0.0.0.0", is
// another host.
class kServerLink
{
public:
    kServerLink() = delete;

    enum class Verdict {
        Allowed,
        PlainRefused, // http:// to a host that is not a loopback host, without allowPlainHttp
        Malformed,    // not an address read here without doubt (see check(url, ...))
    };

    // A whole URL, such as the setting Server followed by a path. Read strictly, so that no URL
    // reader sees another host in it than this one: the scheme http or https in any case, "//",
    // the host (letters, digits, '-' and '.'; a dotted IPv4 address; or an IPv6 address in
    // brackets), an optional ':' and port of 1 to 5 digits up to 65535, then the end or '/', '?'
    // or '#'. Malformed besides: user information ('@' before the path), '%' before the path, and
    // a blank, a backslash, a control or a non-ASCII byte anywhere.
    static Verdict check(const std::string& url, bool allowPlainHttp);
    // The same on a scheme and host an HTTP library's own URL reader took apart, so that the host
    // judged is the host it connects to. host may be an IPv6 address in brackets. Malformed for
    // another scheme or an empty host.
    static Verdict check(const std::string& scheme, const std::string& host, bool allowPlainHttp);

    // Whether host is one of the loopback hosts above (IPv6 in brackets).
    static bool isLoopback(const std::string& host);
};
