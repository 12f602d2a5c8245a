// One software token opened for kseal: the device and its application, closed on scope end.
#pragma once

#include <string>
#include <vector>

#include "skf.h"

class kSettings;

class kTokenSession
{
public:
    // The application every token made by "kseal token create" holds.
    static constexpr const char* kAppName = "kseal";

    // Hands the software token (linked into this program) its options from settings; the
    // first option it refuses stops the rest: SAR_OK or that code.
    static ULONG configure(const kSettings& settings);

    kTokenSession() = default;
    ~kTokenSession();
    kTokenSession(const kTokenSession&) = delete;
    kTokenSession& operator=(const kTokenSession&) = delete;

    // Connects the token of serial and opens its first application; SAR_OK or the SKF code.
    ULONG open(const std::string& serial);
    // Verifies the user PIN; *retries gets the tries left.
    ULONG login(const std::string& pin, ULONG* retries);

    DEVHANDLE dev() const { return m_dev; }
    HAPPLICATION app() const { return m_app; }

    // Names of an SKF name list call (EnumDev, EnumFiles, ...), or the SKF code.
    template <typename F>
    static ULONG names(F&& call, std::vector<std::string>& out);

private:
    DEVHANDLE m_dev = nullptr;
    HAPPLICATION m_app = nullptr;
};

template <typename F>
ULONG kTokenSession::names(F&& call, std::vector<std::string>& out)
{
    out.clear();
    ULONG size = 0;
    if (const ULONG rv = call(nullptr, &size))
        return rv;
    std::string list(size, '\0');
    if (size)
        if (const ULONG rv = call(&list[0], &size))
            return rv;
    std::size_t at = 0;
    while (at < list.size() && list[at] != '\0') {
        const std::size_t end = list.find('\0', at);
        out.push_back(list.substr(at, end - at));
        at = end == std::string::npos ? list.size() : end + 1;
    }
    return SAR_OK;
}
