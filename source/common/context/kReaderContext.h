// What the seal, signature, certificate and signed-data readers take from outside: the crypto
// peer, the SM2 user IDs, where error codes go, and "now".
#pragma once

#include <functional>

#include <QByteArray>
#include <QDateTime>
#include <QList>

class IUtilityPlugin;

// A value: copies are cheap and independent. Readers keep a copy for the life of the object
// they read, so the context given to a factory need not outlive its result; a crypto peer set
// with setCrypto() must.
//
// The plug-in's runtime installs the standard context when the Host loads it (its peer, its
// settings, the Host's error code, its clock); a verifying thread, the seal server and a test
// each build their own and hand it to the factories.
class kReaderContext
{
public:
    using CryptoSource = std::function<IUtilityPlugin*()>;
    using UserIdSource = std::function<QList<QByteArray>()>;
    using ErrorSink = std::function<void(int code)>;
    using Clock = std::function<QDateTime()>;

    // No crypto peer (SM2 and RSA checks then fail), the GM/T 0009 default user ID only, error
    // codes dropped, the system clock.
    kReaderContext();

    // The crypto peer: one fixed instance (not owned), or a source asked at each use (the
    // plug-in finds its peer lazily). Null clears it.
    kReaderContext& setCrypto(IUtilityPlugin* peer);
    kReaderContext& setCryptoSource(CryptoSource source);
    // The user IDs an SM2 value may have been made under, tried in this order; the GM/T 0009
    // default is tried last when not listed. A source is asked at each use.
    kReaderContext& setSm2UserIds(const QList<QByteArray>& ids);
    kReaderContext& setSm2UserIdSource(UserIdSource source);
    // Receives the codes verification records (the Host's SetLastErrorCode in the plug-in).
    kReaderContext& setErrorSink(ErrorSink sink);
    // "Now" fixed at utc (converted to UTC); an invalid value gives the system clock back.
    kReaderContext& setNow(const QDateTime& utc);
    kReaderContext& setClock(Clock clock);

    // Null when no peer is set or the source finds none.
    IUtilityPlugin* crypto() const;
    // Never empty; no ID twice; the GM/T 0009 default last unless listed earlier.
    QList<QByteArray> sm2UserIds() const;
    void reportError(int code) const;
    // In UTC.
    QDateTime nowUtc() const;

    // GM/T 0009's default user ID "1234567812345678", which most issuers compute Z with.
    static QByteArray gmDefaultUserId();

    // The context readers use when the caller gives none. Until setStandard() it is the bare
    // one above. Set it before any reader runs on another thread: it is read without locks.
    static const kReaderContext& standard();
    static void setStandard(const kReaderContext& context);

private:
    CryptoSource m_crypto;
    UserIdSource m_userIds;
    ErrorSink m_errors;
    Clock m_clock;
};
