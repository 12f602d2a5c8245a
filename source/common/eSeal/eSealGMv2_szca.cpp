// SZCA variant of the version-2 seal: read like version 2, checked by validity only.
#include "eSealGMv2_szca.h"

#include "eSealDer_p.h"
#include "kLogging.h"

eSealGMv2_szca::eSealGMv2_szca()
{
    m_nVersion = 2;
    m_traceClass = "ESealGMv2";
    m_nSealDataType = ESEAL_DATA_GENERAL;
}

eSealGMv2_szca::~eSealGMv2_szca() = default;

bool eSealGMv2_szca::load(const QByteArray& data)
{
    if (!loadFresh(data, true))
        return false;
    // SZCA keys write other header versions over the same layout.
    readVersion2Layout(false);
    qCDebug(lcSeal) << "load end ";
    return true;
}

int eSealGMv2_szca::verify()
{
    qCDebug(lcSeal) << "ESealGMv2::verifySealByValidDate ";
    if (!verifySealByValidDate()) {
        qCDebug(lcSeal) << "[ESealGMv2::verify] call verifySealByValidDate fail...";
        return ESEAL_ERR_VALIDITY;
    }
    return ESEAL_VERIFY_OK;
}

bool eSealGMv2_szca::verifySealBySignedValue(const QByteArray&, const QByteArray&,
                                             const QByteArray&)
{
    return true;
}

bool eSealGMv2_szca::verifySealBySignerCert(kCertificate*, const QDateTime&) { return true; }
