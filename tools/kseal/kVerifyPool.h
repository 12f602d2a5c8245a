// A pool of std::threads that runs one job per item, the items taken in turn from a shared counter.
#pragma once

#include <cstddef>
#include <functional>

class kVerifyPool
{
public:
    // threads: how many workers at most; 0 means one per core (hardware_concurrency, at
    // least 1). Never more workers than items.
    explicit kVerifyPool(unsigned threads = 0);

    unsigned threads() const { return m_threads; }

    // How many workers run(count, ...) uses: threads(), but never more than count (at least 1).
    unsigned workersFor(std::size_t count) const;

    // Calls job(i, w) once for every i in [0, count) and returns when all calls have returned;
    // w in [0, workersFor(count)) names the worker, so that a job can use state of its own
    // worker (a crypto peer) without a lock. Jobs run concurrently on different items: a job
    // may write only its own item's slot.
    // With one worker (or one item) the jobs run on the calling thread, in order. A job must
    // not throw; if one does, the remaining items of that worker are skipped and the
    // exception is swallowed, so that the pool never ends the process.
    void run(std::size_t count, const std::function<void(std::size_t item, unsigned worker)>& job) const;

private:
    unsigned m_threads;
};
