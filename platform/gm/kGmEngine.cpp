// The process-wide engine choice.
#include "kGmEngine.h"

#include <atomic>
#include <cctype>

namespace {

std::atomic<kGmEngine> g_engine{kGmEngine::Ours};

} // namespace

kGmEngine kGmEngineChoice::current()
{
    return g_engine.load(std::memory_order_relaxed);
}

void kGmEngineChoice::set(kGmEngine engine)
{
    g_engine.store(engine, std::memory_order_relaxed);
}

bool kGmEngineChoice::fromSetting(std::string_view text, kGmEngine* engine)
{
    if (text.empty()) {
        *engine = kGmEngine::Ours;
        return true;
    }
    static constexpr std::string_view kOpenSsl = "openssl";
    if (text.size() != kOpenSsl.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != kOpenSsl[i])
            return false;
    }
    *engine = kGmEngine::OpenSsl;
    return true;
}
