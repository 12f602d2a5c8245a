// The software token's options.
#include "kTokenOptions.h"

#include <cstdlib>
#include <cstring>

#include "kGmEngine.h"
#include "kTokenCrypto.h"

namespace {

// An unset or relative variable gives an empty string. For example, XDG_DATA_HOME=data is ignored
// and root() falls back to HOME.
std::string absoluteEnv(const char* name)
{
    const char* v = std::getenv(name);
    // XDG rules ignore relative paths.
    return v && v[0] == '/' ? std::string(v) : std::string();
}

// Two digits hold every cost; a longer text (leading zeros too) is refused.
constexpr std::size_t kMaxDigits = 2;

bool costOf(const char* text, std::uint32_t& out)
{
    // For example, "123" has 3 characters and is refused before parsing. "12" parses to 12 and
    // must still fall within kMinPinCost..kMaxPinCost.
    const std::size_t n = std::strlen(text);
    if (n == 0 || n > kMaxDigits)
        return false;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (value < kTokenCrypto::kMinPinCost || value > kTokenCrypto::kMaxPinCost)
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

ULONG kTokenOptions::set(const char* name, const char* value)
{
    if (!name)
        return SAR_INVALIDPARAMERR;
    // A null value and an empty string both mean "restore the default".
    const bool reset = !value || !*value;
    if (std::strcmp(name, kDir) == 0) {
        if (reset)
            m_dir.clear();
        else if (value[0] == '/')
            m_dir = value;
        else
            return SAR_INVALIDPARAMERR;
        return SAR_OK;
    }
    if (std::strcmp(name, kKdfCost) == 0) {
        std::uint32_t cost = 0;
        if (reset)
            m_cost.reset();
        else if (costOf(value, cost))
            m_cost = cost;
        else
            return SAR_INVALIDPARAMERR;
        return SAR_OK;
    }
    if (std::strcmp(name, kCryptoEngine) == 0)
        return kGmEngineChoice::applySetting(reset ? "" : value) ? SAR_OK : SAR_INVALIDPARAMERR;
    return SAR_INVALIDPARAMERR;
}

std::string kTokenOptions::root() const
{
    if (!m_dir.empty())
        return m_dir;
    std::string data = absoluteEnv("XDG_DATA_HOME");
    if (data.empty())
        data = absoluteEnv("HOME") + "/.local/share";
    return data + "/kseal/tokens";
}

std::uint32_t kTokenOptions::pinCost() const { return m_cost.value_or(kTokenCrypto::kPinCost); }
