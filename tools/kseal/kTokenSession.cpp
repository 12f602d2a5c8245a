// One software token opened for kseal.
#include "kTokenSession.h"

#include <vector>

#include <openssl/crypto.h>

#include "kSettings.h"

ULONG kTokenSession::configure(const kSettings& settings)
{
    for (const auto& [name, value] : settings.tokenOptions()) {
        std::string n = name;
        std::string v = value;
        if (const ULONG rv = KST_SetOption(&n[0], &v[0]))
            return rv;
    }
    return SAR_OK;
}

kTokenSession::~kTokenSession()
{
    if (m_app)
        SKF_CloseApplication(m_app);
    if (m_dev)
        SKF_DisConnectDev(m_dev);
}

ULONG kTokenSession::open(const std::string& serial)
{
    std::string name = serial;
    if (const ULONG rv = SKF_ConnectDev(&name[0], &m_dev))
        return rv;
    std::vector<std::string> apps;
    if (const ULONG rv = names([&](LPSTR buf, ULONG* size) { return SKF_EnumApplication(m_dev, buf, size); }, apps))
        return rv;
    if (apps.empty())
        return SAR_APPLICATION_NOT_EXISTS;
    return SKF_OpenApplication(m_dev, &apps.front()[0], &m_app);
}

ULONG kTokenSession::login(const std::string& pin, ULONG* retries)
{
    std::string text = pin;
    const ULONG rv = SKF_VerifyPIN(m_app, USER_TYPE, &text[0], retries);
    OPENSSL_cleanse(&text[0], text.size());
    return rv;
}
