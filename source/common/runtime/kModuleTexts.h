// Process-wide texts shared by the seal-server client, the facade and the plug-in shell.
#pragma once

#include <string>

// Plain shared state like kRuntime: no locks, the Host calls in on one thread at a time.
// The references stay valid for the life of the library; callers may hand out data().
class kModuleTexts
{
public:
    kModuleTexts() = delete;

    // Message of the last seal-server answer with a non-zero code (error 409); empty until then.
    static std::string& lastSealSvrError();
    // Custom field values the Host sets with SetCustomField("AppKey" / "SoftType", ...).
    static std::string& appKey();
    static std::string& softType();
    // Base address of the seal server (setting Server), set by subject listing and the online
    // certificate check; every endpoint path is appended to it as it is. Empty until then.
    static std::string& serverAddress();
};
