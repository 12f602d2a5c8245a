// Which implementation runs the toolkit's SM2 and SM4 operations.
#include "kCryptoEngine.h"

#include <atomic>

namespace {

std::atomic<kCryptoEngine::Kind> g_selected{kCryptoEngine::Kind::OpenSsl};

} // namespace

bool kCryptoEngine::available(Kind kind) { return kind == Kind::OpenSsl; }

bool kCryptoEngine::select(Kind kind)
{
    if (!available(kind))
        return false;
    g_selected.store(kind);
    return true;
}

kCryptoEngine::Kind kCryptoEngine::selected() { return g_selected.load(); }
