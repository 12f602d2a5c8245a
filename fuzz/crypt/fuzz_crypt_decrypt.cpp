// Decrypts arbitrary envelopes with a key peer whose certificate and answers come from the input
// (byte 0: what the peer refuses or lies about; bytes 1-2: certificate length, big-endian; then
// the certificate and the envelope). A result never claims more than the envelope held, and a
// failure always names a code.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QByteArray>

#include "IUKeyPlugin.h"
#include "kRuntime.h"
#include "kSubjectObject.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"

namespace {

enum Flags : uint8_t { kPinRefused = 1, kNoSession = 2, kNoInit = 4, kOverclaim = 8, kDecryptFails = 16 };

class kFuzzKeyPeer : public IUKeyPlugin
{
public:
    uint8_t flags = 0;
    std::string certB64;

    char* GetName() override { return m_name; }
    char* GetDesc() override { return m_name; }
    char* GetVersion() override { return m_name; }
    int Type() override { return 0; }
    int Release() override { return 0; }
    int RecycleMemory() override { return 0; }
    int GetCapability() override { return 0; }
    int GetKeyCount() override { return 1; }
    int OpenKey(int) override { return 1; }
    void CloseKey(int) override {}
    void ResetKeyLogin(int) override {}
    char* GetKeySerialNumber(int) override { return m_empty; }
    int ChangeKeyPin(int, int, const char*, const char*) override { return 0; }
    int VerifyKeyPin(int, const char*, int) override { return flags & kPinRefused ? 0x100 : 1; }
    char* ListKeyFiles(int) override { return m_empty; }
    char* ListContainers(int) override { return m_list; }
    ContainerHandle OpenContainer(int, const char*) override { return 7; }
    void CloseContainer(int, ContainerHandle) override {}
    int GetContainerKeyType(int, ContainerHandle) override { return 2; }
    char* ExportCertificate(int, ContainerHandle, int) override { return &certB64[0]; }
    char* RsaSignDigestInfo(int, ContainerHandle, const char*) override { return m_empty; }
    char* Sm2Sign(int, ContainerHandle, const char*) override { return m_empty; }
    long ImportSessionKey(int, ContainerHandle, int, const unsigned char* w, int n, int) override
    {
        return (flags & kNoSession) || !w || n <= 0 ? 0 : 3;
    }
    bool DecryptInit(int, long, const unsigned char* params) override { return params && !(flags & kNoInit); }
    int KeyDecrypt(int, long, const unsigned char* data, int len, unsigned char* out, int* outLen) override
    {
        if (flags & kDecryptFails)
            return 0x0A000011;
        const int n = len < *outLen ? len : *outLen;
        if (n > 0)
            std::memcpy(out, data, static_cast<size_t>(n));
        *outLen = flags & kOverclaim ? *outLen + 16 : n;
        return 0;
    }
    char* Sm2SignEx(int, ContainerHandle, const char*, int) override { return m_empty; }
    long DigestInit(int, int, int, const char*) override { return 0; }
    char* Digest(int, long, const char*) override { return m_empty; }
    unsigned char* ReadKeyFile(int, const char*, int* len) override
    {
        *len = 0;
        return nullptr;
    }

private:
    char m_name[12] = "IUKeyPlugin";
    char m_empty[1] = "";
    char m_list[6] = "[\"c\"]";
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 65536)
        return 0;
    static kTestHost host;
    static kUtilityPlugin utility;
    static kFuzzKeyPeer peer;
    static const bool ready = [] {
        host.add(&utility);
        host.add(&peer);
        host.install();
        kRuntime::setUKeyPlugin(&peer);
        return true;
    }();
    (void)ready;
    const size_t certLen = (size_t(data[1]) << 8) | data[2];
    if (certLen > size - 3)
        return 0;
    peer.flags = data[0];
    peer.certB64 = QByteArray(reinterpret_cast<const char*>(data + 3), static_cast<int>(certLen)).toBase64().toStdString();
    const QByteArray envelope(reinterpret_cast<const char*>(data + 3 + certLen), static_cast<int>(size - 3 - certLen));
    int len = -1;
    unsigned char* plain = kSubjectObject::DecryptData(envelope.toBase64().toStdString(), "123456", &len);
    if (plain) {
        if (len < 0 || len > envelope.size() || host.lastError != 0)
            std::abort();
        std::free(plain);
    } else if (len != 0 || host.lastError == 0) {
        std::abort();
    }
    return 0;
}
