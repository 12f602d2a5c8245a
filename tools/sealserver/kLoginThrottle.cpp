// Back-off after failed passwords, per account name and per source address.
#include "kLoginThrottle.h"

#include <algorithm>
#include <utility>

namespace {

// Names longer than any account are still counted, under their first bytes, so that a table
// key stays small whatever a request holds.
constexpr std::size_t kMaxKeyBytes = 256;

std::string keyOf(const std::string& text) { return text.substr(0, kMaxKeyBytes); }

} // namespace

kLoginThrottle::kLoginThrottle() : kLoginThrottle(Policy()) {}

kLoginThrottle::kLoginThrottle(Policy policy) : m_policy(std::move(policy)) {}

kLoginThrottle::Clock::duration kLoginThrottle::delayAfter(int failures) const
{
    if (failures < m_policy.freeFailures)
        return Clock::duration::zero();
    Clock::duration delay = m_policy.firstDelay;
    for (int i = m_policy.freeFailures; i < failures && delay < m_policy.maxDelay; ++i)
        delay *= 2;
    return std::min(delay, m_policy.maxDelay);
}

kLoginThrottle::Entry* kLoginThrottle::find(Table& table, const std::string& key, Clock::time_point now)
{
    const auto it = table.find(keyOf(key));
    if (it == table.end())
        return nullptr;
    if (now - it->second.last >= m_policy.forgetAfter) {
        table.erase(it);
        return nullptr;
    }
    return &it->second;
}

void kLoginThrottle::makeRoom(Table& table, Clock::time_point now)
{
    for (auto it = table.begin(); it != table.end();)
        it = now - it->second.last >= m_policy.forgetAfter ? table.erase(it) : std::next(it);
    if (table.size() < m_policy.maxKeys || table.empty())
        return;
    const auto oldest = std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
        return a.second.last < b.second.last;
    });
    table.erase(oldest);
}

kLoginThrottle::Entry& kLoginThrottle::count(Table& table, const std::string& key, Clock::time_point now)
{
    Entry* entry = find(table, key, now);
    if (!entry) {
        if (table.size() >= m_policy.maxKeys)
            makeRoom(table, now);
        entry = &table[keyOf(key)];
    }
    ++entry->failures;
    entry->last = now;
    entry->until = now + delayAfter(entry->failures);
    return *entry;
}

kLoginThrottle::Clock::duration kLoginThrottle::wait(const std::string& account, const std::string& source)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = m_policy.now();
    Clock::time_point until = now;
    if (const Entry* a = find(m_accounts, account, now))
        until = std::max(until, a->until);
    if (const Entry* s = find(m_sources, source, now))
        until = std::max(until, s->until);
    return until - now;
}

kLoginThrottle::Failures kLoginThrottle::failed(const std::string& account, const std::string& source)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = m_policy.now();
    const Entry& a = count(m_accounts, account, now);
    Failures out;
    out.account = a.failures;
    out.wait = a.until - now;
    if (!source.empty()) {
        const Entry& s = count(m_sources, source, now);
        out.source = s.failures;
        out.wait = std::max(a.until, s.until) - now;
    }
    return out;
}

void kLoginThrottle::succeeded(const std::string& account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accounts.erase(keyOf(account));
}
