// Do-nothing peer plug-ins: enough to be found by name and told apart by type.
#pragma once

#include <string>

#include "ILocalHostNetPlugin.h"
#include "IUKeyPlugin.h"

// Registered under name, whatever interface it really implements.
class kNullNetPeer : public ILocalHostNetPlugin
{
public:
    // The name defaults to the net interface's name. Passing another name lets the peer be
    // registered under a different interface, as the wrong-type test does.
    explicit kNullNetPeer(std::string name = "ILocalHostNetPlugin") : m_name(std::move(name)) {}

    // All three identity strings return the name buffer, which is what a by-name look-up sees.
    char* GetName() override { return m_name.data(); }
    char* GetDesc() override { return m_name.data(); }
    char* GetVersion() override { return m_name.data(); }
    int Type() override { return 0; }
    int Release() override { return 0; }
    int RecycleMemory() override { return 0; }
    int GetCapability() override { return 0; }
    // No request is ever made; callers always get a null response.
    NetResponse* HttpRequest(const char*, const char*, const char*, int, const char*) override { return nullptr; }
    void FreeResponse(NetResponse*) override {}

private:
    std::string m_name;
};

class kNullUKeyPeer : public IUKeyPlugin
{
public:
    // Always answers "IUKeyPlugin"; unlike the net peer, the name cannot be changed.
    char* GetName() override { return m_name; }
    char* GetDesc() override { return m_name; }
    char* GetVersion() override { return m_name; }
    int Type() override { return 0; }
    int Release() override { return 0; }
    int RecycleMemory() override { return 0; }
    int GetCapability() override { return 0; }
    int GetKeyCount() override { return 0; }
    // Each operation answers -1, null, false or 0, so no key operation can succeed.
    int OpenKey(int) override { return -1; }
    void CloseKey(int) override {}
    void ResetKeyLogin(int) override {}
    char* GetKeySerialNumber(int) override { return nullptr; }
    int ChangeKeyPin(int, int, const char*, const char*) override { return 0; }
    int VerifyKeyPin(int, const char*, int) override { return 0; }
    char* ListKeyFiles(int) override { return nullptr; }
    char* ListContainers(int) override { return nullptr; }
    ContainerHandle OpenContainer(int, const char*) override { return 0; }
    void CloseContainer(int, ContainerHandle) override {}
    int GetContainerKeyType(int, ContainerHandle) override { return 0; }
    char* ExportCertificate(int, ContainerHandle, int) override { return nullptr; }
    char* RsaSignDigestInfo(int, ContainerHandle, const char*) override { return nullptr; }
    char* Sm2Sign(int, ContainerHandle, const char*) override { return nullptr; }
    long ImportSessionKey(int, ContainerHandle, int, const unsigned char*, int, int) override { return 0; }
    bool DecryptInit(int, long, const unsigned char*) override { return false; }
    int KeyDecrypt(int, long, const unsigned char*, int, unsigned char*, int*) override { return -1; }
    char* Sm2SignEx(int, ContainerHandle, const char*, int) override { return nullptr; }
    long DigestInit(int, int, int, const char*) override { return 0; }
    char* Digest(int, long, const char*) override { return nullptr; }
    // Reports a zero length when given somewhere to write it, alongside the null data.
    unsigned char* ReadKeyFile(int, const char*, int* len) override
    {
        if (len)
            *len = 0;
        return nullptr;
    }

private:
    // Eleven characters plus the terminator, held in a writable array because GetName returns
    // char*.
    char m_name[12] = "IUKeyPlugin";
};
