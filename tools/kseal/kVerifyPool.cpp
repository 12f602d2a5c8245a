// A pool of std::threads that runs one job per item, the items taken in turn from a shared counter.
#include "kVerifyPool.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

kVerifyPool::kVerifyPool(unsigned threads)
    : m_threads(threads ? threads : std::max(1u, std::thread::hardware_concurrency()))
{
}

unsigned kVerifyPool::workersFor(std::size_t count) const
{
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(m_threads, count)));
}

void kVerifyPool::run(std::size_t count, const std::function<void(std::size_t, unsigned)>& job) const
{
    std::atomic<std::size_t> next{0};
    // Items are handed out one at a time: their costs differ (a seal's picture may be large),
    // so fixed slices would leave a worker idle while another still has a queue.
    auto worker = [&next, count, &job](unsigned w) {
        try {
            for (std::size_t i = next++; i < count; i = next++)
                job(i, w);
        } catch (...) {
        }
    };
    const unsigned workers = workersFor(count);
    if (workers <= 1) {
        worker(0);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (unsigned w = 1; w < workers; ++w) {
        // Without another thread the remaining workers' share falls to those that started.
        try {
            pool.emplace_back(worker, w);
        } catch (...) {
            break;
        }
    }
    // The calling thread is a worker too.
    worker(0);
    for (std::thread& t : pool)
        t.join();
}
