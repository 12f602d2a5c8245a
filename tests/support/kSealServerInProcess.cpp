// The reference seal server's request handling on a fresh temporary database.
#include "kSealServerInProcess.h"

#include <openssl/rand.h>

#include "kRuntime.h"

kSealServerInProcess::kSealServerInProcess(const Accounts& accounts, int iterations)
    : m_key(QByteArray::fromBase64(kRuntime::settingDefault(QStringLiteral("TransportKey")).toLatin1())),
      m_caSealKey(32)
{
    if (RAND_bytes(m_caSealKey.data(), static_cast<int>(m_caSealKey.size())) != 1 || !m_dir.isValid() || !m_store.open(path(), true))
        return;
    for (const auto& account : accounts) {
        kSealServerAdmin::InitResult result;
        std::string error;
        if (!kSealServerAdmin::init(m_store, m_caSealKey, account.first, account.second, iterations,
                                    kRuntime::sm2UserId(), result, error))
            return;
        m_created.push_back(result);
    }
    m_handler = std::make_unique<kSealServerHandler>(m_store, m_key, kRuntime::sm2UserId());
}
