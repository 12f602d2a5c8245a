// One reader context per verifying worker, each with a crypto peer instance of its own.
#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QList>

#include "kReaderContext.h"

class IUtilityPlugin;

// The crypto peer keeps its result buffers for one caller at a time, so workers never share
// one: worker w uses at(w) alone. The peers live as long as this object, which must outlive
// every check made with its contexts.
class kWorkerContexts
{
public:
    // workers: at least 1. sm2UserIds: the IDs SM2 values are checked under (the GM/T 0009
    // default is always tried last).
    kWorkerContexts(unsigned workers, const QList<QByteArray>& sm2UserIds);
    ~kWorkerContexts();
    kWorkerContexts(const kWorkerContexts&) = delete;
    kWorkerContexts& operator=(const kWorkerContexts&) = delete;

    unsigned size() const { return static_cast<unsigned>(m_contexts.size()); }
    const kReaderContext& at(unsigned worker) const { return m_contexts.at(worker); }

private:
    std::vector<std::unique_ptr<IUtilityPlugin>> m_peers;
    std::vector<kReaderContext> m_contexts;
};
