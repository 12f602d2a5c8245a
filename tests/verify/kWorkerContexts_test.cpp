// Reader contexts of verifying workers: a crypto peer each.
#include <vector>

#include <gtest/gtest.h>

#include "IUtilityPlugin.h"
#include "kUtilityPlugin.h"
#include "kWorkerContexts.h"

namespace {

// One worker's releaseBuffers() must not free what the peer handed another worker.
TEST(WorkerContexts, EachWorkerHasACryptoPeerOfItsOwn)
{
    const kWorkerContexts contexts(3, {QByteArray("1111111111111111")});
    ASSERT_EQ(contexts.size(), 3u);
    std::vector<IUtilityPlugin*> peers;
    for (unsigned w = 0; w < contexts.size(); ++w) {
        IUtilityPlugin* peer = contexts.at(w).crypto();
        ASSERT_NE(peer, nullptr);
        for (IUtilityPlugin* seen : peers)
            EXPECT_NE(peer, seen);
        peers.push_back(peer);
        EXPECT_EQ(contexts.at(w).sm2UserIds(),
                  (QList<QByteArray>{"1111111111111111", kReaderContext::gmDefaultUserId()}));
    }
    const unsigned char rs[64] = {1, 2, 3};
    int length = 0;
    ASSERT_NE(peers[0]->sm2SignatureToDer(rs, 64, &length), nullptr);
    peers[1]->releaseBuffers();
    EXPECT_EQ(static_cast<kUtilityPlugin*>(peers[0])->heldBuffers(), 1u);
    peers[0]->releaseBuffers();
    EXPECT_EQ(static_cast<kUtilityPlugin*>(peers[0])->heldBuffers(), 0u);
    EXPECT_EQ(kWorkerContexts(0, {}).size(), 1u);
}

} // namespace
