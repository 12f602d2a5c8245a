// Reader context: crypto peer, SM2 user IDs, error sink and clock.
#include "kReaderContext.h"

#include <utility>

kReaderContext::kReaderContext() = default;

kReaderContext& kReaderContext::setCrypto(IUtilityPlugin* peer)
{
    if (peer)
        m_crypto = [peer] { return peer; };
    else
        m_crypto = nullptr;
    return *this;
}

kReaderContext& kReaderContext::setCryptoSource(CryptoSource source)
{
    m_crypto = std::move(source);
    return *this;
}

kReaderContext& kReaderContext::setSm2UserIds(const QList<QByteArray>& ids)
{
    m_userIds = [ids] { return ids; };
    return *this;
}

kReaderContext& kReaderContext::setSm2UserIdSource(UserIdSource source)
{
    m_userIds = std::move(source);
    return *this;
}

kReaderContext& kReaderContext::setErrorSink(ErrorSink sink)
{
    m_errors = std::move(sink);
    return *this;
}

kReaderContext& kReaderContext::setNow(const QDateTime& utc)
{
    if (utc.isValid()) {
        const QDateTime fixed = utc.toUTC();
        m_clock = [fixed] { return fixed; };
    } else {
        m_clock = nullptr;
    }
    return *this;
}

kReaderContext& kReaderContext::setClock(Clock clock)
{
    m_clock = std::move(clock);
    return *this;
}

IUtilityPlugin* kReaderContext::crypto() const { return m_crypto ? m_crypto() : nullptr; }

QList<QByteArray> kReaderContext::sm2UserIds() const
{
    QList<QByteArray> out;
    if (m_userIds) {
        for (const QByteArray& id : m_userIds())
            if (!id.isEmpty() && !out.contains(id))
                out << id;
    }
    const QByteArray fallback = gmDefaultUserId();
    if (!out.contains(fallback))
        out << fallback;
    return out;
}

void kReaderContext::reportError(int code) const
{
    if (m_errors)
        m_errors(code);
}

QDateTime kReaderContext::nowUtc() const
{
    if (m_clock) {
        const QDateTime t = m_clock();
        if (t.isValid())
            return t.toUTC();
    }
    return QDateTime::currentDateTimeUtc();
}

QByteArray kReaderContext::gmDefaultUserId() { return QByteArrayLiteral("1234567812345678"); }

namespace {

kReaderContext& standardContext()
{
    static kReaderContext context;
    return context;
}

} // namespace

const kReaderContext& kReaderContext::standard() { return standardContext(); }

void kReaderContext::setStandard(const kReaderContext& context) { standardContext() = context; }
