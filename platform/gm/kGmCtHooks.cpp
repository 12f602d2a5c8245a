// Instrumentation points of the constant-time check.
#include "kGmCtHooks.h"

namespace {

kGmCtHooks::Hook g_secret = nullptr;
kGmCtHooks::Hook g_published = nullptr;

} // namespace

void kGmCtHooks::set(Hook secret, Hook published)
{
    g_secret = secret;
    g_published = published;
}

void kGmCtHooks::secret(const void* p, std::size_t n)
{
    if (g_secret)
        g_secret(p, n);
}

void kGmCtHooks::published(const void* p, std::size_t n)
{
    if (g_published)
        g_published(p, n);
}
