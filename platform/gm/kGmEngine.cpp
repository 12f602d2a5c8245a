// The process-wide engine choice.
#include "kGmEngine.h"

#include <atomic>
#include <cctype>
#include <cstdlib>

namespace {

std::atomic<kGmEngine> g_engine{kGmEngine::Ours};

bool equalsNoCase(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i])
            return false;
    }
    return true;
}

struct Forced
{
    bool on = false;
    kGmEngine engine = kGmEngine::Ours;
};

// Read once: the environment of a running process is not expected to change this.
const Forced& forcedByEnvironment()
{
    static const Forced forced = [] {
        Forced f;
        const char* value = std::getenv("KSEAL_CRYPTO_ENGINE");
        const std::string_view text = value ? value : "";
        if (equalsNoCase(text, "ours")) {
            f.on = true;
        } else if (equalsNoCase(text, "openssl")) {
            f.on = true;
            f.engine = kGmEngine::OpenSsl;
        }
        return f;
    }();
    return forced;
}

} // namespace

kGmEngine kGmEngineChoice::current()
{
    const Forced& forced = forcedByEnvironment();
    return forced.on ? forced.engine : g_engine.load(std::memory_order_relaxed);
}

void kGmEngineChoice::set(kGmEngine engine)
{
    g_engine.store(engine, std::memory_order_relaxed);
}

bool kGmEngineChoice::forced()
{
    return forcedByEnvironment().on;
}

bool kGmEngineChoice::fromSetting(std::string_view text, kGmEngine* engine)
{
    if (text.empty()) {
        *engine = kGmEngine::Ours;
        return true;
    }
    if (!equalsNoCase(text, "openssl"))
        return false;
    *engine = kGmEngine::OpenSsl;
    return true;
}

bool kGmEngineChoice::applySetting(std::string_view text)
{
    kGmEngine engine;
    if (!fromSetting(text, &engine))
        return false;
    set(engine);
    return true;
}
