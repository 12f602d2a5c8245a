// Reader contexts for verifying workers, a crypto peer each.
#include "kWorkerContexts.h"

#include "kUtilityPlugin.h"

kWorkerContexts::kWorkerContexts(unsigned workers, const QList<QByteArray>& sm2UserIds)
{
    const unsigned count = workers ? workers : 1;
    m_peers.reserve(count);
    m_contexts.reserve(count);
    for (unsigned w = 0; w < count; ++w) {
        m_peers.push_back(std::make_unique<kUtilityPlugin>());
        m_contexts.push_back(kReaderContext().setCrypto(m_peers.back().get()).setSm2UserIds(sm2UserIds));
    }
}

kWorkerContexts::~kWorkerContexts() = default;
