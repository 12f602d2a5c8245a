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

void kVerifyPool::run(std::size_t count, const std::function<void(std::size_t)>& job) const
{
    std::atomic<std::size_t> next{0};
    // Items are handed out one at a time: their costs differ (a seal's picture may be large),
    // so fixed slices would leave a worker idle while another still has a queue.
    auto worker = [&next, count, &job] {
        try {
            for (std::size_t i = next++; i < count; i = next++)
                job(i);
        } catch (...) {
        }
    };
    const std::size_t workers = std::min<std::size_t>(m_threads, count);
    if (workers <= 1) {
        worker();
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w) {
        // Without another thread the remaining workers' share falls to those that started.
        try {
            pool.emplace_back(worker);
        } catch (...) {
            break;
        }
    }
    // The calling thread is a worker too.
    worker();
    for (std::thread& t : pool)
        t.join();
}
