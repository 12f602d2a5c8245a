// Back-off after failed passwords, per account name and per source address.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

// An account name or a source that has failed freeFailures checks in a row must wait before the
// next check: firstDelay after the last failure, doubled at each further failure up to maxDelay.
// A check that is asked for while either of its two keys waits is not made at all (no password
// hash, no answer that tells right from wrong), so guessing runs at one try per delay. A correct
// password clears the account's count, not the source's (a guesser with an account of their own
// could otherwise clear it); a key with no failure for forgetAfter starts again from nothing.
// Unknown names are counted like known ones, so the back-off tells nothing about which exist. An
// empty source (an in-process caller, which has no address) is counted per account only.
// Each table keeps at most maxKeys keys: when full it drops forgotten keys, then the one whose
// last failure is oldest. Thread-safe.
class kLoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    struct Policy
    {
        int freeFailures = 10;
        Clock::duration firstDelay = std::chrono::seconds(1);
        Clock::duration maxDelay = std::chrono::seconds(60);
        Clock::duration forgetAfter = std::chrono::minutes(15);
        std::size_t maxKeys = 10000;
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
    };

    struct Failures
    {
        int account = 0; // failures in a row of the account name, this one included
        int source = 0;
        Clock::duration wait{}; // what the next check of either must wait
    };

    kLoginThrottle();
    explicit kLoginThrottle(Policy policy);

    // How long a check for (account, source) must still wait; zero when it may run now.
    Clock::duration wait(const std::string& account, const std::string& source);
    // Counts a failed check.
    Failures failed(const std::string& account, const std::string& source);
    // A correct password: the account's count starts again.
    void succeeded(const std::string& account);

private:
    struct Entry
    {
        int failures = 0;
        Clock::time_point last{};
        Clock::time_point until{};
    };
    using Table = std::unordered_map<std::string, Entry>;

    Clock::duration delayAfter(int failures) const;
    // The live entry of key (a forgotten one reads as none); nullptr when there is none.
    Entry* find(Table& table, const std::string& key, Clock::time_point now);
    Entry& count(Table& table, const std::string& key, Clock::time_point now);
    void makeRoom(Table& table, Clock::time_point now);

    Policy m_policy;
    std::mutex m_mutex;
    Table m_accounts;
    Table m_sources;
};
