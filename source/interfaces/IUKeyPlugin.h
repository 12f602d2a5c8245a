// USB key peer plug-in, found by the name "IUKeyPlugin".
#pragma once

#include "IPlugin.h"

// Keys are addressed by an int handle, containers by an opaque handle. Returned texts are
// NUL-terminated and owned by the peer until RecycleMemory().
class K_INTERFACES_EXPORT IUKeyPlugin : public IPlugin
{
public:
    using ContainerHandle = long;

    using IPlugin::IPlugin;
    ~IUKeyPlugin() override;

    virtual int RecycleMemory() override = 0;
    // Number of keys plugged in; below 1 means none.
    virtual int GetKeyCount() = 0;
    // Key index from 0; -1 on failure.
    virtual int OpenKey(int index) = 0;
    virtual void CloseKey(int key) = 0;
    virtual void ResetKeyLogin(int key) = 0;
    virtual char* GetKeySerialNumber(int key) = 0;
    // Only the low byte counts: 1 = done. After a failure the Host's last error code tells why.
    virtual int ChangeKeyPin(int key, int pinType, const char* oldPin, const char* newPin) = 0;
    virtual int VerifyKeyPin(int key, const char* pin, int pinType) = 0;
    // JSON arrays of names.
    virtual char* ListKeyFiles(int key) = 0;
    virtual char* ListContainers(int key) = 0;
    // 0 or -1 on failure.
    virtual ContainerHandle OpenContainer(int key, const char* name) = 0;
    virtual void CloseContainer(int key, ContainerHandle container) = 0;
    // 1 = RSA, 2 = SM2.
    virtual int GetContainerKeyType(int key, ContainerHandle container) = 0;
    // 1 = signing, 0 = encryption certificate; Base64 text.
    virtual char* ExportCertificate(int key, ContainerHandle container, int signing) = 0;
    virtual char* RsaSignDigestInfo(int key, ContainerHandle container, const char* digestInfoB64) = 0;
    virtual char* Sm2Sign(int key, ContainerHandle container, const char* data) = 0;
    // 0 on failure.
    virtual long ImportSessionKey(int key, ContainerHandle container, int algId,
                                  const unsigned char* wrapped, int wrappedLen, int flags) = 0;
    virtual bool DecryptInit(int key, long sessionKey, const unsigned char* params) = 0;
    // 0 on success; *outLen in: capacity, out: bytes written.
    virtual int KeyDecrypt(int key, long sessionKey, const unsigned char* data, int len,
                           unsigned char* out, int* outLen) = 0;
    virtual char* Sm2SignEx(int key, ContainerHandle container, const char* data, int mode) = 0;
    // 2 = SHA-1, 4 = SHA-256.
    virtual long DigestInit(int key, int algId, int flags, const char* userId) = 0;
    virtual char* Digest(int key, long digestContext, const char* data) = 0;
    // File bytes; *len written (0 or less when absent).
    virtual unsigned char* ReadKeyFile(int key, const char* name, int* len) = 0;
};
