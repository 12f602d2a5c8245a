// The worker pool and the per-worker reader contexts: many signatures verified at once agree with one at a time.
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kSignatureCheck.h"
#include "kSm2TestSigner.h"
#include "kTestDer.h"
#include "kTestSignatureMaker.h"
#include "kVerifyPool.h"
#include "kWorkerContexts.h"

namespace {

TEST(VerifyPool, RunsEveryItemOnce)
{
    const struct
    {
        unsigned threads;
        std::size_t items;
    } cases[] = {{1, 10}, {4, 0}, {4, 1}, {4, 3}, {3, 1000}, {64, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.items) + " items");
        std::vector<std::atomic<int>> seen(c.items);
        std::mutex lock;
        std::set<std::thread::id> ids;
        // Each worker index belongs to one thread at a time: its state needs no lock.
        std::map<unsigned, std::thread::id> owners;
        const kVerifyPool pool(c.threads);
        pool.run(c.items, [&](std::size_t i, unsigned worker) {
            ++seen[i];
            std::lock_guard<std::mutex> g(lock);
            ids.insert(std::this_thread::get_id());
            EXPECT_LT(worker, pool.workersFor(c.items));
            auto owner = owners.emplace(worker, std::this_thread::get_id()).first;
            EXPECT_EQ(owner->second, std::this_thread::get_id());
        });
        for (std::size_t i = 0; i < c.items; ++i)
            EXPECT_EQ(seen[i].load(), 1) << i;
        EXPECT_LE(ids.size(), std::min<std::size_t>(c.threads, std::max<std::size_t>(c.items, 1)));
        EXPECT_EQ(pool.workersFor(c.items), std::max<std::size_t>(1, std::min<std::size_t>(c.threads, c.items)));
    }
    EXPECT_GE(kVerifyPool().threads(), 1u);
}

TEST(VerifyPool, OneWorkerRunsInOrderOnTheCallingThread)
{
    std::vector<std::size_t> order;
    std::set<std::thread::id> ids;
    kVerifyPool(1).run(5, [&](std::size_t i, unsigned worker) {
        EXPECT_EQ(worker, 0u);
        order.push_back(i);
        ids.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(VerifyPool, AThrowingJobDoesNotEndTheProcess)
{
    std::atomic<int> ran{0};
    kVerifyPool(2).run(10, [&](std::size_t i, unsigned) {
        ++ran;
        if (i == 3)
            throw std::runtime_error("job failed");
    });
    EXPECT_GE(ran.load(), 4);
}

// Good and tampered signatures interleaved, verified on 4 threads and on one: the same verdicts,
// each worker with a reader context (and a crypto peer) of its own.
TEST(VerifyPool, ParallelVerdictsEqualSerialOnes)
{
    kTestSignatureMaker maker;
    kTestSignatureMaker::SignatureParts parts;
    parts.timeInfo = kTestDer::generalizedTime(QDateTime::currentDateTimeUtc().addSecs(-60));
    const auto good = maker.make(parts);
    QByteArray bad = good.der;
    const int at = bad.indexOf(good.value);
    bad[at + good.value.size() - 1] = static_cast<char>(bad.at(at + good.value.size() - 1) ^ 1);
    parts.form = kTestSignatureMaker::ValueForm::Raw;
    const QByteArray raw = maker.make(parts).der;

    std::vector<QByteArray> inputs;
    for (int i = 0; i < 120; ++i)
        inputs.push_back(i % 3 == 0 ? good.der : i % 3 == 1 ? bad : raw);

    const kSignatureCheck check;
    auto verdicts = [&](unsigned threads) {
        std::vector<int> out(inputs.size(), -1);
        const kVerifyPool pool(threads);
        const kWorkerContexts contexts(pool.workersFor(inputs.size()), {kSm2TestSigner::kSystemId});
        pool.run(inputs.size(), [&](std::size_t i, unsigned w) {
            out[i] = check.check(inputs[i], contexts.at(w)).ok() ? 1 : 0;
        });
        return out;
    };
    const std::vector<int> serial = verdicts(1);
    const std::vector<int> parallel = verdicts(4);
    EXPECT_EQ(parallel, serial);
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(serial[i], i % 3 == 1 ? 0 : 1) << i;
}

} // namespace
