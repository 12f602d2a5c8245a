// The reference seal server's request handling on a fresh temporary database.
#include "kSealServerInProcess.h"

#include "kRuntime.h"

kSealServerInProcess::kSealServerInProcess(const Accounts& accounts, int iterations)
    : m_key(QByteArray::fromBase64(kRuntime::settingDefault(QStringLiteral("TransportKey")).toLatin1()))
{
    if (!m_dir.isValid() || !m_store.open(m_dir.filePath(QStringLiteral("seals.db")).toStdString(), true))
        return;
    for (const auto& account : accounts) {
        kSealServerAdmin::InitResult result;
        std::string error;
        if (!kSealServerAdmin::init(m_store, account.first, account.second, iterations, kRuntime::sm2UserId(), result,
                                    error))
            return;
        m_created.push_back(result);
    }
    m_handler = std::make_unique<kSealServerHandler>(m_store, m_key, kRuntime::sm2UserId());
}
