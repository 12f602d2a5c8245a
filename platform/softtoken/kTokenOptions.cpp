// The software token's options.
#include "kTokenOptions.h"

#include <cstdlib>
#include <cstring>

#include "kGmEngine.h"
#include "kTokenCrypto.h"
#include "kTokenRecord.h"

namespace {

std::string absoluteEnv(const char* name)
{
    const char* v = std::getenv(name);
    // XDG rules ignore relative paths.
    return v && v[0] == '/' ? std::string(v) : std::string();
}

// Ten digits hold every count up to kTokenRecord::kMaxIterations and no overflow of 64 bits.
constexpr std::size_t kMaxDigits = 10;

bool countOf(const char* text, std::uint32_t& out)
{
    const std::size_t n = std::strlen(text);
    if (n == 0 || n > kMaxDigits)
        return false;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (value < kTokenRecord::kMinIterations || value > kTokenRecord::kMaxIterations)
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

ULONG kTokenOptions::set(const char* name, const char* value)
{
    if (!name)
        return SAR_INVALIDPARAMERR;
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
    if (std::strcmp(name, kKdfIterations) == 0) {
        std::uint32_t count = 0;
        if (reset)
            m_iterations.reset();
        else if (countOf(value, count))
            m_iterations = count;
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

std::uint32_t kTokenOptions::pinIterations() const { return m_iterations.value_or(kTokenCrypto::kPinIterations); }
