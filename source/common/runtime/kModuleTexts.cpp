// Process-wide texts shared by the seal-server client, the facade and the plug-in shell.
#include "kModuleTexts.h"

std::string& kModuleTexts::lastSealSvrError()
{
    static std::string text;
    return text;
}

std::string& kModuleTexts::appKey()
{
    static std::string text;
    return text;
}

std::string& kModuleTexts::softType()
{
    static std::string text;
    return text;
}

std::string& kModuleTexts::serverAddress()
{
    static std::string text;
    return text;
}
