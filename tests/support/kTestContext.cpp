// Reader context for tests on the OpenSSL crypto peer.
#include "kTestContext.h"

#include "kSm2TestSigner.h"
#include "kUtilityPlugin.h"

kTestContext::kTestContext(const QDateTime& now) : m_peer(std::make_unique<kUtilityPlugin>())
{
    m_context.setCrypto(m_peer.get()).setSm2UserIds({kSm2TestSigner::kSystemId}).setNow(now);
}

kTestContext::~kTestContext() = default;
