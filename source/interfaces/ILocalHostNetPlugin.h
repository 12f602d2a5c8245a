// HTTP peer plug-in, found by the name "ILocalHostNetPlugin".
#pragma once

#include "IPlugin.h"

// One answer; owned by the peer and given back with FreeResponse.
struct NetResponse
{
    int status;
    char* body;
    int bodyLength;
};

class K_INTERFACES_EXPORT ILocalHostNetPlugin : public IPlugin
{
public:
    using IPlugin::IPlugin;
    ~ILocalHostNetPlugin() override;

    // Null when no answer came (no connection, time-out, TLS failure).
    virtual NetResponse* HttpRequest(const char* url, const char* method, const char* body,
                                     int bodyLength, const char* headers) = 0;
    virtual void FreeResponse(NetResponse* response) = 0;
};
